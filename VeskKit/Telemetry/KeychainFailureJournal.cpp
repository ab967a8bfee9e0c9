#include "VeskKit/Telemetry/KeychainFailureJournal.h"

#include "Platform/Clock.h"
#include "VeskKit/Core/Text.h"

#include <QUuid>
#include <QVariant>

#include <array>
#include <cmath>
#include <limits>

namespace vesk {

struct KeychainFailureJournal::Slot {
    const char* keySuffix;
    const char* metadataPrefix;
};

namespace {

using Slot = KeychainFailureJournal::Slot;

// Slot order is also the order of snapshots and of the acknowledgement search.
const std::array<Slot, 3> kSlots{{
    {"encryptedStoreFailure", "keychain_persisted_store_failure"},
    {"authKeychainFailure", "keychain_persisted_auth_failure"},
    {"authClear", "keychain_persisted_auth_clear"},
}};

const Slot& slotFor(const QString& normalizedOperation) {
    if (normalizedOperation == u"encrypted_store_key" || normalizedOperation == u"encrypted_store_key_read")
        return kSlots[0];
    if (normalizedOperation == u"auth_clear") return kSlots[2];
    return kSlots[1];
}

QString closedWord(const QString& word, std::initializer_list<const char*> accepted, const char* fallback) {
    for (const char* candidate : accepted) {
        if (word == QLatin1String(candidate)) return word;
    }
    return QString::fromLatin1(fallback);
}

// Platform integers, 64-bit integers and integral numbers count; a bool, a
// string or a fraction does not.
std::optional<std::int64_t> integerValue(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const auto unsignedValue = value.toULongLong();
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> stringValue(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.cend() || it->metaType().id() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

std::optional<std::int64_t> integerField(const QVariantMap& map, const char* key) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.cend()) return std::nullopt;
    return integerValue(*it);
}

QString decimal(std::int64_t value) {
    return QString::number(value);
}

} // namespace

KeychainFailureJournal::KeychainFailureJournal(std::shared_ptr<platform::UserDefaults> defaults, QString defaultsKey,
                                               QString launchID, WallMillis nowWallMs)
    : m_defaults(std::move(defaults)),
      m_defaultsKey(std::move(defaultsKey)),
      m_launchID(std::move(launchID)),
      m_nowWallMs(nowWallMs ? std::move(nowWallMs) : WallMillis([] { return Clock::system().now().toMSecsSinceEpoch(); })) {}

QString KeychainFailureJournal::normalizedOperation(const QString& word) {
    return closedWord(word,
                      {"encrypted_store_key", "encrypted_store_key_read", "auth_read", "auth_write", "auth_clear",
                       "launch_self_check", "other"},
                      "other");
}

QString KeychainFailureJournal::normalizedStage(const QString& word) {
    return closedWord(word, {"read", "delete", "add", "write", "self_check", "other"}, "other");
}

QString KeychainFailureJournal::normalizedResult(const QString& word) {
    return closedWord(word,
                      {"failed", "succeeded", "partial_failure", "deleted", "already_absent",
                       "mixed_deleted_and_absent"},
                      "failed");
}

QString KeychainFailureJournal::normalizedReason(const QString& word) {
    return closedWord(word,
                      {"kratos_user_sign_out", "kratos_session_expired", "kratos_user_sign_out_leftover",
                       "supabase_user_sign_out", "supabase_restore_invalid"},
                      "other");
}

QString KeychainFailureJournal::ageBucket(std::int64_t ageMs) {
    if (ageMs < 60'000) return QStringLiteral("under_1m");
    if (ageMs < 900'000) return QStringLiteral("1m_to_15m");
    if (ageMs < 3'600'000) return QStringLiteral("15m_to_1h");
    if (ageMs < 86'400'000) return QStringLiteral("1h_to_24h");
    return QStringLiteral("over_24h");
}

std::int64_t KeychainFailureJournal::ageMs(std::int64_t nowMs, std::int64_t thenMs) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(nowMs, thenMs, &age)) {
        // Only a record from absurdly far in the past or future gets here;
        // its bucket is then the oldest or the youngest one.
        return nowMs > thenMs ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return age;
}

QString KeychainFailureJournal::slotKey(const Slot& slot) const {
    return m_defaultsKey + u'.' + QLatin1String(slot.keySuffix);
}

std::optional<KeychainFailureJournal::Snapshot> KeychainFailureJournal::snapshotLocked(const Slot& slot) {
    const QString key = slotKey(slot);
    const auto stored = m_defaults->value(key);
    if (!stored) return std::nullopt;
    const auto* map = std::get_if<QVariantMap>(&*stored);
    const auto id = map ? stringValue(*map, "id") : std::nullopt;
    const auto operation = map ? stringValue(*map, "operation") : std::nullopt;
    const auto stage = map ? stringValue(*map, "stage") : std::nullopt;
    const auto result = map ? stringValue(*map, "result") : std::nullopt;
    const auto osStatus = map ? integerField(*map, "os_status") : std::nullopt;
    const auto wallMs = map ? integerField(*map, "wall_ms") : std::nullopt;
    const auto launchID = map ? stringValue(*map, "launch_id") : std::nullopt;
    const auto launchUuid = launchID ? parseUuid(*launchID) : std::nullopt;
    if (!id || !parseUuid(*id) || !operation || !stage || !result || !osStatus || !wallMs || !launchUuid) {
        m_defaults->remove(key);
        return std::nullopt;
    }

    const QString prefix = QLatin1String(slot.metadataPrefix);
    const auto k = [&prefix](const char* suffix) { return prefix + QLatin1String(suffix); };
    StringMetadata metadata{
        {k("_operation"), normalizedOperation(*operation)},
        {k("_stage"), normalizedStage(*stage)},
        {k("_result"), normalizedResult(*result)},
        {k("_os_status"), decimal(*osStatus)},
        {k("_age_bucket"), ageBucket(ageMs(m_nowWallMs(), *wallMs))},
        {k("_prior_launch"), *launchID != m_launchID ? QStringLiteral("true") : QStringLiteral("false")},
        {k("_launch_id"), uuidLowerString(*launchUuid)},
    };
    const auto secondaryStage = stringValue(*map, "secondary_stage");
    const auto secondaryStatus = integerField(*map, "secondary_os_status");
    if (secondaryStage && secondaryStatus) {
        metadata[k("_secondary_stage")] = normalizedStage(*secondaryStage);
        metadata[k("_secondary_os_status")] = decimal(*secondaryStatus);
    }
    if (const auto reason = stringValue(*map, "reason")) metadata[k("_reason")] = normalizedReason(*reason);
    const auto success = integerField(*map, "success_count");
    const auto notFound = integerField(*map, "not_found_count");
    const auto failure = integerField(*map, "failure_count");
    if (success && notFound && failure) {
        metadata[k("_success_count")] = decimal(std::max<std::int64_t>(*success, 0));
        metadata[k("_not_found_count")] = decimal(std::max<std::int64_t>(*notFound, 0));
        metadata[k("_failure_count")] = decimal(std::max<std::int64_t>(*failure, 0));
    }
    return Snapshot{std::move(metadata), id->toLower()};
}

std::vector<KeychainFailureJournal::Snapshot> KeychainFailureJournal::snapshots() {
    std::vector<Snapshot> result;
    std::lock_guard lock(m_mutex);
    for (const Slot& slot : kSlots) {
        if (auto snapshot = snapshotLocked(slot)) result.push_back(std::move(*snapshot));
    }
    return result;
}

void KeychainFailureJournal::acknowledge(const QString& recordID) {
    std::lock_guard lock(m_mutex);
    for (const Slot& slot : kSlots) {
        const QString key = slotKey(slot);
        const auto map = m_defaults->dictionary(key);
        if (!map) continue;
        const auto id = stringValue(*map, "id");
        if (id && id->compare(recordID, Qt::CaseInsensitive) == 0) {
            m_defaults->remove(key);
            return;
        }
    }
}

void KeychainFailureJournal::write(const Record& record) {
    const QString operation = normalizedOperation(record.operation);
    QVariantMap map{
        {QStringLiteral("id"), uuidLowerString(QUuid::createUuid())},
        {QStringLiteral("operation"), operation},
        {QStringLiteral("stage"), normalizedStage(record.stage)},
        {QStringLiteral("result"), normalizedResult(record.result)},
        {QStringLiteral("os_status"), static_cast<qint64>(record.osStatus)},
        {QStringLiteral("wall_ms"), static_cast<qint64>(m_nowWallMs())},
        {QStringLiteral("launch_id"), m_launchID},
    };
    if (record.secondaryStage && record.secondaryOSStatus) {
        map.insert(QStringLiteral("secondary_stage"), normalizedStage(*record.secondaryStage));
        map.insert(QStringLiteral("secondary_os_status"), static_cast<qint64>(*record.secondaryOSStatus));
    }
    if (record.reason) map.insert(QStringLiteral("reason"), normalizedReason(*record.reason));
    if (record.counts) {
        map.insert(QStringLiteral("success_count"), static_cast<qint64>(std::max<std::int64_t>(record.counts->success, 0)));
        map.insert(QStringLiteral("not_found_count"), static_cast<qint64>(std::max<std::int64_t>(record.counts->notFound, 0)));
        map.insert(QStringLiteral("failure_count"), static_cast<qint64>(std::max<std::int64_t>(record.counts->failure, 0)));
    }
    const Slot& slot = slotFor(operation);
    std::lock_guard lock(m_mutex);
    m_defaults->setDictionary(slotKey(slot), map);
}

} // namespace vesk
