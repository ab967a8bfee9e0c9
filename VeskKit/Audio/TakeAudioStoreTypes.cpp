#include "VeskKit/Audio/TakeAudioStoreTypes.h"

#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Time.h"

namespace vesk {

using json = nlohmann::json;
using Types = TakeAudioStoreTypes;

namespace {

constexpr detail::RawTable<Types::CapacityBlockReason, 4> kReasons{{
    {Types::CapacityBlockReason::byteLimit, "byte_limit"},
    {Types::CapacityBlockReason::takeLimit, "take_limit"},
    {Types::CapacityBlockReason::diskSpace, "disk_space"},
    {Types::CapacityBlockReason::writeQueueFull, "write_queue_full"},
}};

constexpr detail::RawTable<Types::LifecycleState, 7> kStates{{
    {Types::LifecycleState::recording, "recording"},
    {Types::LifecycleState::sealedPending, "sealed_pending"},
    {Types::LifecycleState::retryable, "retained_retryable"},
    {Types::LifecycleState::replayInFlight, "replay_in_flight"},
    {Types::LifecycleState::recovered, "recovered"},
    {Types::LifecycleState::dismissed, "dismissed"},
    {Types::LifecycleState::expired, "expired"},
}};

// Index dates are whole-second UTC internet date-times; a fractional part is
// refused on reading, as the index has always been written without one.
QDateTime readDate(const json& value, std::string_view path) {
    const QString text = asString(value, path);
    std::optional<QDateTime> date;
    if (!text.contains(QLatin1Char('.'))) date = parseIso8601(text);
    if (!date) {
        throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, std::string(path),
                              "not an internet date-time: \"" + text.toStdString() + "\"");
    }
    return *date;
}

std::optional<QDateTime> readOptionalDate(const json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return std::nullopt;
    return readDate(*it, key);
}

void writeDate(json& object, const char* key, const std::optional<QDateTime>& date) {
    if (date) object[key] = formatIso8601(*date);
}

} // namespace

QString rawValue(Types::CapacityBlockReason reason) { return detail::rawOf(kReasons, reason); }
QString rawValue(Types::LifecycleState state) { return detail::rawOf(kStates, state); }

template <>
std::optional<Types::CapacityBlockReason> fromRaw<Types::CapacityBlockReason>(QStringView raw) {
    return detail::parseRaw(kReasons, raw);
}

template <>
std::optional<Types::LifecycleState> fromRaw<Types::LifecycleState>(QStringView raw) {
    return detail::parseRaw(kStates, raw);
}

// MARK: RetryContext

json Types::RetryContext::toJson() const {
    json o = json::object();
    o["sourceRaw"] = sourceRaw;
    setIfPresent(o, "appBundleID", appBundleID);
    setIfPresent(o, "appName", appName);
    setIfPresent(o, "languageHint", languageHint);
    o["autoEdit"] = autoEdit;
    o["parentTraceID"] = parentTraceID;
    setIfPresent(o, "durationSeconds", durationSeconds);
    if (tenantScope) o["tenantScope"] = tenantScope->toJson();
    setIfPresent(o, "incognito", incognito);
    return o;
}

Types::RetryContext Types::RetryContext::fromJson(const json& o) {
    RetryContext c;
    c.sourceRaw = requireString(o, "sourceRaw");
    c.appBundleID = optionalString(o, "appBundleID");
    c.appName = optionalString(o, "appName");
    c.languageHint = optionalString(o, "languageHint");
    c.autoEdit = requireBool(o, "autoEdit");
    c.parentTraceID = requireString(o, "parentTraceID");
    c.durationSeconds = optionalDouble(o, "durationSeconds");
    if (const json* scope = optionalObject(o, "tenantScope")) c.tenantScope = CaptureTenantScope::fromJson(*scope);
    c.incognito = optionalBool(o, "incognito");
    return c;
}

// MARK: RetrySchedule

