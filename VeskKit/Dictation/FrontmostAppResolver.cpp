#include "VeskKit/Dictation/FrontmostAppResolver.h"

#include "VeskKit/Core/Async.h"

#include <utility>

namespace vesk {

namespace {

std::optional<QString> changeKey(const platform::RunningApplication& application) {
    if (!application.bundleIdentifier || application.bundleIdentifier->trimmed().isEmpty()) return std::nullopt;
    return application.bundleIdentifier;
}

bool sameApplication(const platform::RunningApplication& a, const platform::RunningApplication& b) {
    const auto keyA = changeKey(a);
    const auto keyB = changeKey(b);
    if (keyA && keyB) return *keyA == *keyB;
    if (keyA || keyB) return false;
    return a.pid == b.pid;
}

} // namespace

FrontmostAppResolver::FrontmostAppResolver(platform::Workspace& workspace, std::optional<QString> ownBundleID)
    : m_workspace(workspace), m_ownBundleID(std::move(ownBundleID)) {
    if (const auto front = m_workspace.frontmostApplication(); front && isExternal(*front)) m_lastExternalApp = front;
    // Handlers run on the main thread; removed in the destructor.
    m_observer = m_workspace.addObserver(
        platform::WorkspaceNotification::didActivateApplication,
        [this](platform::WorkspaceNotification, const std::optional<platform::RunningApplication>& application) {
            Q_ASSERT(isMainThread());
            if (application) noteExternalApp(application);
        });
}

FrontmostAppResolver::~FrontmostAppResolver() {
    if (m_observer) m_workspace.removeObserver(*m_observer);
}

bool FrontmostAppResolver::isExternal(const platform::RunningApplication& application) const {
    // Two absent identifiers count as equal.
    return application.bundleIdentifier != m_ownBundleID;
}

void FrontmostAppResolver::noteExternalApp(const std::optional<platform::RunningApplication>& application) {
    if (!application || !isExternal(*application)) return;
    const auto previous = std::exchange(m_lastExternalApp, application);
    if (!previous) return;
    if (!sameApplication(*previous, *application) && m_onExternalAppChanged) {
        m_onExternalAppChanged(*previous, *application);
    }
}

std::optional<platform::RunningApplication> FrontmostAppResolver::currentExternalApp() const {
    if (const auto front = m_workspace.frontmostApplication(); front && isExternal(*front)) return front;
    return m_lastExternalApp;
}

std::optional<AppContextWire> FrontmostAppResolver::current() const {
    const auto application = currentExternalApp();
    if (!application) return std::nullopt;
    std::optional<QString> name;
    if (!application->localizedName.isEmpty()) name = application->localizedName;
    return AppContextWire{name, application->bundleIdentifier, std::nullopt};
}

} // namespace vesk
