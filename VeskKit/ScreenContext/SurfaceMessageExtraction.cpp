#include "VeskKit/ScreenContext/SurfaceContextResolver.h"

#include "VeskKit/Core/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

struct MessageCandidate {
    QString text;
    SurfaceMessageSpeaker speaker = SurfaceMessageSpeaker::unknown;
    double confidence = 0;
    QRectF frame;
};

constexpr qsizetype maxMessages = 12;

bool isMessageRole(const QString& role) {
    return role == QLatin1String("AXStaticText") || role == QLatin1String("AXTextArea") ||
           role == QLatin1String("AXTextField") || role == QLatin1String("AXGroup");
}

} // namespace

bool SurfaceContextResolver::isUsableMessage(const QString& text, const std::optional<QString>& placeLabel) {
    const qsizetype length = graphemeCount(text);
    if (length < 2 || length > 1600) return false;
    const QString t = text.toLower();
    if (placeLabel && t == placeLabel->toLower()) return false;
    if (messageRejects().contains(t) || isTechnical(text)) return false;
    static const QRegularExpression clock(QStringLiteral("^\\d{1,2}:\\d{2}\\s?(am|pm)?$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    if (clock.match(t).hasMatch()) return false;
    if (t.contains(QLatin1String("end-to-end encrypted")) || t.contains(QLatin1String("last seen"))) return false;
    return t != QLatin1String("typing") && t != QLatin1String("online");
}

std::optional<SurfaceContextResolver::SlackMessage> SurfaceContextResolver::slackMessage(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const QString name = clean(text.left(colon));
    const qsizetype nameLength = graphemeCount(name);
    if (nameLength < 2 || nameLength > 80) return std::nullopt;
    static const QSet<QString> notAuthors{"image", "file", "canvas", "list", "folder"};
    const QString lowerName = name.toLower();
    if (notAuthors.contains(lowerName)) return std::nullopt;
    static const QList<QRegularExpression> tails{
        QRegularExpression(QStringLiteral("\\s+\\d{1,2}:\\d{2}\\s?(AM|PM|am|pm)\\.?.*$")),
        QRegularExpression(QStringLiteral("\\s+\\d+\\s+reactions?.*$")),
        QRegularExpression(QStringLiteral("\\s+\\d+\\s+replies?.*$")),
        QRegularExpression(QStringLiteral("\\s+\\d+\\s+attachments?.*$")),
    };
    QString body = clean(text.mid(colon + 1));
    for (const QRegularExpression& tail : tails) body.remove(tail);
    body = clean(body);
    if (!isUsableMessage(body, std::nullopt)) return std::nullopt;
    if (lowerName == QLatin1String("you") || lowerName.endsWith(QLatin1String(" (you)")))
        return SlackMessage{SurfaceMessageSpeaker::user, body, 0.92};
    return SlackMessage{SurfaceMessageSpeaker::recipient, body, 0.82};
}

std::pair<SurfaceMessageSpeaker, double> SurfaceContextResolver::classifySpeaker(const QRectF& frame,
                                                                                 const std::optional<QRectF>& pane) {
    if (!pane) return {SurfaceMessageSpeaker::unknown, 0.36};
    const double deadZone = std::max(pane->width() * 0.08, 28.0);
    const double offset = frame.center().x() - pane->center().x();
    const double confidence = std::min(0.88, 0.58 + std::abs(offset) / std::max(pane->width(), 1.0));
    if (offset > deadZone) return {SurfaceMessageSpeaker::user, confidence};
    if (offset < -deadZone) return {SurfaceMessageSpeaker::recipient, confidence};
    return {SurfaceMessageSpeaker::unknown, 0.42};
}

QList<SurfaceMessage> SurfaceContextResolver::extractMessages(const QString& bundleID, const QString& appName,
                                                              const SurfacePlaceResolution& place,
                                                              const QList<ScreenNodeWire>& nodes,
                                                              const QList<TextNode>& textNodes) {
    if (place.state == SurfaceResolutionState::notApplicable || !isConversation(bundleID, appName)) return {};
    std::optional<QRectF> window;
    for (const ScreenNodeWire& node : nodes)
        if (node.role == QLatin1String("AXWindow")) {
            if (node.frame) window = node.frame->cgRect();
            break;
        }
    const auto composer = likelyComposerFrame(nodes);
    const std::optional<QRectF> pane = composer ? composer : window;
    const bool slack = bundleID.toLower().contains(QLatin1String("tinyspeck")) || appName.toLower() == QLatin1String("slack");

    std::vector<MessageCandidate> candidates;
    for (const TextNode& node : textNodes) {
        if (!node.frame || !(node.frame->width() > 8) || !(node.frame->height() > 2) || !isMessageRole(node.role))
            continue;
        const QRectF frame = *node.frame;
        const QPointF mid = frame.center();
        if (pane && (mid.x() < pane->left() - 90 || mid.x() > pane->right() + 90)) continue;
        if (window && (mid.y() < window->top() + 48 || mid.y() > window->bottom() - 42)) continue;
        if (composer) {
            const bool overlaps = frame.left() < composer->right() && composer->left() < frame.right() &&
                                  frame.top() < composer->bottom() && composer->top() < frame.bottom();
            if (overlaps) continue;
            const bool composerBelow = !window || composer->center().y() > window->center().y();
            if (composerBelow ? !(mid.y() < composer->top() - 4) : !(mid.y() > composer->bottom() + 4)) continue;
        }
        MessageCandidate candidate;
        candidate.frame = frame;
        candidate.text = clean(node.text);
        if (slack) {
            const auto parsed = slackMessage(candidate.text);
            if (!parsed) continue;
            candidate.text = parsed->text;
            candidate.speaker = parsed->speaker;
            candidate.confidence = parsed->confidence;
        }
        if (!isUsableMessage(candidate.text, place.label)) continue;
        if (!slack) std::tie(candidate.speaker, candidate.confidence) = classifySpeaker(frame, pane);
        candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const MessageCandidate& a, const MessageCandidate& b) {
        const double dy = a.frame.center().y() - b.frame.center().y();
        if (std::abs(dy) > 3) return dy < 0;
        return a.frame.left() < b.frame.left();
    });
    QList<SurfaceMessage> messages;
    QSet<QString> seen;
    for (const MessageCandidate& candidate : candidates) {
        const QString lower = candidate.text.toLower();
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        const QString id = stableKey(bundleID + QLatin1Char('|') + rawValue(candidate.speaker) + QLatin1Char('|') + lower);
        messages.push_back(SurfaceMessage{id, candidate.speaker, candidate.text, candidate.confidence,
                                          std::int64_t(messages.size())});
    }
    if (messages.size() > maxMessages) messages = messages.mid(messages.size() - maxMessages);
    return messages;
}

} // namespace vesk