Types::RetrySchedule::RetrySchedule(std::int64_t attemptCount, std::int64_t backoffRung,
                                    std::optional<QDateTime> lastAttemptAt, std::optional<QDateTime> nextAttemptAt,
                                    std::optional<QString> lastErrorClass, std::optional<QString> needsUserAction)
    : attemptCount(std::max<std::int64_t>(0, attemptCount)), backoffRung(std::max<std::int64_t>(0, backoffRung)),
      lastAttemptAt(std::move(lastAttemptAt)), nextAttemptAt(std::move(nextAttemptAt)),
      lastErrorClass(std::move(lastErrorClass)), needsUserAction(std::move(needsUserAction)) {}

json Types::RetrySchedule::toJson() const {
    json o = json::object();
    o["attemptCount"] = attemptCount;
    o["backoffRung"] = backoffRung;
    writeDate(o, "lastAttemptAt", lastAttemptAt);
    writeDate(o, "nextAttemptAt", nextAttemptAt);
    setIfPresent(o, "lastErrorClass", lastErrorClass);
    setIfPresent(o, "needsUserAction", needsUserAction);
    return o;
}

Types::RetrySchedule Types::RetrySchedule::fromJson(const json& o) {
    RetrySchedule s;
    s.attemptCount = requireInt64(o, "attemptCount");
    s.backoffRung = requireInt64(o, "backoffRung");
    s.lastAttemptAt = readOptionalDate(o, "lastAttemptAt");
    s.nextAttemptAt = readOptionalDate(o, "nextAttemptAt");
    s.lastErrorClass = optionalString(o, "lastErrorClass");
    s.needsUserAction = optionalString(o, "needsUserAction");
    return s;
}

// MARK: IndexEntry

Types::LifecycleState Types::IndexEntry::resolvedLifecycleState() const {
    if (lifecycleState) return *lifecycleState;
    return failureLabel == QLatin1String(inProgressLabel) ? LifecycleState::recording : LifecycleState::retryable;
}

json Types::IndexEntry::toJson() const {
    json o = json::object();
    o["takeID"] = takeID;
    o["createdAt"] = formatIso8601(createdAt);
    setIfPresent(o, "userId", userId);
    setIfPresent(o, "sessionID", sessionID);
    o["byteCount"] = byteCount;
    o["failureLabel"] = failureLabel;
    setIfPresent(o, "formatVersion", formatVersion);
    if (retryContext) o["retryContext"] = retryContext->toJson();
    if (lifecycleState) o["lifecycleState"] = rawValue(*lifecycleState);
    setIfPresent(o, "replayOperationID", replayOperationID);
    if (retrySchedule) o["retrySchedule"] = retrySchedule->toJson();
    return o;
}

Types::IndexEntry Types::IndexEntry::fromJson(const json& o) {
    IndexEntry e;
    e.takeID = requireString(o, "takeID");
    e.createdAt = readDate(requireValue(o, "createdAt"), "createdAt");
    e.userId = optionalString(o, "userId");
    e.sessionID = optionalString(o, "sessionID");
    e.byteCount = requireInt64(o, "byteCount");
    e.failureLabel = requireString(o, "failureLabel");
    e.formatVersion = optionalInt(o, "formatVersion");
    if (const json* context = optionalObject(o, "retryContext")) e.retryContext = RetryContext::fromJson(*context);
    if (auto state = o.find("lifecycleState"); state != o.end() && !state->is_null())
        e.lifecycleState = decodeRaw<LifecycleState>(*state, "lifecycleState");
    e.replayOperationID = optionalString(o, "replayOperationID");
    if (const json* schedule = optionalObject(o, "retrySchedule")) e.retrySchedule = RetrySchedule::fromJson(*schedule);
    return e;
}

// MARK: ExportError

Types::ExportError::ExportError(Kind kind) : std::runtime_error(description(kind).toStdString()), m_kind(kind) {}

QString Types::ExportError::description(Kind kind) {
    switch (kind) {
    case Kind::unavailable:
        return QStringLiteral("The retained recording is unavailable.");
    case Kind::truncatedFile:
        return QStringLiteral("The retained recording is incomplete.");
    case Kind::tooLarge:
        return QStringLiteral("The retained recording is too large for a WAV file.");
    }
    return {};
}

} // namespace vesk
