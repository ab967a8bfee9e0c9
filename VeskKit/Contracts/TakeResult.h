#pragma once

#include "VeskKit/Contracts/DictationLatencyTrace.h"
#include "VeskKit/Contracts/PostPasteRecordContext.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Paste/PasteContext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace vesk {

// A dictation, a spoken edit instruction or a spoken action. Only dictation
// takes become captures and enter the take ledger.
enum class TakeKind { dictation, editInstruction, action };

// The per-take context handed to DictationService::begin; carries nothing.
struct TakeContext {
    bool operator==(const TakeContext&) const = default;
};

// What ended the speech of a take. The raw value is the stop source's label
// in traces, counters and events.
struct EndOfSpeechInfo {
    enum class Source {
        unspecified,
        pointerTap,
        pointerRelease,
        hotkeyTap,
        hotkeyRelease,
        systemChord,
        captureEnded,
        localBudget,
        editApply,
        stylesStop,
        escape,
        menu,
        cancelControl,
    };

    Source source = Source::unspecified;

    bool operator==(const EndOfSpeechInfo&) const = default;
};

// Why a take failed.
class TakeFailure {
public:
    enum class Kind { network, server, empty, unauthorized, usageLimit, busy, finalTimeout, idleTimeout };

    // `keepSegments`: the take already received a segment (or failed while
    // sending its end of speech), so its segments are kept.
    static TakeFailure network(bool keepSegments) { return TakeFailure(Kind::network, keepSegments, {}); }
    // `code` as it came on the wire.
    static TakeFailure server(QString code) { return TakeFailure(Kind::server, false, std::move(code)); }
    static TakeFailure empty() { return TakeFailure(Kind::empty); }
    static TakeFailure unauthorized() { return TakeFailure(Kind::unauthorized); }
    // The account's dictation allowance is used up or cannot be checked.
    static TakeFailure usageLimit() { return TakeFailure(Kind::usageLimit); }
    static TakeFailure busy() { return TakeFailure(Kind::busy); }
    static TakeFailure finalTimeout() { return TakeFailure(Kind::finalTimeout); }
    static TakeFailure idleTimeout() { return TakeFailure(Kind::idleTimeout); }

    Kind kind() const { return m_kind; }
    bool keepSegments() const { return m_keepSegments; }
    const QString& code() const { return m_code; }
    // The case name, or "server." and the code.
    QString label() const;

    bool operator==(const TakeFailure&) const = default;

private:
    explicit TakeFailure(Kind kind, bool keepSegments = false, QString code = {})
        : m_kind(kind), m_keepSegments(keepSegments), m_code(std::move(code)) {}

    Kind m_kind;
    bool m_keepSegments; // only for `network`
    QString m_code;      // only for `server`
};

enum class TxTokenKindLite { same, del, ins, final };

// One token of a diff between raw and formatted text.
struct TxTokenLite {
    TxTokenKindLite kind = TxTokenKindLite::same;
    QString text{};

    bool operator==(const TxTokenLite&) const = default;
};

// Timings (differences of uptime milliseconds) and usage of a take.
struct TakeMetrics {
    std::optional<double> connectMs{};
    std::optional<double> firstSegmentMs{};
    std::optional<double> eosToFinalMs{};
    std::optional<double> serverLatencyMs{};
    std::optional<std::int64_t> billableWords{};

    bool operator==(const TakeMetrics&) const = default;
};

// What one take produced, handed from the framework to the application in
// memory only.
struct TakeResult {
    QStringList rawSegments{};
    // The formatted text split at every "\n"; an empty text is one empty line.
    QStringList finalLines{};
    std::optional<QList<QList<TxTokenLite>>> diffLines{};
    TakeMetrics metrics{};
    std::optional<DictationLatencyTrace> latencyTrace{};
    std::optional<PasteContext> pasteContext{};
    std::optional<PostPasteRecordContext> postPasteRecordContext{};
    // More frames than DictationBudgets::audioDegradedFrameThreshold were
    // lost on a stream without addressed audio.
    bool audioDegraded = false;
    // Replayed takes only: the application the take was first dictated into.
    std::optional<QString> replayOriginalAppBundleID{};
    bool outputSuspect = false;
    bool formattingDegraded = false;
    std::optional<QUuid> takeID{};

    bool operator==(const TakeResult&) const = default;
};

QString rawValue(EndOfSpeechInfo::Source source);
QString rawValue(TxTokenKindLite kind);
template <>
std::optional<EndOfSpeechInfo::Source> fromRaw<EndOfSpeechInfo::Source>(QStringView raw);
template <>
std::optional<TxTokenKindLite> fromRaw<TxTokenKindLite>(QStringView raw);

} // namespace vesk
