#pragma once

#include "Orb/Models/FlowModels.h"

#include <optional>
#include <vector>

namespace vesk::app {

class FlowStore;

// The value behind the orb's transcript box: the take's stage and lines, its
// source texts, the playback frame shown, the review frames of an edit and
// the short history of finished takes. No timers, no observers: the flow
// engine owns one and changes it in place.
struct TranscriptModel {
    static constexpr int historyLimit = 24;
    static constexpr double morphMs = 500;

    TxStage stage = TxStage::idle;
    std::vector<TxLine> lines;
    std::optional<double> dotsStartedAt;
    bool awaitingSpeech = false;
    std::optional<QString> notice;
    std::optional<QString> banner;
    std::optional<DiffMorph> morph;
    TakeSource source;
    int step = 0;
    int frame = 2; // 0 raw, 1 diff, 2 final, 3 refined
    std::optional<QStringList> refineLines;
    bool browsing = false;
    int historyAt = 0;
    std::vector<TxSnapshot> history; // oldest first
    std::vector<TxSnapshot> recallFrames;
    std::optional<std::vector<TxSnapshot>> baseFrames; // before the edit, then one per result
    std::optional<TxSnapshot> basePending;
    std::optional<TxSnapshot> prev;

    TranscriptModel();

    TxSnapshot snapshot() const;
    void restore(const TxSnapshot& snapshot);
    void showFrame(int k);
    void stepShow(int k);
    void settleDoneFrame();
    int maxFrame() const { return refineLines ? 3 : 2; }

    void applyFreshResult(const QStringList& lines);
    void captureBasePending();
    void applyEditResult(const QStringList& lines);
    void snapshotPrev();
    bool restorePrev();

    void startMorph(double at, const std::vector<TxTokenRow>& rows);
    void tickMorph(double now);
    void stopMorph() { morph.reset(); }

    QString plainText() const;
    QString finalText() const;
    std::vector<TxLine> currentPlainFinal() const;
    QString editorSeed() const;
    bool editableContent() const;
    void presentHeyVeskMessage(const QString& text);
    void restoreManualCopyFinal(const QString& text);

    // History and recall.
    void recordHistory(const QString& text, FlowStore& store);
    void snapHistory(FlowStore& store);
    std::optional<QString> latestHistoryText() const;
    void recallLast();
    void loadSession(const QStringList& texts);
    void historyStep(int delta);
    int recallFrameCount() const { return static_cast<int>(recallFrames.size()); }

    // The stored form of lines: a compact JSON array with sorted keys, "[]"
    // when it cannot be encoded.
    static QString encodeLines(const std::vector<TxLine>& lines);
    // Nothing unless the payload is an array of objects with role and text.
    static std::optional<std::vector<TxLine>> decodeLines(const QString& payload);
    // The text of a stored payload without deletions, trimmed; nothing when
    // it cannot be read or is blank.
    static std::optional<QString> payloadPlainText(const QString& payload);
    static QString plainTextOf(const TxLine& line);

    bool operator==(const TranscriptModel&) const = default;
};

} // namespace vesk::app
