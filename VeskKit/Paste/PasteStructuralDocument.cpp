#include "VeskKit/Paste/PasteStructuralDocument.h"

#include "VeskKit/Paste/QuillDelta.h"

#include "VeskKit/Paste/PasteStructuralSources.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace vesk {

namespace {

using Kind = PasteStructuralBlockKind;
using Op = PasteStructuralDocument::DeltaOp;
using Value = PasteStructuralDocument::DeltaAttributeValue;

constexpr detail::RawTable<Kind, 6> kKinds{{
    {Kind::paragraph, "paragraph"},
    {Kind::bullet, "bullet"},
    {Kind::ordered, "ordered"},
    {Kind::blockquote, "blockquote"},
    {Kind::codeBlock, "code_block"},
    {Kind::heading, "heading"},
}};

const QSet<QString>& inlineFormattingKeys() {
    static const QSet<QString> keys{"bold", "italic", "strike", "underline", "code", "link"};
    return keys;
}

template <typename T>
const T* attribute(const std::map<QString, Value>& attributes, const char* key) {
    const auto found = attributes.find(QLatin1String(key));
    return found == attributes.end() ? nullptr : std::get_if<T>(&found->second);
}

PasteStructuralBlock closeLine(const std::map<QString, Value>& attributes, const QString& text) {
    if (attributes.empty()) return PasteStructuralBlock(Kind::paragraph, 0, text, std::nullopt);
    Kind kind = Kind::paragraph;
    const bool* quote = attribute<bool>(attributes, "blockquote");
    const bool* code = attribute<bool>(attributes, "code-block");
    if (const QString* list = attribute<QString>(attributes, "list"))
        kind = *list == QLatin1String("ordered") ? Kind::ordered : Kind::bullet;
    else if (quote && *quote)
        kind = Kind::blockquote;
    else if (code && *code)
        kind = Kind::codeBlock;
    else if (attributes.contains(QStringLiteral("header")))
        kind = Kind::heading;
    const std::int64_t* indent = attribute<std::int64_t>(attributes, "indent");
    const std::int64_t* number = attribute<std::int64_t>(attributes, "vesk-list-number");
    return PasteStructuralBlock(kind, indent ? *indent : 0, text,
                                number ? std::optional<std::int64_t>(*number) : std::nullopt);
}

// MARK: Delta JSON

// The delta JSON of the "slack/texty" flavour: {"ops": [{"insert": text,
// "attributes": {...}}]}. Anything else (a retain, an embed, a fractional
// number, null) makes the whole document unreadable.
std::optional<std::vector<Op>> decodeDeltaJSON(const QString& json) {
    nlohmann::json root;
    try {
        root = decodeJson(json.toUtf8());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    const auto ops = root.find("ops");
    if (ops == root.end() || !ops->is_array()) return std::nullopt;
    std::vector<Op> out;
    for (const auto& element : *ops) {
        if (!element.is_object()) return std::nullopt;
        const auto insert = element.find("insert");
        if (insert == element.end() || !insert->is_string()) return std::nullopt;
        Op op{QString::fromStdString(insert->get<std::string>()), {}};
        const auto attributes = element.find("attributes");
        if (attributes != element.end() && !attributes->is_null()) {
            if (!attributes->is_object()) return std::nullopt;
            for (const auto& [key, value] : attributes->items()) {
                const QString name = QString::fromStdString(key);
                if (value.is_boolean())
                    op.attributes[name] = value.get<bool>();
                else if (value.is_number_integer() && !value.is_number_unsigned())
                    op.attributes[name] = value.get<std::int64_t>();
                else if (value.is_number_unsigned() &&
                         value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    op.attributes[name] = std::int64_t(value.get<std::uint64_t>());
                else if (value.is_string())
                    op.attributes[name] = QString::fromStdString(value.get<std::string>());
                else
                    return std::nullopt;
            }
        }
        out.push_back(std::move(op));
    }
    return out;
}

} // namespace

QString rawValue(PasteStructuralBlockKind kind) { return detail::rawOf(kKinds, kind); }

template <>
std::optional<PasteStructuralBlockKind> fromRaw<PasteStructuralBlockKind>(QStringView raw) {
    return detail::parseRaw(kKinds, raw);
}

PasteStructuralBlock::PasteStructuralBlock(PasteStructuralBlockKind kind, std::int64_t indent, QString text,
                                           std::optional<std::int64_t> ordinal)
    : kind(kind), indent(std::max<std::int64_t>(0, indent)), text(std::move(text)), ordinal(ordinal) {}

nlohmann::json PasteStructuralBlock::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["kind"] = rawValue(kind);
    json["indent"] = indent;
    json["text"] = text;
    setIfPresent(json, "ordinal", ordinal);
    return json;
}

PasteStructuralBlock PasteStructuralBlock::fromJson(const nlohmann::json& json) {
    PasteStructuralBlock block;
    block.kind = decodeRaw<PasteStructuralBlockKind>(requireValue(json, "kind"), "kind");
    block.indent = requireInt64(json, "indent");
    block.text = requireString(json, "text");
    block.ordinal = optionalInt64(json, "ordinal");
    return block;
}

nlohmann::json PasteStructuralDocument::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& block : blocks) list.push_back(block.toJson());
    return {{"blocks", std::move(list)}, {"hasInlineFormatting", hasInlineFormatting}};
}

