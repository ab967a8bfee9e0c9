#pragma once

// Finds the text field under the keyboard focus of the frontmost
// application and describes it, through accessibility only. Secure fields
// are the privacy boundary: neither they nor a field under one are ever
// read; at most a paste target (application, process, window) is reported.
// Synchronous and blocking on accessibility messaging: call from a worker.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"
#include "VeskKit/ScreenContext/AXTrustProbe.h"
#include "VeskKit/ScreenContext/FocusedFieldDescriptor.h"

#include <QDateTime>
#include <QSet>

#include <functional>
#include <optional>
#include <tuple>

namespace vesk {

class FocusedFieldCapture {
public:
    struct EditableFocusResolution {
        enum class Kind { captureable, secure, unknown, none };
        Kind kind = Kind::none;
        platform::AXElement element;
        QString role;
        std::optional<QString> subrole;
        bool operator==(const EditableFocusResolution&) const = default;
    };

    struct Admission {
        platform::AXElement element;
        QString role;
        std::optional<QString> subrole;
        FocusedFieldAdmissionPath path = FocusedFieldAdmissionPath::standardRole;
    };

    using Read = std::function<std::optional<platform::AXValue>(const platform::AXElement&, const QString&)>;
    struct ResolveCallbacks {
        Read read;
        std::function<std::optional<std::int32_t>(const platform::AXElement&)> processID;
        std::function<std::optional<std::int32_t>()> frontmostPID;
        std::function<Duration()> now;
        std::function<void(const FocusedFieldObservation&)> report;
        std::function<void(const QStringList&)> ancestorRoles;
    };

    using Report = std::function<void(const FocusedFieldObservation&, const std::optional<GuardedDictationPasteTarget>&)>;

    static constexpr Duration applicationTimeout = std::chrono::milliseconds(250);
    static constexpr Duration elementBudgetTimeout = std::chrono::milliseconds(10);
    static constexpr Duration guardedBudget = std::chrono::milliseconds(150);
    static constexpr Duration applicationFocusBudget = std::chrono::milliseconds(80);
    static constexpr Duration stabilityWindow = std::chrono::milliseconds(80);
    static constexpr int ancestorDepth = 8;
    static constexpr qsizetype valueCharacters = 2000;

    FocusedFieldCapture(platform::Accessibility& accessibility, platform::Workspace& workspace, const Clock& clock,
                        AXTrustProbe& trust);

    // No blind paste is ever requested into these.
    static const QSet<QString>& guardedPasteExcludedBundleIDs();

    std::optional<FocusedFieldDescriptor> capture(bool includeSettableValueFields, bool activelyPrimeAccessibility,
                                                  bool allowUnknownPaste,
                                                  const std::optional<GuardedDictationPasteTarget>& guardedTarget,
                                                  const Report& report = {});

    // Without an application element: the walk to an editable ancestor.
    // With one: the application's own focus, proved and re-checked.
    EditableFocusResolution resolveEditableFocus(const std::optional<platform::AXElement>& focused,
                                                 const std::optional<platform::AXElement>& application,
                                                 bool allowUnknownPaste,
                                                 const std::optional<GuardedDictationPasteTarget>& expectedTarget,
                                                 ResolveCallbacks callbacks);
    std::optional<Admission> admitFocusedElement(const platform::AXElement& element, bool includeSettableValueFields,
                                                 const std::optional<QDateTime>& deadline);
    EditableFocusResolution nearestCaptureableAncestor(const platform::AXElement& element,
                                                       const std::optional<QDateTime>& deadline);
    std::optional<FocusedFieldAdmissionPath> settableEditingAdmission(const platform::AXElement& element);
    // A success without a value counts as -25200; -25211 tells the trust probe.
    std::optional<platform::AXValue> copyAttribute(
        const platform::AXElement& element, const QString& attribute,
        const std::function<void(std::int32_t, const QString&)>& onError = {});
    // Strings as they are, Booleans "true"/"false", numbers in decimal.
    std::optional<QString> string(const platform::AXElement& element, const QString& attribute);

private:
    class Run;
    bool settable(const platform::AXElement& element, const char* attribute);
    void setTimeoutBefore(const platform::AXElement& element, const QDateTime& deadline);

    platform::Accessibility& m_accessibility;
    platform::Workspace& m_workspace;
    const Clock& m_clock;
    AXTrustProbe& m_trust;
};

} // namespace vesk
