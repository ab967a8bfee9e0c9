#pragma once

#include "VeskKit/Models/Capture.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vesk {

// One version of a take's text: the transcript, the processed text or the
// n-th edit. Derived on demand, never stored.
struct CaptureTextState {
    struct Kind {
        enum class Case { edited, transcribed, processed };
        Case kind = Case::transcribed;
        int edit = 0; // the edit number (from 1) of `edited`

        static Kind edited(int n) { return {Case::edited, n}; }
        static Kind transcribed() { return {Case::transcribed, 0}; }
        static Kind processed() { return {Case::processed, 0}; }
        bool operator==(const Kind&) const = default;
    };

    Kind kind;
    QString text;
    int index = 0;
    std::optional<EditorSource> source;
    std::optional<QDateTime> editedAt;

    int id() const { return index; }
    bool isEdit() const { return kind.kind == Kind::Case::edited; }
    QString label() const;
    bool operator==(const CaptureTextState&) const = default;
};

namespace CaptureTextStates {

struct RevisionInput {
    QString previousText;
    QString newText;
    EditorSource source = EditorSource::manual;
    QDateTime createdAt;
};

// Numbers the revisions in the order given (no sorting).
std::vector<CaptureTextState> states(const QString& rawText, const QString& formattedText,
                                     const std::vector<RevisionInput>& revisions);

} // namespace CaptureTextStates

} // namespace vesk
