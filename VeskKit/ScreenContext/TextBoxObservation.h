#pragma once

// What the text-box monitor reports about a host text box after a paste:
// the states it passed through, how the watch ended, and the wire form in
// which an observation travels with the dictation record (contract 3).

#include "VeskKit/Core/Json.h"
#include "VeskKit/Selection/HostFieldSignature.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vesk {

struct TextBoxFieldState {
    std::int64_t relativeTimestampMs = 0;
    QString value;
    std::optional<TextRange> selectedRange;
    std::optional<TextRange> caretRange;

    bool operator==(const TextBoxFieldState&) const = default;

    static constexpr qsizetype maxValueUTF8Bytes = 160000;
    // The value within 160000 UTF-8 bytes and both ranges inside it.
    bool hasValidObservationBounds() const;
    // Equal apart from the time stamp.
    bool hasSamePayload(const TextBoxFieldState& other) const;

    nlohmann::json toJson() const;
    static TextBoxFieldState fromJson(const nlohmann::json& json);
};

struct TextBoxCapture {
    std::int64_t relativeTimestampMs = 0;
    QString value;
    bool changed = false;

    bool operator==(const TextBoxCapture&) const = default;
    nlohmann::json toJson() const;
    static TextBoxCapture fromJson(const nlohmann::json& json);
};

enum class TextBoxTerminalReason {
    timeout,
    submitAndClear,
    fieldCleared,
    focusChanged,
    appExited,
    fieldUnreadable,
    authorialDeletion,
    veskPasteSuperseded,
    veskMutationStarted,
};

enum class TextBoxObservationUnavailableReason {
    missingSeed,
    verificationUnavailable,
    preSnapshotMissing,
    preValueUnreadable,
    postSnapshotMissing,
    postValueUnreadable,
    fieldSignatureMismatch,
    fieldElementMismatch,
    landingUnproven,
    recordContextMissing,
    accountBoundaryChanged,
    outboxAppendFailed,
    invalidSchedule,
    targetBundleMismatch,
    accessibilityUnavailable,
    targetAppUnavailable,
    targetProcessChanged,
    startupFieldUnavailable,
    invalidSeed,
    appExited,
    focusChanged,
    fieldUnreadable,
    observationLimitExceeded,
};

QString rawValue(TextBoxTerminalReason reason);
QString rawValue(TextBoxObservationUnavailableReason reason);
template <typename E>
std::optional<E> fromRaw(QStringView raw);
template <>
std::optional<TextBoxTerminalReason> fromRaw<TextBoxTerminalReason>(QStringView raw);
template <>
std::optional<TextBoxObservationUnavailableReason> fromRaw<TextBoxObservationUnavailableReason>(QStringView raw);
// Every unavailable reason, in declaration order.
const std::vector<TextBoxObservationUnavailableReason>& allTextBoxObservationUnavailableReasons();

struct TextBoxObservation {
    static constexpr int currentContractVersion = 3;

    int contractVersion = currentContractVersion;
    TextBoxFieldState f0;
    TextBoxFieldState f1;
    std::vector<TextBoxFieldState> observations;
    TextBoxFieldState ft;
    std::optional<TextBoxFieldState> postTerminalState;
    TextBoxTerminalReason terminalReason = TextBoxTerminalReason::timeout;
    bool submitKeyObserved = false;
    TextRange insertedRange;
    QString insertedText;
    TextRange veskRange;
    QString veskText;

    // An absent Vesk range or text is the inserted one.
    static TextBoxObservation make(int contractVersion, TextBoxFieldState f0, TextBoxFieldState f1,
                                   std::vector<TextBoxFieldState> observations, TextBoxFieldState ft,
                                   std::optional<TextBoxFieldState> postTerminalState,
                                   TextBoxTerminalReason terminalReason, bool submitKeyObserved,
                                   TextRange insertedRange, QString insertedText,
                                   std::optional<TextRange> veskRange = std::nullopt,
                                   std::optional<QString> veskText = std::nullopt);

    bool operator==(const TextBoxObservation&) const = default;
    nlohmann::json toJson() const;
    // Throws JsonDecodeError, also for an unknown terminal reason.
    static TextBoxObservation fromJson(const nlohmann::json& json);
};

using TextBoxObservationResult = std::variant<TextBoxObservation, TextBoxObservationUnavailableReason>;

// The evidence of one paste that an observation starts from.
struct TextBoxObservationSeed {
    HostFieldSignature fieldSignature;
    std::optional<std::uint64_t> elementIdentity;
    QString fullValueBefore;
    QString fullValueAfter;
    std::optional<TextRange> selectedRangeBefore;
    std::optional<TextRange> caretRangeBefore;
    std::optional<TextRange> selectedRangeAfter;
    std::optional<TextRange> caretRangeAfter;
    TextRange insertedRange;
    QString insertedText;
    TextRange veskRange;
    QString veskText;

    bool operator==(const TextBoxObservationSeed&) const = default;
    // F0 (stamped -1) and F1 (stamped 0; without a caret after the paste,
    // one collapsed at the end of the inserted range).
    TextBoxFieldState f0() const;
    TextBoxFieldState f1() const;
};

struct TextBoxObservationMonitorCapabilities {
    bool observerCreated = false;
    bool notificationRegistrationSucceeded = false;
    bool retainedElementEstablished = false;
    bool operator==(const TextBoxObservationMonitorCapabilities&) const = default;
};

struct TextBoxObservationRun {
    TextBoxObservationResult result;
    TextBoxObservationMonitorCapabilities capabilities;
};

struct TextBoxObservationIdentity {
    QUuid token;
    QString bundleID;
    std::uint64_t elementIdentity = 0;
    bool operator==(const TextBoxObservationIdentity&) const = default;
};

struct TextBoxObservationCapacityEntry {
    QUuid token;
    double startedAtUptime = 0; // seconds
    bool alreadyTerminal = false;
    bool operator==(const TextBoxObservationCapacityEntry&) const = default;
};

enum class TextBoxCausalTransition { unchanged, edit, submit };

namespace TextBoxObservationSupersession {
// The tokens of every run on the same application and element, in order.
QList<QUuid> tokensToSupersede(const std::vector<TextBoxObservationIdentity>& existing, const QString& newBundleID,
                               std::uint64_t newElementIdentity);
} // namespace TextBoxObservationSupersession

namespace TextBoxCausalBoundary {
// Common prefix plus common suffix, in UTF-16 units, never overlapping.
qsizetype preservedBoundaryLength(QStringView before, QStringView after);
// The change looks like a line break typed into the field.
bool isPlausibleReturnEdit(const TextBoxFieldState& before, const TextBoxFieldState& after);
// Whether a change after a Return key (or a pointer gesture) was a submit.
TextBoxCausalTransition classifySubmitTransition(const TextBoxFieldState& before, const TextBoxFieldState& after,
                                                 bool isReturn);
} // namespace TextBoxCausalBoundary

} // namespace vesk
