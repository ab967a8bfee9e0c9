#pragma once

#include "VeskKit/Paste/QuillDelta.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace vesk {

// The Claude composer keeps inline marks as Markdown inside its text; this
// writes Delta runs in that inline source form.
namespace ClaudeComposerInlineSource {

struct Projection {
    QStringList escapedSegments;  // one per op, before marks are added
    QString inlineSource;
};

Projection project(const std::vector<QuillOp>& ops, bool conservativeEscapes);
// `text` wrapped in "**", then "*", then "~~" for bold, italic and strike.
QString marks(const QString& text, const QuillAttributes& attributes);
// Only bold, italic and strike, and writing them without escapes parses back
// to the same runs.
bool literalSourceIsLossless(const std::vector<QuillOp>& ops);
// One op with code, link, bold, italic and strike marks.
QString claudeComposerInlineSource(const QuillOp& op);

} // namespace ClaudeComposerInlineSource

} // namespace vesk