PasteStructuralDocument PasteStructuralDocument::fromJson(const nlohmann::json& json) {
    PasteStructuralDocument document;
    for (const auto& element : requireArray(json, "blocks")) document.blocks.push_back(PasteStructuralBlock::fromJson(element));
    document.hasInlineFormatting = optionalBool(json, "hasInlineFormatting").value_or(false);
    return document;
}

std::optional<PasteStructuralDocument> PasteStructuralDocument::from(const QuillDelta& delta) {
    std::vector<DeltaOp> ops;
    ops.reserve(delta.ops.size());
    for (const QuillOp& op : delta.ops) {
        DeltaOp converted{op.insert, {}};
        for (const auto& [key, value] : op.attributes) {
            if (const auto text = value.stringValue()) converted.attributes.emplace(key, *text);
            else if (const auto number = value.intValue()) converted.attributes.emplace(key, *number);
            else if (const auto flag = value.boolValue()) converted.attributes.emplace(key, *flag);
        }
        ops.push_back(std::move(converted));
    }
    return from(ops);
}

std::optional<PasteStructuralDocument> PasteStructuralDocument::from(const std::vector<DeltaOp>& delta) {
    PasteStructuralDocument document;
    QString pending;
    for (const auto& op : delta) {
        const bool hasText = std::any_of(op.insert.begin(), op.insert.end(), [](QChar c) {
            return c != QLatin1Char('\n') && c != QLatin1Char('\r');
        });
        if (hasText && !document.hasInlineFormatting) {
            for (const auto& [key, value] : op.attributes)
                if (inlineFormattingKeys().contains(key)) document.hasInlineFormatting = true;
        }
        // A carriage return is dropped, so "\r\n" ends a line like "\n".
        for (const QChar c : op.insert) {
            if (c == QLatin1Char('\r')) continue;
            if (c == QLatin1Char('\n')) {
                document.blocks.push_back(closeLine(op.attributes, pending));
                pending.clear();
                continue;
            }
            pending.append(c);
        }
    }
    if (!pending.isEmpty()) document.blocks.push_back(PasteStructuralBlock(Kind::paragraph, 0, pending, std::nullopt));
    while (!document.blocks.empty()) {
        const auto& last = document.blocks.back();
        if (last.kind != Kind::paragraph || last.indent != 0 || !last.text.isEmpty() || last.ordinal) break;
        document.blocks.pop_back();
    }
    if (document.blocks.empty()) return std::nullopt;
    return document;
}

std::optional<PasteStructuralDocument> PasteStructuralDocument::slackTexty(const QString& json) {
    const auto ops = decodeDeltaJSON(json);
    if (!ops) return std::nullopt;
    return from(*ops);
}

std::optional<PasteStructuralDocument> PasteStructuralDocument::canonicalMarkdown(const QString& markdown) {
    return from(structural::markdownOps(markdown));
}

} // namespace vesk
