#pragma once

#include "Platform/Workspace.h"
#include "VeskKit/Service/ContextMessage.h"

#include <QString>

#include <functional>
#include <optional>

namespace vesk {

// The last application other than this system that became active: the
// application a dictation belongs to even while the orb or the main window
// is in front. Main thread only.
class FrontmostAppResolver {
public:
    using ChangeHandler =
        std::function<void(const platform::RunningApplication& previous, const platform::RunningApplication& next)>;

    FrontmostAppResolver(platform::Workspace& workspace, std::optional<QString> ownBundleID);
    ~FrontmostAppResolver();
    FrontmostAppResolver(const FrontmostAppResolver&) = delete;
    FrontmostAppResolver& operator=(const FrontmostAppResolver&) = delete;

    // Records an application that became active (this system's own are ignored).
    void noteExternalApp(const std::optional<platform::RunningApplication>& application);
    // The front application when it is external, else the last external one.
    std::optional<platform::RunningApplication> currentExternalApp() const;
    // The application context of a take.
    std::optional<AppContextWire> current() const;

    const std::optional<platform::RunningApplication>& lastExternalApp() const { return m_lastExternalApp; }
    // Called when the external application changes from one to another.
    void setOnExternalAppChanged(ChangeHandler handler) { m_onExternalAppChanged = std::move(handler); }

private:
    bool isExternal(const platform::RunningApplication& application) const;

    platform::Workspace& m_workspace;
    const std::optional<QString> m_ownBundleID;
    std::optional<platform::RunningApplication> m_lastExternalApp;
    ChangeHandler m_onExternalAppChanged;
    std::optional<platform::WorkspaceObserverId> m_observer;
};

} // namespace vesk
