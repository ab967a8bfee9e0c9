#include "Platform/Sim/HostsChat.h"

#include "Platform/Sim/Desktop.h"
#include "Platform/Sim/SimPasteboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>

namespace vesk::platform::sim {

namespace {

const QRegularExpression& shortcodePattern() {
    static const QRegularExpression pattern(QStringLiteral(":[A-Za-z0-9_+\\-]+:"));
    return pattern;
}

// The plain flavour as a text view reads it.
std::optional<QString> plainFlavour(SimPasteboard& pasteboard) {
    if (auto text = pasteboard.string()) return text;
    const auto utf16 = pasteboard.data(QString::fromLatin1(pasteboardType::utf16ExternalPlainText));
    if (!utf16 || utf16->size() % 2) return std::nullopt;
    const bool bom = utf16->startsWith("\xFF\xFE");
    QString text;
    for (qsizetype i = bom ? 2 : 0; i + 1 < utf16->size(); i += 2) {
        text.append(QChar(qFromLittleEndian<quint16>(utf16->constData() + i)));
    }
    return text;
}

int slackDepth(QChar c) {
    for (int depth = 0; depth < 3; ++depth) {
        if (c.unicode() == slack::bulletMarkers[depth]) return depth;
    }
    return -1;
}

} // namespace

// MARK: ChatComposer

std::vector<QString> ChatComposer::sentMessages() const {
    auto lock = lockDesktop();
    return m_sent;
}

std::vector<QString> ChatComposer::attachments() const {
    auto lock = lockDesktop();
    return m_attachments;
}

void ChatComposer::addAttachment(const QString& text) {
    m_attachments.push_back(text);
}

void ChatComposer::pressReturn() {
    auto lock = lockDesktop();
    const auto message = messageText();
    if (message.trimmed().isEmpty()) return;
    m_sent.push_back(message);
    applyEdit({0, model().length()}, QString());
}

void ChatComposer::insertLineBreak() {
    insertText(QStringLiteral("\n"));
}

QString ChatComposer::messageText() const {
    return model().text();
}

// MARK: SlackComposer

SlackComposer::SlackComposer(const QString& content)
    : ChatComposer(ax::roleTextArea, {}, {}, Exposure{.rich = true, .markers = true}, true) {
    if (!content.isEmpty()) setContent(content);
}

RichText SlackComposer::render(const QString& content) {
    RichText result;
    const TextStyle style;
    auto append = [&](const RichText& piece) {
        result.text += piece.text;
        result.styles.insert(result.styles.end(), piece.styles.begin(), piece.styles.end());
    };
    const auto lines = content.split(QLatin1Char('\n'));
    for (qsizetype l = 0; l < lines.size(); ++l) {
        if (l > 0) append(RichText::plain(QStringLiteral("\n"), style));
        QString line = lines[l];
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' ')) ++indent;
        const auto rest = line.mid(indent);
        if (rest.startsWith(QLatin1String("- ")) || rest.startsWith(QLatin1String("* "))) {
            const auto depth = std::min<qsizetype>(indent / 2, 2);
            append(RichText::plain(QString(QChar(slack::bulletMarkers[depth])), style));
            line = rest.mid(2);
        }
        qsizetype last = 0;
        for (auto it = shortcodePattern().globalMatch(line); it.hasNext();) {
            const auto match = it.next();
            append(RichText::plain(line.mid(last, match.capturedStart() - last), style));
            const auto alias = match.captured().mid(1, match.capturedLength() - 2);
            append(imageRun(InlineImage{{}, alias + QStringLiteral(" emoji"), {}, QUrl(QString::fromLatin1(slack::emojiImageUrl)), {18, 18}}));
            last = match.capturedEnd();
        }
        append(RichText::plain(line.mid(last), style));
    }
    return result;
}

void SlackComposer::setContent(const QString& content) {
    auto lock = lockDesktop();
    applyEdit({0, model().length()}, render(content));
}

