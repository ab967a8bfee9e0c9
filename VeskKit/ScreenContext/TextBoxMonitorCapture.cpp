#include "VeskKit/ScreenContext/TextBoxMonitor.h"

#include "VeskKit/Core/Async.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/PasteSpanLocator.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <algorithm>
#include <deque>

namespace vesk {

VESK_LOGGING_CATEGORY(lcTextBoxCapture, "TextBoxMonitor")

namespace {

namespace ax = platform::ax;
using platform::AXElement;

QString name(const char* attribute) { return QString::fromLatin1(attribute); }

bool withinBound(const QString& text) { return utf8Length(text) <= TextBoxMonitor::maxCaptureValueUTF8Bytes; }

} // namespace

std::optional<QString> TextBoxMonitor::string(const AXElement& element, const QString& attribute) {
    return m_focusedFieldCapture.string(element, attribute);
}

std::vector<AXElement> TextBoxMonitor::copyChildren(const AXElement& element) {
    return SelectionSnapshotter::elementArray(m_accessibility, element, name(ax::children));
}

bool TextBoxMonitor::isUnderSecureField(const AXElement& element) {
    const QString role = string(element, name(ax::role)).value_or(QString());
    if (SelectionSnapshotter::isSecure(role, string(element, name(ax::subrole)))) return true;
    using Kind = FocusedFieldCapture::EditableFocusResolution::Kind;
    return m_focusedFieldCapture.nearestCaptureableAncestor(element, std::nullopt).kind == Kind::secure;
}

QString TextBoxMonitor::concatenateStaticText(const AXElement& root) {
    std::deque<std::pair<AXElement, int>> work{{root, 0}};
    QStringList parts;
    int visited = 0;
    while (!work.empty() && visited < maxStaticTextElements) {
        const auto [element, depth] = work.front();
        work.pop_front();
        ++visited;
        if (depth > maxStaticTextDepth) continue;
        const QString role = string(element, name(ax::role)).value_or(QString());
        if (role == QLatin1String(ax::roleStaticText)) {
            auto text = string(element, name(ax::value)).value_or(QString()).trimmed();
            if (text.isEmpty()) text = string(element, name(ax::title)).value_or(QString()).trimmed();
            if (!text.isEmpty()) parts.append(text);
            continue;
        }
        // A password box's own texts are never read.
        if (SelectionSnapshotter::isSecure(role, string(element, name(ax::subrole)))) continue;
        for (const auto& child : copyChildren(element)) work.emplace_back(child, depth + 1);
    }
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> TextBoxMonitor::readValueUnguarded(const AXElement& element) {
    const auto value = SelectionSnapshotter::readValueIncludingEmpty(m_accessibility, m_workspace, element,
                                                                     maxCaptureValueUTF8Bytes);
    if (value && !value->trimmed().isEmpty()) return withinBound(*value) ? value : std::nullopt;
    if (!value) {
        const auto raw = string(element, name(ax::value));
        if (raw && !withinBound(*raw)) return std::nullopt;
    }
    const QString text = concatenateStaticText(element);
    if (text.isEmpty()) return QString();
    return withinBound(text) ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> TextBoxMonitor::readValue(const AXElement& element) {
    if (isUnderSecureField(element)) return std::nullopt;
    return readValueUnguarded(element);
}

std::optional<QString> TextBoxMonitor::readVerifiedSpanOnce(double offset, std::int32_t pid,
                                                            const AXElement& appElement,
                                                            const std::optional<QString>& targetBundleID,
                                                            const LastVeskPasteCandidate& pasteCandidate) {
    const auto running = m_workspace.application(pid);
    if (!running || running->terminated) {
        qCDebug(lcTextBoxCapture).noquote()
            << QStringLiteral("target app (pid %1) exited — stopping at +%2s").arg(pid).arg(offset, 0, 'f', 0);
        return std::nullopt;
    }
    const auto focused = SelectionSnapshotter::copyElement(m_accessibility, appElement, name(ax::focusedUIElement));
    if (!focused) {
        qCDebug(lcTextBoxCapture) << "target field lost focus — stopping correction monitoring";
        return std::nullopt;
    }
    if (isUnderSecureField(*focused)) {
        qCDebug(lcTextBoxCapture) << "focused element is secure — stopping correction monitoring";
        return std::nullopt;
    }

    HostFieldSignature signature;
    signature.appBundleID = running->bundleIdentifier.value_or(targetBundleID.value_or(QStringLiteral("unknown")));
    signature.appName =
        running->localizedName.isEmpty() ? pasteCandidate.fieldSignature.appName : running->localizedName;
    signature.pid = pid;
    signature.role = string(*focused, name(ax::role)).value_or(QString());
    signature.subrole = string(*focused, name(ax::subrole));
    signature.title = string(*focused, name(ax::title));
    signature.descriptionText = string(*focused, name(ax::description));
    signature.identifier = string(*focused, name(ax::identifier));
    const auto value = readValueUnguarded(*focused);

    const auto adapter = PasteIntegrityAdapterResolver::resolve(signature, std::nullopt);
    // The focused element's identity goes along: without it a candidate that
    // remembers its element could never verify.
    const auto verification =
        PasteSpanLocator::verify(pasteCandidate, signature, value, std::nullopt, focused->hash(), std::nullopt, adapter);
    if (verification.status.isSafe() && verification.currentVeskPasteText) return verification.currentVeskPasteText;
    qCDebug(lcTextBoxCapture) << "paste span no longer verified — stopping correction monitoring";
    return std::nullopt;
}

std::vector<TextBoxCapture> TextBoxMonitor::monitorSync(const std::optional<QString>& targetBundleID,
                                                        const std::optional<LastVeskPasteCandidate>& pasteCandidate,
                                                        const std::vector<double>& captureOffsets, const Sleep& sleep) {
    if (!pasteCandidate) {
        qCDebug(lcTextBoxCapture) << "no verified paste candidate — skipping correction monitoring";
        return {};
    }
    const LastVeskPasteCandidate& candidate = *pasteCandidate;
    if (targetBundleID && *targetBundleID != candidate.fieldSignature.appBundleID) {
        qCDebug(lcTextBoxCapture) << "paste candidate bundle mismatch — skipping correction monitoring";
        return {};
    }
    if (!m_trust.accessibilityAvailable()) {
        qCDebug(lcTextBoxCapture) << "AX not trusted — skipping textbox monitoring";
        return {};
    }
    const auto pid = resolvePID(targetBundleID);
    if (!pid || *pid <= 0) {
        qCDebug(lcTextBoxCapture) << "could not resolve target PID — skipping textbox monitoring";
        return {};
    }
    if (candidate.fieldSignature.pid && *candidate.fieldSignature.pid != *pid) {
        qCDebug(lcTextBoxCapture) << "paste candidate PID changed — skipping correction monitoring";
        return {};
    }
    const AXElement appElement = m_accessibility.applicationElement(*pid);
    m_accessibility.setMessagingTimeout(appElement, captureApplicationTimeout);
    const Duration start = m_clock.uptime();
    const auto sleepFor = sleep ? sleep : Sleep([this](Duration d) { m_clock.sleepBlocking(d); });

    std::vector<TextBoxCapture> captures{TextBoxCapture{0, candidate.insertedText, true}};
    double previous = 0;
    for (const double offset : captureOffsets) {
        sleepFor(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(offset - previous, 0.0))));
        previous = std::max(previous, offset);
        const auto span = readVerifiedSpanOnce(offset, *pid, appElement, targetBundleID, candidate);
        if (!span) break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.uptime() - start).count();
        captures.push_back(TextBoxCapture{elapsed / 1000000, *span, *span != captures.back().value});
    }
    const auto changed = std::count_if(captures.begin(), captures.end(), [](const auto& c) { return c.changed; });
    qCInfo(lcTextBoxCapture).noquote()
        << QStringLiteral("textbox monitoring done: %1 captures, %2 changed").arg(captures.size()).arg(changed);
    return captures;
}

QCoro::Task<std::vector<TextBoxCapture>> TextBoxMonitor::monitor(std::optional<QString> targetBundleID,
                                                                 std::optional<LastVeskPasteCandidate> pasteCandidate,
                                                                 std::vector<double> captureOffsets) {
    auto body = [this, targetBundleID, pasteCandidate, captureOffsets] {
        return monitorSync(targetBundleID, pasteCandidate, captureOffsets);
    };
    std::vector<TextBoxCapture> captures = co_await runOnWorker(std::move(body));
    co_return captures;
}

} // namespace vesk
