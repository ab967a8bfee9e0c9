#include "VeskKit/Paste/WholeFieldCopyMeasurer.h"

#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/FieldRichnessClassifier.h"
#include "VeskKit/Paste/HeyVeskMarkdownDocument.h"
#include "VeskKit/Paste/ConstrainedMarkdown.h"
#include "VeskKit/Paste/PasteKeyCodes.h"
#include "VeskKit/Paste/PasteTextEquivalenceEngine.h"
#include "VeskKit/Paste/PasteboardAccess.h"
#include "VeskKit/Paste/SurfaceProfileResolver.h"
#include "VeskKit/Paste/TextCharacters.h"

#include <algorithm>
#include <chrono>

namespace vesk {

namespace {

constexpr detail::RawTable<WholeFieldCopyMeasurementStatus, 4> kStatuses{{
    {WholeFieldCopyMeasurementStatus::measured, "measured"},
    {WholeFieldCopyMeasurementStatus::selectAllFailed, "select_all_failed"},
    {WholeFieldCopyMeasurementStatus::copyFailed, "copy_failed"},
    {WholeFieldCopyMeasurementStatus::copyMismatch, "copy_mismatch"},
}};

const QString claudeDesktopBundleID = QStringLiteral("com.anthropic.claudefordesktop");

struct Stopped {};

// The cancellation test rides on the validation, which the typer runs
// before the events are made and again just before they are posted.
KeyboardTyper::Validation guarded(const KeyboardTyper::Validation& validate, const CancellationToken& token) {
    return [validate, token] {
        if (token.isCancelled()) throw Stopped{};
        if (validate) validate();
    };
}

RichSelectionCapture captureFrom(platform::Pasteboard& pasteboard) {
    RichSelectionCapture capture;
    capture.copiedPlainText = pasteboard.string();
    const QStringList types = pasteboard.types();
    const QString html = QString::fromLatin1(platform::pasteboardType::html);
    const QString rtf = QString::fromLatin1(platform::pasteboardType::rtf);
    if (types.contains(html)) {
        capture.hasHTML = true;
        capture.richTextTypes.append(html);
        if (const auto data = pasteboard.data(html)) capture.html = QString::fromUtf8(*data);
    }
    if (types.contains(rtf)) {
        capture.hasRTF = true;
        capture.richTextTypes.append(rtf);
        if (const auto data = pasteboard.data(rtf)) capture.rtfBase64 = QString::fromLatin1(data->toBase64());
    }
    return capture;
}

bool plainMatch(const QString& copied, const QString& expected, const PasteIntegrityAdapter& adapter) {
    return PasteTextEquivalenceEngine::equivalent(expected, copied, adapter);
}

// Either the literal paragraph rows or the parsed delta of the Markdown is
// what the Claude composer shows as `visible`.
bool claudeMarkdownMatchesVisible(const QString& markdown, const QString& visible, const QString& bundleID) {
    if (const auto source = CanonicalMarkdownProjector::claudeLiteralParagraphSource(markdown, false)) {
        if (CanonicalMarkdownProjector::claudeAXRowsMatchLiteralSource(visible, *source)) return true;
    }
    return CanonicalMarkdownProjector::deltaMatchesVisibleText(ConstrainedMarkdown::parse(markdown), visible, bundleID,
                                                              true);
}

bool paragraphsOnly(const QString& markdown) {
    const auto blocks = HeyVeskMarkdownDocument::parse(markdown);
    return !blocks.empty() && std::all_of(blocks.begin(), blocks.end(), [](const HeyVeskMarkdownBlock& block) {
        return block.kind == HeyVeskMarkdownBlock::Kind::paragraph || block.kind == HeyVeskMarkdownBlock::Kind::spacer;
    });
}

} // namespace

QString rawValue(WholeFieldCopyMeasurementStatus status) { return detail::rawOf(kStatuses, status); }

template <>
std::optional<WholeFieldCopyMeasurementStatus> fromRaw<WholeFieldCopyMeasurementStatus>(QStringView raw) {
    return detail::parseRaw(kStatuses, raw);
}

WholeFieldCopyMeasurer::WholeFieldCopyMeasurer(platform::Input& input, Clock& clock, PasteKeyCodes& keyCodes)
    : m_input(input), m_clock(clock), m_keyCodes(keyCodes) {}

WholeFieldCopyMeasurement WholeFieldCopyMeasurer::measureSync(const WholeFieldCopyExpectation& expectation,
                                                              platform::Pasteboard& pasteboard,
                                                              const KeyboardTyper::Validation& validateTarget,
                                                              const CancellationToken& token) {
    using Status = WholeFieldCopyMeasurementStatus;
    WholeFieldCopyMeasurement result;
    result.session = PasteboardAccess::sync([&] { return std::make_shared<ClipboardOwnershipSession>(pasteboard); });
    PasteboardAccess::beginTransientProbe();
    const auto stop = [&](Status status) {
        PasteboardAccess::endTransientProbe();
        result.status = status;
        return result;
    };
    const KeyboardTyper::Validation validate = guarded(validateTarget, token);
    KeyboardTyper typer(m_input, m_clock, m_keyCodes);

    try {
        typer.selectAll(validate);
    } catch (...) {
        return stop(Status::selectAllFailed);
    }

    if (token.isCancelled()) return stop(Status::copyFailed);
    const std::int64_t baseline = PasteboardAccess::sync([&] { return pasteboard.changeCount(); });
    if (token.isCancelled()) return stop(Status::copyFailed);
    try {
        const std::uint16_t key = m_keyCodes.keyCode(QStringLiteral("c"), platform::keyCode::c);
        typer.pressModifiedKey(key, platform::eventFlags::command, validate);
    } catch (...) {
        return stop(Status::copyFailed);
    }

    // Once Copy is posted the wait runs to its end, cancelled or not.
    const auto changed = [&] { return PasteboardAccess::sync([&] { return pasteboard.changeCount(); }) != baseline; };
    const Duration deadline = m_clock.uptime() + std::chrono::milliseconds(600);
    bool copied = false;
    while (m_clock.uptime() < deadline) {
        if (changed()) {
            m_clock.sleepBlocking(std::chrono::milliseconds(30));
            copied = true;
            break;
        }
        m_clock.sleepBlocking(std::chrono::milliseconds(10));
    }
    if (!copied && !changed()) return stop(Status::copyFailed);

    PasteboardAccess::sync([&] {
        result.session->noteSyntheticWrite();
        result.capture = captureFrom(pasteboard);
        result.copiedPlainText = result.capture.copiedPlainText;
        const auto& text = result.copiedPlainText;
        if (!text || trimmedWhitespace(*text).isEmpty()) {
            result.status = Status::copyFailed;
        } else if (copiedContentMatchesExpected(*text, result.capture, expectation)) {
            result.status = Status::measured;
            result.richness = FieldRichnessClassifier::classify(result.capture);
        } else {
            result.status = Status::copyMismatch;
        }
    });
    PasteboardAccess::endTransientProbe();
    return result;
}

bool WholeFieldCopyMeasurer::copiedContentMatchesExpected(const QString& copiedPlainText,
                                                          const RichSelectionCapture& capture,
                                                          const WholeFieldCopyExpectation& expectation) {
    const QString& expected = expectation.expectedPlainText;
    const bool extraExpectations = expectation.expectedCanonicalMarkdown || expectation.expectedLiteralSourceText;
    if (!expectation.structuralBundleID) {
        const PasteIntegrityAdapter generic(PasteIntegrityAdapterKind::generic, false, false, false, false, false,
                                            false, 0, 2, {}, std::nullopt);
        return plainMatch(copiedPlainText, expected, generic) && !extraExpectations;
    }
    const QString& bundleID = *expectation.structuralBundleID;
    SurfaceSignals observed;
    observed.bundleID = bundleID;
    observed.editableValue = expected;
    const SurfaceProfile profile = SurfaceProfileResolver::resolve(observed);
    const PasteIntegrityAdapter adapter = PasteIntegrityAdapterResolver::resolve(profile, std::nullopt);
    if (plainMatch(copiedPlainText, expected, adapter) && !extraExpectations) return true;
    if (std::find(profile.adapters.begin(), profile.adapters.end(), SurfaceAdapter::claudeProseMirror)
        == profile.adapters.end()) {
        return false;
    }

    CanonicalMarkdownCaptureInput input;
    input.visibleText = expected;
    input.bundleID = bundleID;
    input.surfaceKind = profile.surfaceKind;
    input.sourcePlainText = copiedPlainText;
    input.sourceHTML = capture.html;
    input.sourceRTFBase64 = capture.rtfBase64;
    input.appSpecificPayloads = capture.appSpecificPayloads;
    const CanonicalMarkdownProjection projection = CanonicalMarkdownProjector::project(input);
    if (projection.source != CanonicalMarkdownSource::html && projection.source != CanonicalMarkdownSource::rtf) {
        return false;
    }
    if (const auto& canonical = expectation.expectedCanonicalMarkdown) {
        if (CanonicalMarkdownProjector::normalizedCanonicalDocument(*canonical)
            == CanonicalMarkdownProjector::normalizedCanonicalDocument(projection.markdown)) {
            return true;
        }
        if (bundleID != claudeDesktopBundleID) return false;
        if (!claudeMarkdownMatchesVisible(*canonical, expected, bundleID)
            || !claudeMarkdownMatchesVisible(projection.markdown, expected, bundleID)) {
            return false;
        }
        if (!paragraphsOnly(*canonical) || !paragraphsOnly(projection.markdown)) return false;
        return CanonicalMarkdownProjector::collapsedParagraphBoundaries(*canonical)
               == CanonicalMarkdownProjector::collapsedParagraphBoundaries(projection.markdown);
    }
    if (const auto& literal = expectation.expectedLiteralSourceText;
        literal && !CanonicalMarkdownProjector::claudeAXRowsMatchLiteralSource(expected, *literal)) {
        return false;
    }
    return CanonicalMarkdownProjector::candidateMatchesVisibleText(
        projection.markdown, expected, bundleID,
        projection.source == CanonicalMarkdownSource::html ? capture.html : std::nullopt);
}

} // namespace vesk