void SlackComposer::insertEmoji(const QString& alias) {
    auto lock = lockDesktop();
    applyEdit(model().selection(), imageRun(InlineImage{{}, alias + QStringLiteral(" emoji"), {},
                                                        QUrl(QString::fromLatin1(slack::emojiImageUrl)), {18, 18}}));
}

void SlackComposer::selectAll() {
    auto lock = lockDesktop();
    const auto& text = model().text();
    const std::int64_t start = !text.isEmpty() && slackDepth(text.front()) >= 0 ? 1 : 0;
    applySelection({start, model().length() - start});
}

QString SlackComposer::flattenedSelection() const {
    const auto& text = model().text();
    const auto selection = model().selection();
    QString result;
    for (auto i = selection.location; i < selection.end(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') && i + 1 < text.size() && slackDepth(text.at(i + 1)) >= 0) {
            const auto rowStart = i > 0 ? text.lastIndexOf(QLatin1Char('\n'), i - 1) + 1 : 0;
            // Consecutive list rows follow each other without a break.
            if (rowStart < i && slackDepth(text.at(rowStart)) >= 0) continue;
        }
        result.append(c);
    }
    return result;
}

AXResult<AXValue> SlackComposer::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    if (name == ax::selectedText) return R{AXError::success, flattenedSelection()};
    if (name == ax::selectedTextRange) {
        return R{AXError::success, AXRange{model().selection().location, std::int64_t(flattenedSelection().size())}};
    }
    return ChatComposer::attribute(name);
}

QString SlackComposer::semanticText(const AXRange& range) const {
    const auto rich = model().richSubstring(range);
    QString result;
    for (qsizetype i = 0; i < rich.text.size(); ++i) {
        const QChar c = rich.text.at(i);
        if (slackDepth(c) >= 0) continue;
        const auto& attachment = rich.styles[std::size_t(i)].attachment;
        const auto* image = attachment ? imageData(*attachment) : nullptr;
        if (image) {
            result += QLatin1Char(':') + image->description.chopped(6) + QLatin1Char(':');
        } else {
            result.append(c);
        }
    }
    return result;
}

QString SlackComposer::texty(const AXRange& range) const {
    const auto& text = model().text();
    QJsonArray ops;
    auto appendText = [&](const QString& insert) {
        if (insert.isEmpty()) return;
        if (!ops.isEmpty()) {
            auto last = ops.last().toObject();
            if (!last.contains(QLatin1String("attributes")) && last.value(QLatin1String("insert")).isString()) {
                last[QLatin1String("insert")] = last.value(QLatin1String("insert")).toString() + insert;
                ops[ops.size() - 1] = last;
                return;
            }
        }
        ops.append(QJsonObject{{QStringLiteral("insert"), insert}});
    };
    qsizetype rowStart = 0;
    while (rowStart <= text.size()) {
        qsizetype rowEnd = text.indexOf(QLatin1Char('\n'), rowStart);
        if (rowEnd < 0) rowEnd = text.size();
        const auto from = std::max<std::int64_t>(rowStart, range.location);
        const auto to = std::min<std::int64_t>(rowEnd, range.end());
        // Rows the range touches, empty rows inside it included.
        if (from < to || (from == to && rowStart >= range.location && rowEnd < range.end())) {
            appendText(semanticText({from, to - from}));
            const int depth = rowStart < text.size() ? slackDepth(text.at(rowStart)) : -1;
            if (depth >= 0) {
                QJsonObject attributes{{QStringLiteral("list"), QStringLiteral("bullet")}};
                if (depth > 0) attributes[QStringLiteral("indent")] = depth;
                ops.append(QJsonObject{{QStringLiteral("insert"), QStringLiteral("\n")},
                                       {QStringLiteral("attributes"), attributes}});
            } else {
                appendText(QStringLiteral("\n"));
            }
        }
        rowStart = rowEnd + 1;
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("ops"), ops}}).toJson(QJsonDocument::Compact));
}

