#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"
#include "VeskKit/Paste/PrePasteSnapshot.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace vesk {

class KeyboardTyper;

// What to write at the caret, after deleting `backspaceCount` characters
// before it.
struct DictationJoinRewrite {
    QString effectiveText{};
    int backspaceCount = 0;
    bool operator==(const DictationJoinRewrite&) const = default;
};

// Joins a dictation that begins with "," ";" or ":" directly to the text
// before the caret, replacing the service's replace-before text only when
// the caret is proven to follow it; otherwise the dictation becomes a
// standalone sentence. Pure.
namespace DictationJoinRewritePlanner {
DictationJoinRewrite plan(const std::optional<QString>& directive, const QString& semanticText,
                          const std::optional<PrePasteSnapshot>& snapshot);
QString standaloneFallback(const QString& text);
} // namespace DictationJoinRewritePlanner

// Deletes characters before the caret with Delete presses 20 ms apart while
// proving, around every step, that the target is still frontmost. Every
// failure is false; characters already deleted stay deleted.
namespace DictationJoinRewriteExecutor {
using Validation = std::function<void()>;
using PostKey = std::function<void()>;
using PrepareBackspacePost = std::function<PostKey()>;
using Sleep = std::function<QCoro::Task<void>(Duration)>;

QCoro::Task<bool> deleteBeforeCaret(int count, std::function<bool()> isTargetFrontmost,
                                    PrepareBackspacePost prepareBackspacePost, Sleep sleep,
                                    Validation validateBeforeDelete, CancellationToken cancellation = {});
// Over the platform: the workspace's front application and Delete presses
// prepared by `typer` at the session tap, sleeping on `clock`.
QCoro::Task<bool> deleteBeforeCaret(int count, QString targetBundleID, platform::Workspace& workspace,
                                    KeyboardTyper& typer, Clock& clock, Validation validateBeforeDelete,
                                    CancellationToken cancellation = {});
} // namespace DictationJoinRewriteExecutor

} // namespace vesk
