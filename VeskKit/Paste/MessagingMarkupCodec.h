#pragma once

#include "VeskKit/Selection/HostFieldSignature.h"

#include <QString>

#include <optional>

namespace vesk {

// Lightweight markup of messaging composers, read back as canonical
// Markdown; and the wrapper an authored fragment sheds when it replaces text
// already inside a WhatsApp marker pair.
namespace MessagingMarkupCodec {

enum class Dialect { whatsApp, discord };

// WhatsApp "*b*", "~s~" and "_i_" become "**b**", "~~s~~" and "_i_"; runs of
// two or more markers are escaped; code spans and fenced stretches stay as
// they are. Discord text only gets its line breaks normalized.
QString canonicalMarkdown(const QString& text, Dialect dialect);

// The fragment without its wrapper when the replaced range already sits
// inside the matching WhatsApp pair on one line; otherwise unchanged.
QString authoredFragmentInheritingWhatsAppMarkup(const QString& fragment,
                                                 const std::optional<QString>& fullValueBefore,
                                                 const std::optional<TextRange>& replacementRange);

} // namespace MessagingMarkupCodec

} // namespace vesk