QStringList SlackComposer::pasteFlavours() const {
    return {QString::fromLatin1(chromiumWebCustomDataType), QString::fromLatin1(pasteboardType::string)};
}

PasteboardItem SlackComposer::copyItem(const AXRange& range) const {
    PasteboardItem item;
    item.setData(pasteboardType::string, semanticText(range).toUtf8());
    item.setData(chromiumWebCustomDataType,
                 ChromiumWebCustomData::encode({{QString::fromLatin1(slack::textyType), texty(range)}}));
    return item;
}

void SlackComposer::paste(bool matchStyle) {
    auto lock = lockDesktop();
    auto& pasteboard = desktop().pasteboard();
    if (!matchStyle) {
        // Its own copies come back with their lists and emoji.
        const auto custom = pasteboard.data(QString::fromLatin1(chromiumWebCustomDataType));
        const auto entries = custom ? ChromiumWebCustomData::decode(*custom) : std::nullopt;
        const auto key = QString::fromLatin1(slack::textyType);
        if (entries && entries->contains(key)) {
            const auto ops = QJsonDocument::fromJson(entries->at(key).toUtf8()).object().value(QLatin1String("ops")).toArray();
            QStringList lines;
            QString line;
            for (const auto& op : ops) {
                const auto object = op.toObject();
                const auto insert = object.value(QLatin1String("insert")).toString();
                const auto attributes = object.value(QLatin1String("attributes")).toObject();
                for (const QChar c : insert) {
                    if (c != QLatin1Char('\n')) {
                        line.append(c);
                        continue;
                    }
                    if (attributes.value(QLatin1String("list")).toString() == QLatin1String("bullet")) {
                        line = QString(attributes.value(QLatin1String("indent")).toInt() * 2, QLatin1Char(' ')) +
                               QStringLiteral("- ") + line;
                    }
                    lines.append(line);
                    line.clear();
                }
            }
            if (!line.isEmpty()) lines.append(line);
            applyEdit(model().selection(), render(lines.join(QLatin1Char('\n'))));
            return;
        }
    }
    if (const auto text = plainFlavour(pasteboard)) applyEdit(model().selection(), *text);
}

QString SlackComposer::messageText() const {
    return semanticText({0, model().length()});
}

// MARK: DiscordComposer

DiscordComposer::DiscordComposer(const QString& source)
    : ChatComposer(ax::roleTextArea, {}, source,
                   Exposure{.value = true, .valueSettable = false, .ranges = true, .rangeSettable = true}) {}

DiscordComposer::Rendering DiscordComposer::rendering() const {
    const auto& source = model().text();
    Rendering r;
    r.position.assign(std::size_t(source.size() + 1), 0);
    if (source.isEmpty()) {
        r.text = QStringLiteral("\uFEFF\n");
        return r;
    }
    qsizetype start = 0;
    while (true) {
        qsizetype end = source.indexOf(QLatin1Char('\n'), start);
        const bool lastLine = end < 0;
        if (lastLine) end = source.size();
        const auto line = source.mid(start, end - start);
        qsizetype lead = 0;
        while (lead < line.size() && (line.at(lead) == QLatin1Char(' ') || line.at(lead) == QLatin1Char('\t'))) ++lead;
        const auto rest = line.mid(lead);
        // Quote markers are not shown.
        const qsizetype hidden = rest.startsWith(QLatin1String(">>> ")) ? 4 : rest.startsWith(QLatin1String("> ")) ? 2 : 0;
        const auto visible = line.left(lead) + rest.mid(hidden);
        std::vector<std::pair<qsizetype, qsizetype>> blocks; // shortcodes, in line units
        for (auto it = shortcodePattern().globalMatch(line); it.hasNext();) {
            const auto match = it.next();
            if (match.capturedStart() >= lead + hidden) blocks.emplace_back(match.capturedStart(), match.capturedEnd());
        }
        std::size_t block = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            auto& position = r.position[std::size_t(start + i)];
            if (i >= lead && i < lead + hidden) {
                position = r.text.size();
                continue;
            }
            if (block < blocks.size() && i == blocks[block].first) r.text += QStringLiteral("\n\n");
            position = r.text.size();
            r.text.append(line.at(i));
            if (block < blocks.size() && i + 1 == blocks[block].second) {
                r.text += QStringLiteral("\n\uFEFF\n");
                ++block;
            }
        }
        if (visible.isEmpty()) r.text.append(QChar(0xFEFF));
        r.position[std::size_t(end)] = r.text.size();
        if (lastLine) break;
        r.text.append(QLatin1Char('\n'));
        start = end + 1;
    }
    return r;
}

