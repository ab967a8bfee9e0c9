#pragma once

// Turns one application's screen nodes into its surface: the place the user
// looks at (a conversation, a channel, a browser tab, an agent task, a note)
// and the last visible messages of a conversation. Pure: no state, no
// platform calls.

#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/ScreenContext/ScreenNodeWire.h"
#include "VeskKit/ScreenContext/SurfaceContext.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vesk {

class SurfaceContextResolver {
public:
    SurfaceContextResolver() = delete;

    // One cleaned visible text of one node.
    struct TextNode {
        QString text;
        QString source; // "title", "value", "description" or "identifier"
        QString role;
        std::optional<QRectF> frame;
        std::int64_t depth = 0;
    };

    struct PlaceCandidate {
        QString label;
        QString source;
        double score = 0;
        bool operator==(const PlaceCandidate&) const = default;
    };

    struct Profile {
        enum class Kind { slack, messaging, browser, agentOrDeveloper, document, unsupported };
        Kind kind = Kind::unsupported;
        QString messagingKind; // "chat", "conversation" or "channel_or_dm" for `messaging`
        bool operator==(const Profile&) const = default;
    };

    static SurfaceContext resolve(const QString& appBundleID, const QString& appName,
                                  const QList<ScreenNodeWire>& nodes,
                                  const std::optional<FocusedFieldWire>& focusedField);

    // MARK: Places
    static QString clean(const QString& text);
    static QList<TextNode> textNodes(const QList<ScreenNodeWire>& nodes);
    static Profile profile(const QString& bundleID, const QString& appName);
    static bool isConversation(const QString& bundleID, const QString& appName);
    // Texts beginning with "ax" or naming view classes.
    static bool isTechnical(const QString& text);
    static bool isUsablePlace(const QString& text);
    static bool isNamedSurfaceLabel(const QString& text, const QString& appLabel);
    // SHA-256 of the UTF-8 bytes, lower-case hexadecimal.
    static QString stableKey(const QString& text);
    static SurfacePlaceResolution resolved(const QString& bundleID, const QString& kind,
                                           const PlaceCandidate& candidate);
    static SurfacePlaceResolution resolveNamedSurface(const QString& bundleID, const QString& appName,
                                                      const QString& kind, const QList<ScreenNodeWire>& nodes,
                                                      const QSet<QString>& emptyStateTerms);
    static const QSet<QString>& messagingRejects();
    static const QSet<QString>& slackRejects();
    static const QSet<QString>& messageRejects();

    // MARK: Browsers
    static std::optional<QString> extractHost(const QString& text);
    static SurfacePlaceResolution resolveBrowser(const QString& bundleID, const QList<ScreenNodeWire>& nodes,
                                                 const QList<TextNode>& textNodes);

    // MARK: Conversation headers
    static std::optional<QRectF> likelyComposerFrame(const QList<ScreenNodeWire>& nodes);
    static std::optional<PlaceCandidate> semanticHeader(const QList<ScreenNodeWire>& nodes);
    static std::optional<PlaceCandidate> directComposerDestination(const QList<TextNode>& textNodes,
                                                                   const std::optional<FocusedFieldWire>& focusedField);
    static bool looksLikePersonOrChannel(const QString& label);
    // Best first.
    static QList<PlaceCandidate> headerCandidates(const QList<ScreenNodeWire>& nodes, const QList<TextNode>& textNodes,
                                                  const QStringList& preferredPrefixes, const QSet<QString>& rejects);

    // MARK: Messages
    static QList<SurfaceMessage> extractMessages(const QString& bundleID, const QString& appName,
                                                 const SurfacePlaceResolution& place,
                                                 const QList<ScreenNodeWire>& nodes,
                                                 const QList<TextNode>& textNodes);
    static bool isUsableMessage(const QString& text, const std::optional<QString>& placeLabel);
    struct SlackMessage {
        SurfaceMessageSpeaker speaker = SurfaceMessageSpeaker::unknown;
        QString text;
        double confidence = 0;
        bool operator==(const SlackMessage&) const = default;
    };
    static std::optional<SlackMessage> slackMessage(const QString& text);
    static std::pair<SurfaceMessageSpeaker, double> classifySpeaker(const QRectF& frame,
                                                                    const std::optional<QRectF>& pane);
};

} // namespace vesk
