#include "VeskKit/ScreenContext/SurfaceContextResolver.h"

#include "VeskKit/Core/Crypto.h"
#include "VeskKit/Core/Text.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace vesk {

namespace {

using Resolver = SurfaceContextResolver;

const QStringList& technicalMarkers() {
    static const QStringList list{"tableviewcell",  "collectionviewcell", "textbubblearea", "messagebubble",
                                  "viewcontroller", "headerviewbutton",   "composerview",   "navigationbar_"};
    return list;
}

const QSet<QString>& genericSurfaceLabels() {
    static const QSet<QString> set{"codex",  "cursor", "claude",   "chatgpt",  "notes", "notion",
                                   "new task", "new chat", "new note", "untitled", "home"};
    return set;
}

const QStringList& agentWords() {
    static const QStringList list{"codex", "cursor", "claude", "chatgpt", "xcode", "terminal",
                                  "warp",  "iterm",  "zed",    "vscode",  "visual studio code"};
    return list;
}

const QStringList& semanticSurfaceMarkers() {
    static const QStringList list{"tasktitle", "task_title", "conversationtitle", "conversation_title",
                                  "documenttitle", "document_title", "notetitle", "note_title",
                                  "selectedtab", "selected_tab", "agenttitle", "agent_title"};
    return list;
}

const QStringList& composerRoles() {
    static const QStringList list{"AXTextArea", "AXTextField", "AXComboBox"};
    return list;
}

const QStringList& headerIdentifierMarkers() {
    static const QStringList list{"navigationbar_headerviewbutton", "conversationheader", "conversation_header",
                                  "chatheader", "chat_header", "channelheader", "channel_header", "recipientheader"};
    return list;
}

const QRegularExpression& clockTime() {
    static const QRegularExpression re(QStringLiteral("^\\d{1,2}:\\d{2}\\s?(am|pm)?$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool containsAny(const QString& text, const QStringList& words) {
    return std::any_of(words.cbegin(), words.cend(), [&](const QString& w) { return text.contains(w); });
}

bool isHorizontalSpaceOrPunctuation(QChar c) {
    return c.category() == QChar::Separator_Space || c == QLatin1Char('\t') || c == QChar(0x2022) ||
           c == QChar(0x00B7) || c == QLatin1Char('|') || c == QLatin1Char(',') || c == QLatin1Char(':') ||
           c == QLatin1Char(';');
}

std::optional<QRectF> windowFrame(const QList<ScreenNodeWire>& nodes) {
    for (const ScreenNodeWire& node : nodes)
        if (node.role == QLatin1String("AXWindow")) {
            if (!node.frame) return std::nullopt;
            return node.frame->cgRect();
        }
    return std::nullopt;
}

const ScreenNodeWire* firstWindow(const QList<ScreenNodeWire>& nodes) {
    for (const ScreenNodeWire& node : nodes)
        if (node.role == QLatin1String("AXWindow")) return &node;
    return nullptr;
}

SurfacePlaceResolution unresolved(const std::optional<QString>& kind, double confidence, const QString& reason) {
    return SurfacePlaceResolution{SurfaceResolutionState::unresolved, kind, std::nullopt, std::nullopt, confidence,
                                  reason};
}

SurfacePlaceResolution conversationPlace(const QString& bundleID, const QString& baseKind,
                                         const QStringList& prefixes, const QSet<QString>& rejects,
                                         const QList<ScreenNodeWire>& nodes, const QList<Resolver::TextNode>& texts,
                                         const std::optional<FocusedFieldWire>& focusedField) {
    const auto kindFor = [&](const QString& label) {
        return label.startsWith(QLatin1Char('#')) ? QStringLiteral("channel") : baseKind;
    };
    if (bundleID.toLower() == QLatin1String("com.apple.mobilesms")) {
        for (const ScreenNodeWire& node : nodes) {
            if (node.role != QLatin1String("AXWindow")) continue;
            const QString title = Resolver::clean(node.title.value_or(QString()));
            if (title.toLower() != QLatin1String("messages") && Resolver::isUsablePlace(title))
                return Resolver::resolved(bundleID, baseKind, {title, QStringLiteral("messages_window_title"), 0.97});
        }
    }
    if (const auto header = Resolver::semanticHeader(nodes)) return Resolver::resolved(bundleID, baseKind, *header);
    if (const auto destination = Resolver::directComposerDestination(texts, focusedField))
        return Resolver::resolved(bundleID, kindFor(destination->label), *destination);
    const auto candidates = Resolver::headerCandidates(nodes, texts, prefixes, rejects);
    double best = 0;
    if (!candidates.isEmpty()) {
        best = candidates[0].score;
        const double margin = candidates.size() > 1 ? best - candidates[1].score : best;
        if (best >= 0.62 || (best >= 0.52 && margin >= 0.12))
            return Resolver::resolved(bundleID, kindFor(candidates[0].label), candidates[0]);
    }
    return unresolved(baseKind, best, QStringLiteral("conversation_place_expected_but_no_confident_header"));
}

} // namespace

// MARK: Places

QString SurfaceContextResolver::clean(const QString& text) {
    QString s = text;
    for (const char16_t c : {u'\u200B', u'\u200C', u'\u200D', u'\uFEFF'}) s.remove(QChar(c));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s = s.trimmed();
    while (s.contains(QLatin1String("  "))) s.replace(QLatin1String("  "), QLatin1String(" "));
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && isHorizontalSpaceOrPunctuation(s[start])) ++start;
    while (end > start && isHorizontalSpaceOrPunctuation(s[end - 1])) --end;
    return s.mid(start, end - start);
}

QList<SurfaceContextResolver::TextNode> SurfaceContextResolver::textNodes(const QList<ScreenNodeWire>& nodes) {
    QList<TextNode> texts;
    for (const ScreenNodeWire& node : nodes) {
        const std::pair<const std::optional<QString>*, const char*> attributes[] = {
            {&node.title, "title"}, {&node.value, "value"}, {&node.descriptionText, "description"},
            {&node.identifier, "identifier"}};
        for (const auto& [attribute, source] : attributes) {
            if (!*attribute) continue;
            const QString cleaned = clean(**attribute);
            if (cleaned.isEmpty()) continue;
            texts.push_back(TextNode{cleaned, QString::fromLatin1(source), node.role,
                                     node.frame ? std::optional<QRectF>(node.frame->cgRect()) : std::nullopt,
                                     node.depth});
        }
    }
    return texts;
}

SurfaceContextResolver::Profile SurfaceContextResolver::profile(const QString& bundleID, const QString& appName) {
    const QString b = bundleID.toLower();
    const QString n = appName.toLower();
    using K = Profile::Kind;
    if (b.contains(QLatin1String("tinyspeck")) || n == QLatin1String("slack")) return {K::slack, {}};
    if (b.contains(QLatin1String("whatsapp")) || n.contains(QLatin1String("whatsapp"))) return {K::messaging, "chat"};
    if (b == QLatin1String("com.apple.mobilesms") || n == QLatin1String("messages") || n == QLatin1String("imessage"))
        return {K::messaging, "conversation"};
    if (b.contains(QLatin1String("telegram")) || b.contains(QLatin1String("tdesktop")) ||
        n.contains(QLatin1String("telegram")) || b.contains(QLatin1String("signal")) || n == QLatin1String("signal"))
        return {K::messaging, "chat"};
    if (b.contains(QLatin1String("discord")) || n == QLatin1String("discord")) return {K::messaging, "channel_or_dm"};
    static const QSet<QString> browserBundles{"com.apple.safari", "com.google.chrome", "com.microsoft.edgemac",
                                              "company.thebrowser.browser"};
    static const QSet<QString> browserNames{"safari", "google chrome", "arc"};
    if (browserBundles.contains(b) || browserNames.contains(n)) return {K::browser, {}};
    for (const QString& word : agentWords())
        if (b.contains(word) || n.contains(word)) return {K::agentOrDeveloper, {}};
    if (b == QLatin1String("com.apple.notes") || n == QLatin1String("notes") || n == QLatin1String("notion"))
        return {K::document, {}};
    return {K::unsupported, {}};
}

bool SurfaceContextResolver::isConversation(const QString& bundleID, const QString& appName) {
    const QString b = bundleID.toLower();
    const QString n = appName.toLower();
    if (b.contains(QLatin1String("whatsapp")) || b == QLatin1String("com.apple.mobilesms") ||
        containsAny(b, {"telegram", "signal", "discord", "tinyspeck"}))
        return true;
    return n == QLatin1String("messages") || n == QLatin1String("signal") || n == QLatin1String("discord") ||
           n == QLatin1String("slack");
}

bool SurfaceContextResolver::isTechnical(const QString& text) {
    const QString lower = text.toLower();
    return lower.startsWith(QLatin1String("ax")) || containsAny(lower, technicalMarkers());
}

bool SurfaceContextResolver::isUsablePlace(const QString& text) {
    const qsizetype length = graphemeCount(text);
    if (length < 2 || length > 90 || isTechnical(text)) return false;
    const QString lower = text.toLower();
    if (messagingRejects().contains(lower) || slackRejects().contains(lower)) return false;
    if (containsAny(lower, {"http://", "https://", "last seen", "encrypted"})) return false;
    return !clockTime().match(lower).hasMatch();
}

bool SurfaceContextResolver::isNamedSurfaceLabel(const QString& text, const QString& appLabel) {
    const QString lower = text.toLower();
    return isUsablePlace(text) && lower != appLabel && !genericSurfaceLabels().contains(lower);
}

QString SurfaceContextResolver::stableKey(const QString& text) {
    return QString::fromLatin1(sha256(text.toUtf8()).toHex());
}

SurfacePlaceResolution SurfaceContextResolver::resolved(const QString& bundleID, const QString& kind,
                                                        const PlaceCandidate& candidate) {
    return SurfacePlaceResolution{SurfaceResolutionState::resolved,
                                  kind,
                                  candidate.label,
                                  stableKey(bundleID + QLatin1Char('|') + kind + QLatin1Char('|') + candidate.label.toLower()),
                                  std::min(candidate.score, 0.99),
                                  QStringLiteral("resolved_from_") + candidate.source};
}

SurfacePlaceResolution SurfaceContextResolver::resolveNamedSurface(const QString& bundleID, const QString& appName,
                                                                   const QString& kind,
                                                                   const QList<ScreenNodeWire>& nodes,
                                                                   const QSet<QString>& emptyStateTerms) {
    const QString appLabel = appName.trimmed().toLower();
    const auto named = [&](const ScreenNodeWire& node, const QString& source,
                           double score) -> std::optional<PlaceCandidate> {
        for (const auto* text : {&node.title, &node.value, &node.descriptionText}) {
            if (!*text) continue;
            const QString cleaned = clean(**text);
            if (isNamedSurfaceLabel(cleaned, appLabel)) return PlaceCandidate{cleaned, source, score};
        }
        return std::nullopt;
    };
    for (const ScreenNodeWire& node : nodes)
        if (node.isSelected.value_or(false))
            if (const auto candidate = named(node, QStringLiteral("selected_ax_node"), 0.96))
                return resolved(bundleID, kind, *candidate);
    for (const ScreenNodeWire& node : nodes)
        if (containsAny(node.identifier.value_or(QString()).toLower(), semanticSurfaceMarkers()))
            if (const auto candidate = named(node, QStringLiteral("semantic_surface_identifier"), 0.93))
                return resolved(bundleID, kind, *candidate);
    if (const ScreenNodeWire* window = firstWindow(nodes); window && window->title) {
        const QString title = clean(*window->title);
        if (isNamedSurfaceLabel(title, appLabel))
            return resolved(bundleID, kind, {title, QStringLiteral("window_title"), 0.78});
    }
    for (const ScreenNodeWire& node : nodes)
        for (const auto* text : {&node.title, &node.value, &node.descriptionText})
            if (*text && emptyStateTerms.contains((*text)->trimmed().toLower()))
                return SurfacePlaceResolution{SurfaceResolutionState::notApplicable, kind, std::nullopt, std::nullopt,
                                              0.94, QStringLiteral("trusted_adapter_confirmed_empty_surface")};
    return unresolved(kind, 0, QStringLiteral("named_surface_expected_but_not_resolved"));
}

const QSet<QString>& SurfaceContextResolver::messagingRejects() {
    static const QSet<QString> set{"message", "messages", "chats", "chat", "status", "calls", "updates",
                                   "search", "type a message", "new chat", "today", "yesterday", "online",
                                   "typing", "video call", "voice call", "attach", "emoji", "send", "back",
                                   "archive", "communities", "settings", "unread", "pinned"};
    return set;
}

const QSet<QString>& SurfaceContextResolver::slackRejects() {
    static const QSet<QString> set{"slack", "threads", "drafts", "later", "more", "search", "activity", "dms",
                                   "direct messages", "channels", "apps", "add apps", "canvas", "files",
                                   "mentions", "unreads", "new message"};
    return set;
}

const QSet<QString>& SurfaceContextResolver::messageRejects() {
    static const QSet<QString> set{"message", "messages", "type a message", "new message", "search", "attach",
                                   "emoji", "send", "reply", "forward", "copy", "delete", "edit", "pin", "mute",
                                   "unread", "jump to present", "scroll to bottom", "voice message", "video call",
                                   "voice call", "back"};
    return set;
}

// MARK: Browsers

std::optional<QString> SurfaceContextResolver::extractHost(const QString& text) {
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() && url.host().contains(QLatin1Char('.'))) return url.host().toLower();
    static const QRegularExpression host(QStringLiteral("[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    const auto match = host.match(trimmed);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0).toLower();
}

SurfacePlaceResolution SurfaceContextResolver::resolveBrowser(const QString& bundleID,
                                                              const QList<ScreenNodeWire>& nodes,
                                                              const QList<TextNode>& textNodes) {
    for (const TextNode& node : textNodes) {
        if (node.role != QLatin1String("AXTextField") && node.source != QLatin1String("value")) continue;
        if (const auto host = extractHost(node.text))
            return resolved(bundleID, QStringLiteral("website"), {*host, QStringLiteral("browser_address"), 0.9});
    }
    if (const ScreenNodeWire* window = firstWindow(nodes); window && window->title) {
        const QString title = clean(*window->title);
        static const QSet<QString> untitled{"", "untitled", "new tab", "start page"};
        if (!untitled.contains(title.toLower()))
            return resolved(bundleID, QStringLiteral("website_or_tab"),
                            {title, QStringLiteral("browser_window_title"), 0.62});
    }
    return unresolved(QStringLiteral("website"), 0, QStringLiteral("browser_place_expected_but_no_url_or_title_found"));
}

// MARK: Conversation headers

std::optional<QRectF> SurfaceContextResolver::likelyComposerFrame(const QList<ScreenNodeWire>& nodes) {
    const auto window = windowFrame(nodes);
    std::optional<QRectF> best;
    double bestScore = 0;
    for (const ScreenNodeWire& node : nodes) {
        if (!composerRoles().contains(node.role) || !node.frame) continue;
        const QRectF frame = node.frame->cgRect();
        if (!window) return frame;
        QStringList words;
        for (const auto* text : {&node.title, &node.value, &node.descriptionText, &node.identifier})
            if (*text) words << (*text)->toLower();
        double score = (frame.center().y() - window->top()) / std::max(window->height(), 1.0);
        if (words.join(QLatin1Char(' ')).contains(QLatin1String("message"))) score += 0.25;
        if (!best || score > bestScore) {
            best = frame;
            bestScore = score;
        }
    }
    return best;
}

std::optional<SurfaceContextResolver::PlaceCandidate>
SurfaceContextResolver::semanticHeader(const QList<ScreenNodeWire>& nodes) {
    const auto composer = likelyComposerFrame(nodes);
    std::optional<PlaceCandidate> best;
    for (const ScreenNodeWire& node : nodes) {
        if (!containsAny(node.identifier.value_or(QString()).toLower(), headerIdentifierMarkers())) continue;
        for (const auto* text : {&node.title, &node.descriptionText, &node.value}) {
            if (!*text) continue;
            const QString label = clean(**text);
            if (!isUsablePlace(label)) continue;
            double score = 0.9;
            if (node.frame && composer) {
                const QRectF frame = node.frame->cgRect();
                if (frame.bottom() <= composer->top() + 8) score += 0.06;
                if (frame.center().x() >= composer->left() - 80 && frame.center().x() <= composer->right() + 80)
                    score += 0.03;
            }
            score = std::min(score, 0.99);
            if (!best || score > best->score) best = PlaceCandidate{label, QStringLiteral("semantic_header_identifier"), score};
        }
    }
    return best;
}

std::optional<SurfaceContextResolver::PlaceCandidate>
SurfaceContextResolver::directComposerDestination(const QList<TextNode>& textNodes,
                                                  const std::optional<FocusedFieldWire>& focusedField) {
    QStringList texts;
    if (focusedField)
        for (const auto* text : {&focusedField->title, &focusedField->value, &focusedField->descriptionText})
            if (*text) texts << **text;
    for (const TextNode& node : textNodes)
        if (composerRoles().contains(node.role)) texts << node.text;
    static const QStringList prefixes{"send message to ", "message to ", "imessage to ", "message "};
    for (const QString& text : texts) {
        const QString lower = text.toLower();
        for (const QString& prefix : prefixes) {
            if (!lower.startsWith(prefix)) continue;
            const QString label = clean(text.mid(prefix.size()));
            if (isUsablePlace(label)) return PlaceCandidate{label, QStringLiteral("composer_destination"), 0.95};
        }
    }
    return std::nullopt;
}

bool SurfaceContextResolver::looksLikePersonOrChannel(const QString& label) {
    if (label.startsWith(QLatin1Char('#')) || label.startsWith(QLatin1Char('@')) || label.contains(QLatin1Char(' ')) ||
        (!label.isEmpty() && label[0].isUpper()))
        return true;
    static const QRegularExpression word(QStringLiteral("^[A-Za-z][A-Za-z0-9_.-]{2,}$"));
    return word.match(label).hasMatch();
}

QList<SurfaceContextResolver::PlaceCandidate>
SurfaceContextResolver::headerCandidates(const QList<ScreenNodeWire>& nodes, const QList<TextNode>& textNodes,
                                         const QStringList& preferredPrefixes, const QSet<QString>& rejects) {
    const auto window = windowFrame(nodes);
    const auto composer = likelyComposerFrame(nodes);
    QList<PlaceCandidate> kept;
    for (const TextNode& node : textNodes) {
        const QString label = clean(node.text);
        if (!isUsablePlace(label) || rejects.contains(label.toLower()) || node.source == QLatin1String("identifier"))
            continue;
        double score = node.role == QLatin1String("AXStaticText") ? 0.18
                       : node.role == QLatin1String("AXButton")   ? 0.08
                       : node.role == QLatin1String("AXHeading")  ? 0.34
                                                                  : 0;
        if (std::any_of(preferredPrefixes.cbegin(), preferredPrefixes.cend(),
                        [&](const QString& p) { return label.startsWith(p); }))
            score += 0.2;
        if (graphemeCount(label) <= 42) score += 0.08;
        if (looksLikePersonOrChannel(label)) score += 0.12;
        if (node.frame && window) {
            const double v = (node.frame->center().y() - window->top()) / std::max(window->height(), 1.0);
            score += v < 0.42 ? 0.12 : -0.25;
        }
        if (node.frame && composer) {
            if (node.frame->right() < composer->left() - 20) score -= 0.35;
            const double midX = node.frame->center().x();
            if (midX >= composer->left() - 60 && midX <= composer->right() + 60) score += 0.18;
            if (node.frame->bottom() <= composer->top() + 8) score += 0.06;
        }
        if (node.depth < 9) score += 0.04;
        if (score <= 0.22) continue;
        const QString key = label.toLower();
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const PlaceCandidate& c) { return c.label.toLower() == key; });
        if (same == kept.end()) kept.push_back({label, QStringLiteral("header_candidate"), score});
        else if (score > same->score) *same = {label, QStringLiteral("header_candidate"), score};
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PlaceCandidate& a, const PlaceCandidate& b) { return a.score > b.score; });
    return kept;
}

