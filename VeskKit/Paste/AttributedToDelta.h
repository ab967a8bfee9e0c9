#pragma once

#include "Platform/AttributedText.h"
#include "VeskKit/Paste/QuillDelta.h"

namespace vesk {

// Attributed text read from a host (its RTF or HTML) as a Delta of inline
// formatting only: bold, italic, strike and link. Line breaks stay inside
// the inserts; there are no block attributes.
namespace AttributedToDelta {

QuillDelta delta(const platform::AttributedText& text);
QuillAttributes inlineAttributes(const platform::TextAttributes& attributes);

} // namespace AttributedToDelta

} // namespace vesk