QString DiscordComposer::renderedText() const {
    auto lock = lockDesktop();
    return rendering().text;
}

AXResult<AXValue> DiscordComposer::attribute(const QString& name) const {
    using R = AXResult<AXValue>;
    if (name != ax::value && name != ax::numberOfCharacters && name != ax::selectedTextRange &&
        name != ax::selectedText) {
        return ChatComposer::attribute(name);
    }
    const auto r = rendering();
    if (name == ax::value) return R{AXError::success, r.text};
    if (name == ax::numberOfCharacters) return R{AXError::success, std::int64_t(r.text.size())};
    const auto selection = model().selection();
    const auto start = r.position[std::size_t(selection.location)];
    const AXRange shown{start, r.position[std::size_t(selection.end())] - start};
    if (name == ax::selectedTextRange) return R{AXError::success, shown};
    return R{AXError::success, r.text.mid(shown.location, shown.length)};
}

AXResult<AXValue> DiscordComposer::parameterizedAttribute(const QString& name, const AXValue& parameter) const {
    using R = AXResult<AXValue>;
    if (name != ax::stringForRange) return ChatComposer::parameterizedAttribute(name, parameter);
    const auto range = parameter.toRange();
    if (!range || range->location < 0 || range->length < 0) return R::failure(AXError::illegalArgument);
    const auto text = rendering().text;
    if (range->location > text.size() || range->length > text.size() - range->location) {
        return R::failure(AXError::noValue);
    }
    return R{AXError::success, text.mid(range->location, range->length)};
}

AXError DiscordComposer::setAttribute(const QString& name, const AXValue& value) {
    if (name != ax::selectedTextRange) return ChatComposer::setAttribute(name, value);
    const auto range = value.toRange();
    if (!range || range->location < 0 || range->length < 0) return AXError::illegalArgument;
    const auto r = rendering();
    // A start goes past hidden markers; an end stops at the first source
    // position shown at or after it.
    const auto& p = r.position;
    const auto start = std::int64_t(std::upper_bound(p.begin(), p.end(), range->location) - p.begin()) - 1;
    auto end = std::int64_t(std::lower_bound(p.begin(), p.end(), range->end()) - p.begin());
    end = range->length == 0 ? start : std::clamp<std::int64_t>(end, start, std::int64_t(p.size()) - 1);
    applySelection({std::max<std::int64_t>(start, 0), end - std::max<std::int64_t>(start, 0)});
    return AXError::success;
}

void DiscordComposer::paste(bool) {
    auto lock = lockDesktop();
    const auto text = plainFlavour(desktop().pasteboard());
    if (!text) return;
    // Past the message limit a paste arrives as a file, not as text.
    if (text->size() > messageLimit) {
        addAttachment(*text);
        return;
    }
    applyEdit(model().selection(), *text);
}

PasteboardItem DiscordComposer::copyItem(const AXRange& range) const {
    auto text = model().substring(range);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    PasteboardItem item;
    item.setData(pasteboardType::string, (text + QLatin1Char('\n')).toUtf8());
    return item;
}

// MARK: ProseMirrorComposer

