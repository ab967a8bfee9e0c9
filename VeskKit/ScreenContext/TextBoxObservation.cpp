#include "VeskKit/ScreenContext/TextBoxObservation.h"

#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Core/Text.h"

namespace vesk {

namespace {

using T = TextBoxTerminalReason;
using U = TextBoxObservationUnavailableReason;

constexpr detail::RawTable<T, 9> kTerminalReasons{{
    {T::timeout, "timeout"},
    {T::submitAndClear, "submit_and_clear"},
    {T::fieldCleared, "field_cleared"},
    {T::focusChanged, "focus_changed"},
    {T::appExited, "app_exited"},
    {T::fieldUnreadable, "field_unreadable"},
    {T::authorialDeletion, "authorial_deletion"},
    {T::veskPasteSuperseded, "vesk_paste_superseded"},
    {T::veskMutationStarted, "vesk_mutation_started"},
}};

constexpr detail::RawTable<U, 23> kUnavailableReasons{{
    {U::missingSeed, "missing_seed"},
    {U::verificationUnavailable, "verification_unavailable"},
    {U::preSnapshotMissing, "pre_snapshot_missing"},
    {U::preValueUnreadable, "pre_value_unreadable"},
    {U::postSnapshotMissing, "post_snapshot_missing"},
    {U::postValueUnreadable, "post_value_unreadable"},
    {U::fieldSignatureMismatch, "field_signature_mismatch"},
    {U::fieldElementMismatch, "field_element_mismatch"},
    {U::landingUnproven, "landing_unproven"},
    {U::recordContextMissing, "record_context_missing"},
    {U::accountBoundaryChanged, "account_boundary_changed"},
    {U::outboxAppendFailed, "outbox_append_failed"},
    {U::invalidSchedule, "invalid_schedule"},
    {U::targetBundleMismatch, "target_bundle_mismatch"},
    {U::accessibilityUnavailable, "accessibility_unavailable"},
    {U::targetAppUnavailable, "target_app_unavailable"},
    {U::targetProcessChanged, "target_process_changed"},
    {U::startupFieldUnavailable, "startup_field_unavailable"},
    {U::invalidSeed, "invalid_seed"},
    {U::appExited, "app_exited"},
    {U::focusChanged, "focus_changed"},
    {U::fieldUnreadable, "field_unreadable"},
    {U::observationLimitExceeded, "observation_limit_exceeded"},
}};

constexpr qsizetype kMaxReturnInsertion = 512;

bool rangeFits(const std::optional<TextRange>& range, qsizetype length) {
    if (!range) return true;
    return range->location >= 0 && range->length >= 0 && range->location <= length &&
           range->length <= length - range->location;
}

bool hasLineBreak(QStringView text) { return text.contains(u'\n') || text.contains(u'\r'); }

void setRange(nlohmann::json& json, const char* key, const std::optional<TextRange>& range) {
    if (range) json[key] = range->toJson();
}

std::optional<TextRange> optionalRange(const nlohmann::json& json, const char* key) {
    if (const auto* object = optionalObject(json, key)) return TextRange::fromJson(*object);
    return std::nullopt;
}

} // namespace

QString rawValue(T reason) { return detail::rawOf(kTerminalReasons, reason); }
QString rawValue(U reason) { return detail::rawOf(kUnavailableReasons, reason); }

template <>
std::optional<T> fromRaw<T>(QStringView raw) {
    return detail::parseRaw(kTerminalReasons, raw);
}

template <>
std::optional<U> fromRaw<U>(QStringView raw) {
    return detail::parseRaw(kUnavailableReasons, raw);
}

const std::vector<U>& allTextBoxObservationUnavailableReasons() {
    static const std::vector<U> all = [] {
        std::vector<U> reasons;
        for (const auto& [reason, text] : kUnavailableReasons) reasons.push_back(reason);
        return reasons;
    }();
    return all;
}

// MARK: Field states

bool TextBoxFieldState::hasValidObservationBounds() const {
    return utf8Length(value) <= maxValueUTF8Bytes && rangeFits(selectedRange, value.size()) &&
           rangeFits(caretRange, value.size());
}

bool TextBoxFieldState::hasSamePayload(const TextBoxFieldState& other) const {
    return value == other.value && selectedRange == other.selectedRange && caretRange == other.caretRange;
}

nlohmann::json TextBoxFieldState::toJson() const {
    nlohmann::json json{{"relativeTimestampMs", relativeTimestampMs}, {"value", value}};
    setRange(json, "selectedRange", selectedRange);
    setRange(json, "caretRange", caretRange);
    return json;
}

TextBoxFieldState TextBoxFieldState::fromJson(const nlohmann::json& json) {
    return TextBoxFieldState{requireInt64(json, "relativeTimestampMs"), requireString(json, "value"),
                             optionalRange(json, "selectedRange"), optionalRange(json, "caretRange")};
}

nlohmann::json TextBoxCapture::toJson() const {
    return {{"relativeTimestampMs", relativeTimestampMs}, {"value", value}, {"changed", changed}};
}

TextBoxCapture TextBoxCapture::fromJson(const nlohmann::json& json) {
    return TextBoxCapture{requireInt64(json, "relativeTimestampMs"), requireString(json, "value"),
                          requireBool(json, "changed")};
}

// MARK: Observations

TextBoxObservation TextBoxObservation::make(int contractVersion, TextBoxFieldState f0, TextBoxFieldState f1,
                                            std::vector<TextBoxFieldState> observations, TextBoxFieldState ft,
                                            std::optional<TextBoxFieldState> postTerminalState,
                                            TextBoxTerminalReason terminalReason, bool submitKeyObserved,
                                            TextRange insertedRange, QString insertedText,
                                            std::optional<TextRange> veskRange, std::optional<QString> veskText) {
    TextBoxObservation observation;
    observation.contractVersion = contractVersion;
    observation.f0 = std::move(f0);
    observation.f1 = std::move(f1);
    observation.observations = std::move(observations);
    observation.ft = std::move(ft);
    observation.postTerminalState = std::move(postTerminalState);
    observation.terminalReason = terminalReason;
    observation.submitKeyObserved = submitKeyObserved;
    observation.insertedRange = insertedRange;
    observation.veskRange = veskRange.value_or(insertedRange);
    observation.veskText = veskText.value_or(insertedText);
    observation.insertedText = std::move(insertedText);
    return observation;
}

nlohmann::json TextBoxObservation::toJson() const {
    nlohmann::json states = nlohmann::json::array();
    for (const auto& state : observations) states.push_back(state.toJson());
    nlohmann::json json{
        {"contractVersion", contractVersion},
        {"f0", f0.toJson()},
        {"f1", f1.toJson()},
        {"observations", std::move(states)},
        {"ft", ft.toJson()},
        {"terminalReason", rawValue(terminalReason)},
        {"submitKeyObserved", submitKeyObserved},
        {"insertedRange", insertedRange.toJson()},
        {"insertedText", insertedText},
        {"veskRange", veskRange.toJson()},
        {"veskText", veskText},
    };
    if (postTerminalState) json["postTerminalState"] = postTerminalState->toJson();
    return json;
}

TextBoxObservation TextBoxObservation::fromJson(const nlohmann::json& json) {
    TextBoxObservation observation;
    observation.contractVersion = requireInt(json, "contractVersion");
    observation.f0 = TextBoxFieldState::fromJson(requireObject(json, "f0"));
    observation.f1 = TextBoxFieldState::fromJson(requireObject(json, "f1"));
    for (const auto& state : requireArray(json, "observations")) {
        observation.observations.push_back(TextBoxFieldState::fromJson(state));
    }
    observation.ft = TextBoxFieldState::fromJson(requireObject(json, "ft"));
    if (const auto* post = optionalObject(json, "postTerminalState")) {
        observation.postTerminalState = TextBoxFieldState::fromJson(*post);
    }
    observation.terminalReason = decodeRaw<TextBoxTerminalReason>(requireValue(json, "terminalReason"), "terminalReason");
    observation.submitKeyObserved = requireBool(json, "submitKeyObserved");
    observation.insertedRange = TextRange::fromJson(requireObject(json, "insertedRange"));
    observation.insertedText = requireString(json, "insertedText");
    observation.veskRange = TextRange::fromJson(requireObject(json, "veskRange"));
    observation.veskText = requireString(json, "veskText");
    return observation;
}

TextBoxFieldState TextBoxObservationSeed::f0() const {
    return TextBoxFieldState{-1, fullValueBefore, selectedRangeBefore, caretRangeBefore};
}

TextBoxFieldState TextBoxObservationSeed::f1() const {
    const TextRange collapsed{insertedRange.location + insertedRange.length, 0};
    return TextBoxFieldState{0, fullValueAfter, selectedRangeAfter, caretRangeAfter.value_or(collapsed)};
}

// MARK: Supersession and causal boundaries

QList<QUuid> TextBoxObservationSupersession::tokensToSupersede(const std::vector<TextBoxObservationIdentity>& existing,
                                                               const QString& newBundleID,
                                                               std::uint64_t newElementIdentity) {
    QList<QUuid> tokens;
    for (const auto& identity : existing) {
        if (identity.bundleID == newBundleID && identity.elementIdentity == newElementIdentity) tokens << identity.token;
    }
    return tokens;
}

qsizetype TextBoxCausalBoundary::preservedBoundaryLength(QStringView before, QStringView after) {
    const qsizetype n = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < n && before[prefix] == after[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < n - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    return prefix + suffix;
}

bool TextBoxCausalBoundary::isPlausibleReturnEdit(const TextBoxFieldState& before, const TextBoxFieldState& after) {
    const auto range = before.selectedRange ? before.selectedRange : before.caretRange;
    const qsizetype beforeLength = before.value.size();
    if (range && range->location >= 0 && range->length >= 0 && range->location + range->length <= beforeLength) {
        const QStringView prefix = QStringView(before.value).left(range->location);
        const QStringView suffix = QStringView(before.value).mid(range->location + range->length);
        if (!after.value.startsWith(prefix) || !after.value.endsWith(suffix)) return false;
        const qsizetype inserted = after.value.size() - prefix.size() - suffix.size();
        if (inserted < 1 || inserted > kMaxReturnInsertion) return false;
        return hasLineBreak(QStringView(after.value).mid(prefix.size(), inserted));
    }
    const qsizetype growth = after.value.size() - beforeLength;
    return !before.value.isEmpty() && after.value.contains(before.value) && growth >= 1 &&
           growth <= kMaxReturnInsertion && hasLineBreak(after.value);
}

TextBoxCausalTransition TextBoxCausalBoundary::classifySubmitTransition(const TextBoxFieldState& before,
                                                                        const TextBoxFieldState& after,
                                                                        bool isReturn) {
    if (before.value == after.value) return TextBoxCausalTransition::unchanged;
    if (after.value.isEmpty()) return TextBoxCausalTransition::submit;
    if (isReturn) {
        return isPlausibleReturnEdit(before, after) ? TextBoxCausalTransition::edit : TextBoxCausalTransition::submit;
    }
    if (after.selectedRange || after.caretRange != TextRange{0, 0}) return TextBoxCausalTransition::edit;
    if (before.value.isEmpty()) return TextBoxCausalTransition::edit;
    const double preserved = double(preservedBoundaryLength(before.value, after.value)) / double(before.value.size());
    return preserved < 0.5 ? TextBoxCausalTransition::submit : TextBoxCausalTransition::edit;
}

} // namespace vesk
