#include "VeskKit/Dictation/DictationJoinRewrite.h"

#include "Platform/Cancellation.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Paste/KeyboardTyper.h"

#include <algorithm>

namespace vesk {

namespace {

bool startsWithJoinPunctuation(const QString& text) {
    return !text.isEmpty() && (text.front() == u',' || text.front() == u';' || text.front() == u':');
}

bool caretPreceded(const QString& directive, const std::optional<PrePasteSnapshot>& snapshot) {
    if (!snapshot || !snapshot->fullValueBefore || snapshot->selectedRangeBefore) return false;
    if (!snapshot->caretRangeBefore || snapshot->caretRangeBefore->length != 0) return false;
    const QString& value = *snapshot->fullValueBefore;
    const std::int64_t caret = std::clamp<std::int64_t>(snapshot->caretRangeBefore->location, 0, value.size());
    const std::int64_t n = directive.size();
    if (n < 1 || n > caret) return false;
    return QStringView(value).mid(caret - n, n) == directive;
}

QString trailingBlanks(const QString& text) {
    qsizetype start = text.size();
    while (start > 0 && (text.at(start - 1) == u' ' || text.at(start - 1) == u'\t')) --start;
    return text.mid(start);
}

// `sleep` lives in the caller's frame for the whole await.
QCoro::Task<bool> sleepCompletes(const DictationJoinRewriteExecutor::Sleep& sleep, Duration delay) {
    try {
        auto wait = sleep(delay);
        co_await std::move(wait);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

} // namespace

DictationJoinRewrite DictationJoinRewritePlanner::plan(const std::optional<QString>& directive,
                                                       const QString& semanticText,
                                                       const std::optional<PrePasteSnapshot>& snapshot) {
    if (!directive || directive->isEmpty() || !startsWithJoinPunctuation(semanticText)) return {semanticText, 0};
    // A directive that cannot be proven at the caret never deletes anything.
    if (!caretPreceded(*directive, snapshot)) return {standaloneFallback(semanticText), 0};
    // One Delete removes one character, however many UTF-16 units it takes.
    return {semanticText + trailingBlanks(*directive), static_cast<int>(graphemeCount(*directive))};
}

QString DictationJoinRewritePlanner::standaloneFallback(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() &&
           (text.at(start) == u',' || text.at(start) == u';' || text.at(start) == u':' || text.at(start) == u' ')) {
        ++start;
    }
    if (start == text.size()) return text;
    // The first character may be a surrogate pair.
    const qsizetype firstLength = text.at(start).isHighSurrogate() && start + 1 < text.size() ? 2 : 1;
    return text.mid(start, firstLength).toUpper() + text.mid(start + firstLength);
}

QCoro::Task<bool> DictationJoinRewriteExecutor::deleteBeforeCaret(int count, std::function<bool()> isTargetFrontmost,
                                                                  PrepareBackspacePost prepareBackspacePost,
                                                                  Sleep sleep, Validation validateBeforeDelete,
                                                                  CancellationToken cancellation) {
    if (count <= 0) co_return true;
    const auto guardHolds = [&]() -> bool {
        if (cancellation.isCancelled() || !isTargetFrontmost()) return false;
        if (validateBeforeDelete) {
            try {
                validateBeforeDelete();
            } catch (...) {
                return false;
            }
        }
        return !cancellation.isCancelled() && isTargetFrontmost();
    };
    for (int press = 0; press < count; ++press) {
        if (!guardHolds()) co_return false;
        PostKey post;
        try {
            post = prepareBackspacePost();
        } catch (...) {
            co_return false;
        }
        if (!guardHolds()) co_return false;
        try {
            post();
        } catch (...) {
            co_return false;
        }
        if (!guardHolds()) co_return false;
        auto gap = sleepCompletes(sleep, std::chrono::milliseconds(20));
        if (!co_await std::move(gap)) co_return false;
        if (!guardHolds()) co_return false;
    }
    auto settle = sleepCompletes(sleep, std::chrono::milliseconds(40));
    if (!co_await std::move(settle)) co_return false;
    co_return guardHolds();
}

QCoro::Task<bool> DictationJoinRewriteExecutor::deleteBeforeCaret(int count, QString targetBundleID,
                                                                  platform::Workspace& workspace,
                                                                  KeyboardTyper& typer, Clock& clock,
                                                                  Validation validateBeforeDelete,
                                                                  CancellationToken cancellation) {
    auto frontmost = [&workspace, targetBundleID] {
        const auto front = workspace.frontmostApplication();
        return front && front->bundleIdentifier && *front->bundleIdentifier == targetBundleID;
    };
    auto prepare = [&typer] {
        return PostKey(typer.prepareKeyPost(platform::keyCode::deleteBackward, platform::EventTapLocation::session));
    };
    auto sleep = [&clock, cancellation](Duration delay) { return clock.sleep(delay, cancellation); };
    auto run = deleteBeforeCaret(count, std::move(frontmost), std::move(prepare), std::move(sleep),
                                 std::move(validateBeforeDelete), cancellation);
    const bool completed = co_await std::move(run);
    co_return completed;
}

} // namespace vesk