namespace {

// A block of the composer's document: its element and its stretch of the
// marker text.
class ProseMirrorBlock : public HostElement {
public:
    ProseMirrorBlock(const char* role, AXRange span) : HostElement(QString::fromLatin1(role)), m_span(span) {}
    AXRange span() const { return m_span; }
    void setSpan(AXRange span) { m_span = span; }

private:
    AXRange m_span;
};

// The length of the list marker a line begins with, 0 for none.
qsizetype listMarkerLength(const QString& line) {
    static constexpr char16_t bullets[] = {0x2022, 0x25E6, 0x25AA, 0x25A0};
    if (line.size() >= 2 && line.at(1) == QLatin1Char(' ') &&
        std::find(std::begin(bullets), std::end(bullets), line.at(0).unicode()) != std::end(bullets)) {
        return 2;
    }
    qsizetype digits = 0;
    while (digits < line.size() && digits < 7 && line.at(digits).isDigit() && line.at(digits).unicode() < 0x80) ++digits;
    if (digits < 1 || digits > 6 || line.size() < digits + 2) return 0;
    return line.mid(digits, 2) == QLatin1String(". ") ? digits + 2 : 0;
}

const ProseMirrorBlock* findBlock(const HostElement& parent, std::uint64_t token) {
    for (const auto& child : parent.children()) {
        const auto* block = dynamic_cast<const ProseMirrorBlock*>(child.get());
        if (!block) continue;
        if (block->token() == token) return block;
        if (const auto* inner = findBlock(*block, token)) return inner;
    }
    return nullptr;
}

} // namespace

ProseMirrorComposer::ProseMirrorComposer(const QString& text)
    : ChatComposer(ax::roleTextArea, {}, text, Exposure{.markers = true}) {}

QString ProseMirrorComposer::shownDocument() const {
    return model().text().isEmpty() ? placeholderDocument() : model().text();
}

std::int64_t ProseMirrorComposer::markerLimit() const { return shownDocument().size(); }

void ProseMirrorComposer::attach(HostApp* host) {
    ChatComposer::attach(host);
    m_renderedBlocks.reset();
    rebuildBlocks();
}

void ProseMirrorComposer::changed() { rebuildBlocks(); }

void ProseMirrorComposer::rebuildBlocks() {
    const QString document = shownDocument();
    if (!host() || m_renderedBlocks == document) return;
    m_renderedBlocks = document;
    while (!children().empty()) remove(*children().back());

    auto addText = [](HostElement& parent, const char* role, const QString& text, qsizetype start) {
        if (text.isEmpty()) return;
        parent.add<ProseMirrorBlock>(role, AXRange{start, text.size()}).set(QString::fromLatin1(ax::value), text);
    };
    QStringList lines = document.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast(); // the document's closing line feed
    ProseMirrorBlock* list = nullptr;
    qsizetype start = 0;
    for (const QString& line : lines) {
        const AXRange span{start, line.size()};
        if (const qsizetype marker = listMarkerLength(line)) {
            if (!list) list = &add<ProseMirrorBlock>("AXList", span);
            list->setSpan(AXRange{list->span().location, span.end() - list->span().location});
            auto& item = list->add<ProseMirrorBlock>(ax::roleGroup, span);
            addText(item, "AXListMarker", line.left(marker), start);
            addText(item, ax::roleStaticText, line.mid(marker), start + marker);
        } else {
            list = nullptr;
            auto& paragraph = add<ProseMirrorBlock>(ax::roleGroup, span);
            addText(paragraph, ax::roleStaticText, line, start);
        }
        start += line.size() + 1;
    }
}

