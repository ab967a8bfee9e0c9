#include "VeskKit/Paste/SlackNativeTextyProjection.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/CanonicalMarkdownProjector.h"
#include "VeskKit/Paste/ChromiumWebCustomData.h"
#include "VeskKit/Paste/SlackTextyAXListDialect.h"
#include "VeskKit/Paste/TextCharacters.h"
#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <QRegularExpression>

#include <set>

namespace vesk {

namespace {

bool isShortcode(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\A:[A-Za-z0-9_+\\-]+:\\z"));
    return pattern.match(text).hasMatch();
}

bool keysWithin(const nlohmann::json& object, const std::set<std::string>& allowed) {
    for (const auto& [key, value] : object.items()) {
        if (!allowed.contains(key)) return false;
    }
    return true;
}

bool keysExactly(const nlohmann::json& object, const std::set<std::string>& keys) {
    return object.is_object() && object.size() == keys.size() && keysWithin(object, keys);
}

// The op read as the Delta reader reads every op.
std::optional<QuillOp> readOp(const nlohmann::json& op) {
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped["ops"] = nlohmann::json::array({op});
    const auto document = QuillDelta::decode(QString::fromUtf8(encodeJson(wrapped)));
    if (!document || document->ops.size() != 1) return std::nullopt;
    return document->ops.front();
}

// Prefixes compared by whole characters.
bool dropPrefix(QString& remaining, const QString& prefix) {
    if (!remaining.startsWith(prefix)) return false;
    if (prefix.size() < remaining.size() && graphemePrefix(remaining, graphemeCount(prefix)) != prefix) return false;
    remaining.remove(0, prefix.size());
    return true;
}

} // namespace

const QHash<QString, QString>& SlackNativeTextyProjection::unicodeByAlias() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> map;
        for (const QString& line : QString::fromUtf8(shortcodeTable()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() != 2) continue;
            QString emoji;
            for (const QString& part : fields[0].split(u'-')) {
                bool ok = false;
                const uint scalar = part.toUInt(&ok, 16);
                if (!ok || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) continue;
                const char32_t c = scalar;
                emoji += QString::fromUcs4(&c, 1);
            }
            if (graphemeCount(emoji) == 1) map.insert(fields[1], emoji);
        }
        return map;
    }();
    return table;
}

std::optional<SlackNativeTextyProjection> SlackNativeTextyProjection::decode(const QString& json) {
    const QByteArray bytes = json.toUtf8();
    if (bytes.size() > maxJSONBytes) return std::nullopt;
    nlohmann::json root;
    try {
        root = decodeJson(bytes);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!keysExactly(root, {"ops"})) return std::nullopt;
    const auto& ops = root["ops"];
    if (!ops.is_array() || ops.empty() || qsizetype(ops.size()) > maxOps) return std::nullopt;
    SlackNativeTextyProjection projection;
    for (const auto& op : ops) {
        if (!op.is_object() || !keysWithin(op, {"insert", "attributes"})) return std::nullopt;
        const auto insert = op.find("insert");
        if (insert == op.end()) return std::nullopt;
        if (insert->is_string()) {
            if (QString::fromStdString(insert->get<std::string>()).contains(QChar(0xFFFC))) return std::nullopt;
            const auto read = readOp(op);
            if (!read) return std::nullopt;
            projection.semantic.ops.push_back(*read);
            projection.selectedAX.ops.push_back(*read);
            projection.fullAX.ops.push_back(*read);
            continue;
        }
        if (!keysExactly(*insert, {"slackemoji"})) return std::nullopt;
        const auto& emoji = (*insert)["slackemoji"];
        if (!keysExactly(emoji, {"text"}) || !emoji["text"].is_string()) return std::nullopt;
        const std::string& raw = emoji["text"].get_ref<const std::string&>();
        const QString alias = QString::fromStdString(raw);
        if (qsizetype(raw.size()) > maxShortcodeBytes || !isShortcode(alias)) return std::nullopt;
        if (projection.emojiAliases.size() >= maxEmoji) return std::nullopt;
        nlohmann::json textOp = op;
        textOp["insert"] = raw;
        const auto read = readOp(textOp);
        if (!read) return std::nullopt;
        projection.emojiAliases.append(alias);
        projection.semantic.ops.push_back(QuillOp{alias, read->attributes});
        projection.selectedAX.ops.push_back(QuillOp{QString(QChar(0xFFFC)), read->attributes});
        projection.fullAX.ops.push_back(QuillOp{QStringLiteral("\n\n"), read->attributes});
    }
    if (projection.emojiAliases.isEmpty()) return std::nullopt;
    return projection;
}