// MARK: Resolution

SurfaceContext SurfaceContextResolver::resolve(const QString& appBundleID, const QString& appName,
                                               const QList<ScreenNodeWire>& nodes,
                                               const std::optional<FocusedFieldWire>& focusedField) {
    const QList<TextNode> texts = textNodes(nodes);
    const Profile p = profile(appBundleID, appName);
    SurfacePlaceResolution place;
    switch (p.kind) {
    case Profile::Kind::slack:
        place = conversationPlace(appBundleID, QStringLiteral("channel_or_dm"), {"#", "@"}, slackRejects(), nodes, texts,
                                  focusedField);
        break;
    case Profile::Kind::messaging:
        place = conversationPlace(appBundleID, p.messagingKind, {}, messagingRejects(), nodes, texts, focusedField);
        break;
    case Profile::Kind::browser:
        place = resolveBrowser(appBundleID, nodes, texts);
        break;
    case Profile::Kind::agentOrDeveloper:
        place = resolveNamedSurface(appBundleID, appName, QStringLiteral("task_or_agent"), nodes,
                                    {"new task", "new chat", "start a new task", "home"});
        break;
    case Profile::Kind::document:
        place = resolveNamedSurface(appBundleID, appName, QStringLiteral("document"), nodes,
                                    {"new note", "untitled", "no note selected"});
        break;
    case Profile::Kind::unsupported:
        place = unresolved(std::nullopt, 0, QStringLiteral("no_trusted_place_adapter_for_app"));
        break;
    }
    QList<SurfaceMessage> messages = extractMessages(appBundleID, appName, place, nodes, texts);
    return SurfaceContext::make(appBundleID, appName, std::nullopt, std::move(place), std::move(messages));
}

} // namespace vesk