AXResult<AXValue> ProseMirrorComposer::parameterizedAttribute(const QString& name, const AXValue& parameter) const {
    using R = AXResult<AXValue>;
    if (name == ax::textMarkerRangeForUIElement) {
        const auto element = parameter.toElement();
        if (element && element->token() == token()) return R{AXError::success, markerRange({0, markerLimit()})};
        if (const auto* block = element ? findBlock(*this, element->token()) : nullptr) {
            return R{AXError::success, markerRange(block->span())};
        }
        return R::failure(AXError::illegalArgument);
    }
    const bool placeholderShown = model().text().isEmpty() && markerLimit() > 0;
    if (placeholderShown && (name == ax::stringForTextMarkerRange || name == ax::attributedStringForTextMarkerRange)) {
        const auto* markers = parameter.get<AXTextMarkerRange>();
        const auto range = markers ? rangeOf(*markers) : std::nullopt;
        if (!range) return R::failure(AXError::illegalArgument);
        const QString text = shownDocument().mid(range->location, range->length);
        if (name == ax::stringForTextMarkerRange) return R{AXError::success, text};
        AXAttributedString attributed{text, {}};
        if (!text.isEmpty()) attributed.runs.push_back({AXRange{0, text.size()}, runAttributes(TextStyle{})});
        return R{AXError::success, attributed};
    }
    return ChatComposer::parameterizedAttribute(name, parameter);
}

QString ProseMirrorComposer::placeholderDocument() const {
    const auto bundle = host() ? host()->bundleIdentifier() : std::nullopt;
    if (bundle == HostSpec::claude().bundleIdentifier) return QStringLiteral("Describe a task or ask a question\n");
    if (bundle == HostSpec::cursor().bundleIdentifier) return QStringLiteral("Plan, Build, / for skills, @ for context\n");
    return {};
}

AXResult<AXValue> ProseMirrorComposer::attribute(const QString& name) const {
    if (name == ax::value && text().isEmpty()) {
        if (const auto shown = placeholderDocument(); !shown.isEmpty()) return {AXError::success, shown};
    }
    return ChatComposer::attribute(name);
}

void ProseMirrorComposer::paste(bool matchStyle) {
    auto lock = lockDesktop();
    auto& pasteboard = desktop().pasteboard();
    const auto plain = plainFlavour(pasteboard);
    if (plain && plain->toUtf8().size() >= attachmentThreshold) {
        addAttachment(*plain);
        return;
    }
    if (matchStyle && plain) {
        applyEdit(model().selection(), *plain);
        return;
    }
    if (const auto markup = pasteboard.data(QString::fromLatin1(pasteboardType::html))) {
        const auto source = QString::fromUtf8(*markup);
        auto text = plainTextFromHtml(source);
        static const QRegularExpression slice(QStringLiteral("data-pm-slice=\"(\\d+) (\\d+)"));
        const auto match = slice.match(source);
        const bool open = match.hasMatch() && match.captured(1).toInt() > 0 && match.captured(2).toInt() > 0;
        const auto range = model().selection();
        if (!open && !matchStyle) {
            // A closed slice arrives as paragraphs of its own.
            const auto& current = model().text();
            if (range.location > 0 && current.at(range.location - 1) != QLatin1Char('\n')) text.prepend(QLatin1Char('\n'));
            if (range.end() < current.size() && current.at(range.end()) != QLatin1Char('\n')) text.append(QLatin1Char('\n'));
        }
        applyEdit(range, text);
        return;
    }
    if (plain) applyEdit(model().selection(), *plain);
}

PasteboardItem ProseMirrorComposer::copyItem(const AXRange& range) const {
    // The slice marker rides on the first paragraph, as ProseMirror writes it.
    QString html = QStringLiteral("<meta charset=\"utf-8\">");
    QString opening = QStringLiteral("<p data-pm-slice=\"1 1 []\">");
    for (const auto& line : model().substring(range).split(QLatin1Char('\n'))) {
        html += opening + line.toHtmlEscaped() + QStringLiteral("</p>");
        opening = QStringLiteral("<p>");
    }
    PasteboardItem item;
    item.setData(pasteboardType::html, html.toUtf8());
    item.setData(pasteboardType::string, model().substring(range).toUtf8());
    return item;
}

} // namespace vesk::platform::sim