std::optional<SlackNativeTextyProjection> SlackNativeTextyProjection::decode(
    const std::vector<AppSpecificPasteboardPayload>& payloads) {
    for (const auto& payload : payloads) {
        if (payload.type != QLatin1String(ChromiumWebCustomData::pasteboardType)) continue;
        const auto entries = ChromiumWebCustomData::decode(payload.data);
        if (!entries) continue;
        const auto texty = entries->find(QStringLiteral("slack/texty"));
        if (texty == entries->end()) continue;
        if (auto projection = decode(texty->second)) return projection;
    }
    return std::nullopt;
}

bool SlackNativeTextyProjection::provesWholeSelection(const QString& copiedText, const QString& fullValue,
                                                      const QString& selectedText, const TextRange& range) const {
    using CanonicalMarkdownProjector::deltaMatchesVisibleText;
    using CanonicalMarkdownProjector::kSlackBundleID;
    if (range.location != 0 || range.length < 1 || range.length != selectedText.size()) return false;
    if (selectedText.count(QChar(0xFFFC)) != emojiAliases.size()) return false;
    const QString plain = semantic.plainText();
    if (!canonicallyEquivalent(copiedText, plain) && !canonicallyEquivalent(copiedText + u'\n', plain) &&
        !canonicallyEquivalent(copiedText, plain + u'\n')) {
        return false;
    }
    if (!deltaMatchesVisibleText(selectedAX, selectedText, kSlackBundleID, false)) {
        if (!selectedText.contains(QChar(0xFFFC))) return false;
        const QString expanded = QString(selectedText).replace(QChar(0xFFFC), QStringLiteral("\n\n"));
        if (expanded != fullValue && expanded != SelectionSnapshotter::slackFlattenedAXWholeFieldSelection(fullValue)) {
            return false;
        }
    }
    return deltaMatchesVisibleText(fullAX, fullValue, kSlackBundleID, false);
}

bool SlackNativeTextyProjection::provesLiteralDictation(const QString& text) const {
    if (text.isEmpty() || text.size() > maxDictationLength) return false;
    QString remaining = text;
    for (std::size_t k = 0; k < semantic.ops.size(); ++k) {
        const QuillOp& op = semantic.ops[k];
        if (!op.attributes.empty()) return false;
        if (selectedAX.ops[k].insert == QString(QChar(0xFFFC))) {
            if (dropPrefix(remaining, op.insert)) continue;
            const auto emoji = unicodeByAlias().constFind(op.insert);
            if (emoji == unicodeByAlias().constEnd() || !dropPrefix(remaining, *emoji)) return false;
            continue;
        }
        if (!dropPrefix(remaining, op.insert)) return false;
    }
    return remaining.isEmpty();
}

bool SlackNativeTextyProjection::mayContainNativeEmoji(const QString& text) {
    for (const char32_t scalar : text.toUcs4()) {
        if (hasEmojiPresentation(scalar) || scalar == 0x20E3 || scalar == 0xFE0F) return true;
    }
    static const QRegularExpression shortcode(QStringLiteral(":[A-Za-z0-9_+\\-]+:"));
    return shortcode.match(text).hasMatch();
}

} // namespace vesk
