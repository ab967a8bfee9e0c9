#include "VeskKit/Paste/AttributedToDelta.h"

namespace vesk::AttributedToDelta {

QuillAttributes inlineAttributes(const platform::TextAttributes& attributes) {
    QuillAttributes result;
    if (attributes.bold) result.insert_or_assign(QStringLiteral("bold"), QuillAttributeValue::boolean(true));
    if (attributes.italic) result.insert_or_assign(QStringLiteral("italic"), QuillAttributeValue::boolean(true));
    // Present at all, whatever style it names.
    if (attributes.strikethroughStyle) {
        result.insert_or_assign(QStringLiteral("strike"), QuillAttributeValue::boolean(true));
    }
    if (attributes.link) result.insert_or_assign(QStringLiteral("link"), QuillAttributeValue::string(*attributes.link));
    return result;
}

QuillDelta delta(const platform::AttributedText& text) {
    QuillDelta document;
    for (const auto& run : text.runs()) {
        if (run.text.isEmpty()) continue;
        QuillAttributes attributes = inlineAttributes(run.attributes);
        if (!document.ops.empty() && document.ops.back().attributes == attributes) {
            document.ops.back().insert += run.text;
        } else {
            document.ops.push_back({run.text, std::move(attributes)});
        }
    }
    return document;
}

} // namespace vesk::AttributedToDelta
