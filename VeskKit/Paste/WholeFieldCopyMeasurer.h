#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Input.h"
#include "Platform/Pasteboard.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/ClipboardOwnershipSession.h"
#include "VeskKit/Paste/KeyboardTyper.h"
#include "VeskKit/Paste/SurfaceProfile.h"
#include "VeskKit/Selection/RichSelectionCapture.h"

#include <QString>

#include <memory>
#include <optional>

namespace vesk {

class PasteKeyCodes;

enum class WholeFieldCopyMeasurementStatus { measured, selectAllFailed, copyFailed, copyMismatch };

QString rawValue(WholeFieldCopyMeasurementStatus status);
template <>
std::optional<WholeFieldCopyMeasurementStatus> fromRaw<WholeFieldCopyMeasurementStatus>(QStringView raw);

// What the field should hold when the host copies all of it.
struct WholeFieldCopyExpectation {
    QString expectedPlainText;
    std::optional<QString> expectedLiteralSourceText;
    std::optional<QString> structuralBundleID;
    std::optional<QString> expectedCanonicalMarkdown;
};

struct WholeFieldCopyMeasurement {
    // Holds the user's pasteboard as it was before any key was posted; the
    // caller restores it with restoreNowIfSafe().
    std::shared_ptr<ClipboardOwnershipSession> session;
    WholeFieldCopyMeasurementStatus status = WholeFieldCopyMeasurementStatus::copyFailed;
    RichSelectionCapture capture;
    FieldRichness richness = FieldRichness::unknown;
    // Whenever a copy was read, also when it was blank or did not match.
    std::optional<QString> copiedPlainText;
};

// Learns what a host field really holds by having the host copy all of it:
// Select All, Copy, wait for the pasteboard to change, read and judge the
// copy. Never writes the pasteboard and leaves the field selected. Blocks
// its thread (under a second): call from a worker.
class WholeFieldCopyMeasurer {
public:
    WholeFieldCopyMeasurer(platform::Input& input, Clock& clock, PasteKeyCodes& keyCodes);

    // `validateTarget` runs just before each shortcut is posted and throws
    // when the focused field is no longer the measured one; nothing is then
    // posted and the measurement stops.
    WholeFieldCopyMeasurement measureSync(const WholeFieldCopyExpectation& expectation,
                                          platform::Pasteboard& pasteboard,
                                          const KeyboardTyper::Validation& validateTarget,
                                          const CancellationToken& token = {});

    static bool copiedContentMatchesExpected(const QString& copiedPlainText, const RichSelectionCapture& capture,
                                             const WholeFieldCopyExpectation& expectation);

private:
    platform::Input& m_input;
    Clock& m_clock;
    PasteKeyCodes& m_keyCodes;
};

} // namespace vesk
