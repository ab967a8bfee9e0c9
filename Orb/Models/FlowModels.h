#pragma once

#include "Orb/Core/ZeebMarkEngine.h"
#include "VeskKit/Core/RawValue.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace vesk::app {

// The overlay's phase. The edit phases belong to a voice edit of existing
// text, the act phases to the take the act shortcut starts.
enum class FlowPhase { rest, idle, listening, processing, done, editListen, editProcess, editDone, actListen, actProcess, actConfirm };

QString rawValue(FlowPhase phase);

namespace flowPhase {
const std::array<FlowPhase, 11>& allCases();
bool isActive(FlowPhase phase);
// A take is in flight.
bool isRecording(FlowPhase phase);
// What the brand mark shows in the phase, before any cue override.
ZeebMarkState markState(FlowPhase phase);
} // namespace flowPhase

// What the pointer is over.
enum class HoverTarget { orb, satEdit, satCancel, satSettings, satExpand, pane, hint, box, dragHandle, field, menu };

QString rawValue(HoverTarget target);

namespace hoverTarget {
const std::array<HoverTarget, 11>& allCases();
// The elements around the orb, not the orb, the box or the drag handle.
bool isCompanion(HoverTarget target);
} // namespace hoverTarget

enum class HintAccent { idle, listen, edit };
enum class HintSeverity { info, warning, error, status };

struct HintContent {
    QString text;
    bool showsKey = false; // the hotkey's key label is shown beside the text
    HintAccent accent = HintAccent::idle;
    HintSeverity severity = HintSeverity::info;

    HintContent(QString text, bool key, HintAccent accent, HintSeverity severity)
        : text(std::move(text)), showsKey(key), accent(accent), severity(severity) {}
    bool operator==(const HintContent&) const = default;
};

enum class TxStage { idle, listen, wave, done, editPlain, editWave, typed, pasted };

QString rawValue(TxStage stage);

enum class TxTokenKind { same, del, ins, final_ };

QString rawValue(TxTokenKind kind);

struct TxToken {
    TxTokenKind kind = TxTokenKind::same;
    QString text;

    TxToken(TxTokenKind kind, QString text) : kind(kind), text(std::move(text)) {}
    bool operator==(const TxToken&) const = default;
};

using TxTokenRow = std::vector<TxToken>;

// A line's role; `Tokens` carries a row drawn token by token from a diff.
struct TxLineRole {
    enum class Kind { tokens, waiting, speaking, final_, dim, plain };
    Kind kind = Kind::plain;
    TxTokenRow tokens; // only for Kind::tokens

    static TxLineRole tokenRow(TxTokenRow row) { return {Kind::tokens, std::move(row)}; }
    static TxLineRole of(Kind kind) { return {kind, {}}; }
    bool operator==(const TxLineRole&) const = default;
};

struct TxLine {
    TxLineRole role;
    QString text;
    std::optional<double> fadeInStart; // start of the line's fade-in, when it fades in

    static TxLine plain(const QString& text) { return {TxLineRole::of(TxLineRole::Kind::plain), text, std::nullopt}; }
    bool operator==(const TxLine&) const = default;
};

// The text of one take: as heard, as delivered and the diff between them.
struct TakeSource {
    QStringList raw;
    QStringList final_;
    std::optional<std::vector<TxTokenRow>> diff;
    bool operator==(const TakeSource&) const = default;
};

// A raw-to-final animation under way; `startedAt` in engine milliseconds.
struct DiffMorph {
    double startedAt = 0;
    std::vector<TxTokenRow> lines;
    bool operator==(const DiffMorph&) const = default;
};

// A transcript frozen for history and playback: the stage's raw value and
// the lines encoded as JSON text.
struct TxSnapshot {
    QString stage;
    QString payload;
    bool operator==(const TxSnapshot&) const = default;

    nlohmann::json toJson() const;
    // Both members are required strings; extra members are ignored.
    static TxSnapshot fromJson(const nlohmann::json& json);
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::FlowPhase> fromRaw<app::FlowPhase>(QStringView raw);
template <>
std::optional<app::HoverTarget> fromRaw<app::HoverTarget>(QStringView raw);
template <>
std::optional<app::TxStage> fromRaw<app::TxStage>(QStringView raw);
template <>
std::optional<app::TxTokenKind> fromRaw<app::TxTokenKind>(QStringView raw);
} // namespace vesk
