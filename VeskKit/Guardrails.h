#pragma once

#include <QString>
#include <QStringView>

namespace vesk {

// The size and count limits of the system. Characters are user-perceived
// characters (grapheme clusters) unless a limit says otherwise.
struct Guardrails {
    static constexpr int maxEditorChars = 100000;
    static constexpr int maxTakeChars = 100000;
    static constexpr int maxSegmentChars = 8000;
    static constexpr int maxClipEntryChars = 100000;
    static constexpr int clipTotalBytes = 2000000;
    static constexpr int maxSearchQueryChars = 512;
    static constexpr int wsEventBufferCap = 512;
    static constexpr int maxLoadedHistoryRows = 1000;
    static constexpr int maxLoadedMemoryRows = 1000;
    static constexpr int searchCandidateCap = 2000;
    static constexpr int maxHistorySearchTerms = 16;
    static constexpr int maxTakeTraceGenerations = 256;
    static constexpr int maxLateFinalTakeIDs = 64;
    static constexpr int iconCacheCountLimit = 128;
    static constexpr double leaderboardRefreshInterval = 60.0; // seconds
    static constexpr int holdWatchdogMaxMs = 60000;

    // The text itself when it has at most `limit` characters, else its first
    // `limit` characters; a character is never split. `limit` must not be
    // negative.
    static QString clampChars(QStringView text, qsizetype limit);
    // Whether an edit replacing `removing` of `current` with `inserting` may
    // proceed: the result fits maxEditorChars, or the edit does not lengthen
    // the text (so an over-long text can always be shortened).
    static bool editorLengthAllowed(qint64 current, qint64 removing, qint64 inserting);
};

} // namespace vesk
