#include "VeskKit/Auth/KeychainStore.h"

#include "Platform/BundleInfo.h"
#include "Platform/Sim/SimKeychain.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include <QStringDecoder>

namespace vesk {

using platform::KeychainKind;
using platform::KeychainStatus;

VESK_LOGGING_CATEGORY(lcKeychain, "Keychain")

namespace {
constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kNotFound = -25300;
constexpr std::int32_t kParam = -50;
constexpr std::int32_t kMissingEntitlement = -34018;
const QString kDictionaryKeyAccount = QStringLiteral("retainedAudioEncryptionKey");

bool groupUnusable(std::int32_t status) {
    return status == kParam || status == kMissingEntitlement;
}

std::mutex& sharedKeychainMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<platform::Keychain>& sharedKeychainSlot() {
    static std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::SimKeychain>();
    return keychain;
}

// Forwards to whatever keychain is installed at the time of each call.
class InstalledKeychain final : public platform::Keychain {
public:
    platform::KeychainCopyResult copyMatching(const platform::KeychainQuery& q) override { return current()->copyMatching(q); }
    KeychainStatus update(const platform::KeychainQuery& q, const platform::KeychainAttributes& a) override {
        return current()->update(q, a);
    }
    KeychainStatus add(const platform::KeychainQuery& q, const platform::KeychainAttributes& a) override {
        return current()->add(q, a);
    }
    KeychainStatus remove(const platform::KeychainQuery& q) override { return current()->remove(q); }
    platform::KeychainListResult list(KeychainKind k, const QString& s, const std::optional<QString>& g) override {
        return current()->list(k, s, g);
    }

private:
    static std::shared_ptr<platform::Keychain> current() {
        std::lock_guard lock(sharedKeychainMutex());
        return sharedKeychainSlot();
    }
};
} // namespace

// MARK: Names

const std::vector<KeychainStore::Key>& KeychainStore::allKeys() {
    static const std::vector<Key> keys{
        Key::supabaseAccessToken, Key::supabaseRefreshToken, Key::supabaseUserID, Key::kratosSessionToken,
        Key::orgServiceJWT,       Key::kratosUserID,         Key::kratosEmail,    Key::kratosDisplayName,
        Key::launchCanary,        Key::memoryForestCacheEncryptionKey,
    };
    return keys;
}

QString KeychainStore::rawValue(Key key) {
    switch (key) {
    case Key::supabaseAccessToken: return QStringLiteral("supabaseAccessToken");
    case Key::supabaseRefreshToken: return QStringLiteral("supabaseRefreshToken");
    case Key::supabaseUserID: return QStringLiteral("supabaseUserID");
    case Key::kratosSessionToken: return QStringLiteral("kratosSessionToken");
    case Key::orgServiceJWT: return QStringLiteral("orgServiceJWT");
    case Key::kratosUserID: return QStringLiteral("kratosUserID");
    case Key::kratosEmail: return QStringLiteral("kratosEmail");
    case Key::kratosDisplayName: return QStringLiteral("kratosDisplayName");
    case Key::launchCanary: return QStringLiteral("launchCanary");
    case Key::memoryForestCacheEncryptionKey: return kDictionaryKeyAccount;
    }
    return {};
}

std::optional<KeychainStore::Key> KeychainStore::keyFromRawValue(const QString& raw) {
    for (Key key : allKeys()) {
        if (rawValue(key) == raw) return key;
    }
    return std::nullopt;
}

QString KeychainStore::backendName(Backend backend) {
    return backend == Backend::dataProtection ? QStringLiteral("data_protection_keychain")
                                              : QStringLiteral("legacy_login_keychain");
}

QString KeychainStore::serviceFor(const std::optional<QString>& bundleIdentifier) {
    return bundleIdentifier == QStringLiteral("dev.tarnel.Vesk.Review") ? QStringLiteral("dev.tarnel.vesk.review")
                                                                        : QStringLiteral("dev.tarnel.vesk");
}

QString KeychainStore::legacyFallbackServiceFor(const QString& service) {
    return service == QLatin1String("dev.tarnel.vesk") ? QStringLiteral("dev.tarnel.ostrel")
                                                       : service + QStringLiteral(".ostrel");
}

const QString& KeychainStore::service() {
    static const QString name = serviceFor(platform::BundleInfo::forProgram().identifier());
    return name;
}

const QString& KeychainStore::legacyFallbackService() {
    static const QString name = legacyFallbackServiceFor(service());
    return name;
}

KeychainStore& KeychainStore::shared() {
    static KeychainStore store(std::make_shared<InstalledKeychain>(), AppEventBus::shared(), KeychainTelemetry::shared());
    return store;
}

std::shared_ptr<platform::Keychain> KeychainStore::installedKeychain() {
    return std::make_shared<InstalledKeychain>();
}

void KeychainStore::installSharedKeychain(std::shared_ptr<platform::Keychain> keychain) {
    std::lock_guard lock(sharedKeychainMutex());
    sharedKeychainSlot() = std::move(keychain);
}

KeychainStore::KeychainStore(std::shared_ptr<platform::Keychain> keychain, AppEventBus& bus,
                             KeychainTelemetry& telemetry, QString service, QString legacyService)
    : m_keychain(std::move(keychain)),
      m_bus(bus),
      m_telemetry(telemetry),
      m_service(std::move(service)),
      m_legacyService(std::move(legacyService)) {}

// MARK: Queries

platform::KeychainQuery KeychainStore::baseQuery(Key key, const QString& service, KeychainKind kind) const {
    platform::KeychainQuery query;
    query.service = service;
    query.account = rawValue(key);
    if (key != Key::memoryForestCacheEncryptionKey) query.accessGroup = accessGroup;
    query.keychain = kind;
    return query;
}

std::vector<QString> KeychainStore::servicesFor(Key key) const {
    if (key == Key::memoryForestCacheEncryptionKey) return {m_service};
    return {m_service, m_legacyService};
}

namespace {
platform::KeychainAttributes attributesFor(KeychainStore::Key key, const QByteArray& value) {
    platform::KeychainAttributes attributes;
    attributes.data = value;
    attributes.accessibility = key == KeychainStore::Key::memoryForestCacheEncryptionKey
                                   ? platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly
                                   : platform::KeychainAccessibility::afterFirstUnlock;
    return attributes;
}

platform::KeychainQuery withoutGroup(const platform::KeychainQuery& query) {
    platform::KeychainQuery reduced;
    reduced.service = query.service;
    reduced.account = query.account;
    reduced.keychain = query.keychain;
    reduced.allowUserInteraction = query.allowUserInteraction;
    return reduced;
}
} // namespace

// MARK: Reads

std::optional<QByteArray> KeychainStore::data(Key key) {
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
        epoch = m_cacheEpoch;
    }
    for (const QString& service : servicesFor(key)) {
        auto bytes = readDataProtection(key, service);
        if (!bytes) bytes = readLegacy(key, service);
        if (!bytes) continue;
        std::lock_guard lock(m_mutex);
        // A removal that ran meanwhile wins: the value is returned once but
        // never cached, so a removed credential cannot come back.
        if (m_cacheEpoch == epoch) m_cache[key] = *bytes;
        return bytes;
    }
    return std::nullopt;
}

std::optional<QString> KeychainStore::string(Key key) {
    auto bytes = data(key);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(*bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QByteArray> KeychainStore::readDataProtection(Key key, const QString& service) {
    auto query = baseQuery(key, service, KeychainKind::dataProtection);
    auto result = m_keychain->copyMatching(query);
    if (groupUnusable(platform::code(result.status))) result = m_keychain->copyMatching(withoutGroup(query));
    const auto status = platform::code(result.status);
    if (status == kSuccess) return result.data.value_or(QByteArray());
    if (status != kNotFound) reportFailure(QStringLiteral("keychain.readFailed"), key, status, Backend::dataProtection);
    return std::nullopt;
}

std::optional<QByteArray> KeychainStore::readLegacy(Key key, const QString& service) {
    auto query = baseQuery(key, service, KeychainKind::legacyLogin);
    // Never an unlock or access prompt from a background read.
    query.allowUserInteraction = false;
    auto first = m_keychain->copyMatching(query);
    if (first.status == KeychainStatus::success) return first.data.value_or(QByteArray());
    auto second = m_keychain->copyMatching(withoutGroup(query));
    if (second.status == KeychainStatus::success) return second.data.value_or(QByteArray());
    const auto firstStatus = platform::code(first.status);
    const auto secondStatus = platform::code(second.status);
    if (secondStatus == kNotFound) {
        if (firstStatus != kNotFound && !groupUnusable(firstStatus))
            reportFailure(QStringLiteral("keychain.readFailed"), key, firstStatus, Backend::legacyLogin);
    } else {
        reportFailure(QStringLiteral("keychain.readFailed"), key, secondStatus, Backend::legacyLogin);
    }
    return std::nullopt;
}

// MARK: Writes

KeychainStatus KeychainStore::upsert(const platform::KeychainQuery& query,
                                     const platform::KeychainAttributes& attributes) {
    auto status = m_keychain->update(query, attributes);
    if (status == KeychainStatus::itemNotFound) status = m_keychain->add(query, attributes);
    return status;
}

bool KeychainStore::writeDataProtection(Key key, const QByteArray& value) {
    const auto attributes = attributesFor(key, value);
    auto query = baseQuery(key, m_service, KeychainKind::dataProtection);
    auto status = platform::code(upsert(query, attributes));
    if (groupUnusable(status)) status = platform::code(upsert(withoutGroup(query), attributes));
    if (status != kSuccess) reportFailure(QStringLiteral("keychain.writeFailed"), key, status, Backend::dataProtection);
    return status == kSuccess;
}

bool KeychainStore::writeLegacy(Key key, const QByteArray& value) {
    const auto query = withoutGroup(baseQuery(key, m_service, KeychainKind::legacyLogin));
    const auto status = platform::code(upsert(query, attributesFor(key, value)));
    if (status != kSuccess) {
        qCCritical(lcKeychain).nospace() << "keychain WRITE(legacy) " << rawValue(key) << ": status " << status;
        reportFailure(QStringLiteral("keychain.writeFailed"), key, status, Backend::legacyLogin);
    }
    return status == kSuccess;
}

bool KeychainStore::set(const QByteArray& value, Key key) {
    const bool dataProtection = writeDataProtection(key, value);
    const bool legacy = writeLegacy(key, value);
    if (!dataProtection && !legacy) return false;
    std::lock_guard lock(m_mutex);
    m_cache[key] = value;
    return true;
}

// MARK: Removal

std::vector<std::int32_t> KeychainStore::remove(Key key) {
    std::vector<std::int32_t> statuses;
    for (const QString& service : servicesFor(key)) {
        const auto dataProtection = baseQuery(key, service, KeychainKind::dataProtection);
        const auto legacy = baseQuery(key, service, KeychainKind::legacyLogin);
        for (const auto& query : {dataProtection, withoutGroup(dataProtection), legacy, withoutGroup(legacy)})
            statuses.push_back(platform::code(m_keychain->remove(query)));
    }
    std::lock_guard lock(m_mutex);
    m_cache.erase(key);
    ++m_cacheEpoch;
    return statuses;
}

void KeychainStore::removeAuthCredentials(const std::vector<Key>& keys, const QString& reason) {
    std::vector<std::int32_t> statuses;
    for (Key key : keys) {
        auto removed = remove(key);
        statuses.insert(statuses.end(), removed.begin(), removed.end());
    }
    std::int64_t successes = 0, notFound = 0, failures = 0;
    std::optional<std::int32_t> firstFailure;
    for (auto status : statuses) {
        if (status == kSuccess) {
            ++successes;
        } else if (status == kNotFound) {
            ++notFound;
        } else {
            ++failures;
            if (!firstFailure) firstFailure = status;
        }
    }
    QString result;
    if (failures > 0) {
        result = QStringLiteral("partial_failure");
    } else if (successes > 0) {
        result = notFound > 0 ? QStringLiteral("mixed_deleted_and_absent") : QStringLiteral("deleted");
    } else {
        result = QStringLiteral("already_absent");
    }
    m_telemetry.recordAuthCredentialClear(reason, result, firstFailure.value_or(0), successes, notFound, failures);
}

void KeychainStore::clearCache() {
    std::lock_guard lock(m_mutex);
    m_cache.clear();
    ++m_cacheEpoch;
}

// MARK: Reports

void KeychainStore::reportFailure(const QString& operation, Key key, std::int32_t status, Backend backend) {
    const QString dedupe =
        QStringLiteral("%1|%2|%3|%4").arg(operation, backendName(backend), rawValue(key)).arg(status);
    {
        std::lock_guard lock(m_mutex);
        if (m_publishedFailures.contains(dedupe)) return;
        m_publishedFailures.insert(dedupe);
    }
    m_telemetry.recordKeychainOperation(
        operation.contains(QLatin1String("read"), Qt::CaseInsensitive) ? QStringLiteral("auth_read")
                                                                        : QStringLiteral("auth_write"),
        QStringLiteral("failed"), status);
    m_bus.publish(AppEvent::Category::auth, AppEvent::Severity::warning, operation,
                  QStringLiteral("key=%1 status=%2 backend=%3").arg(rawValue(key)).arg(status).arg(backendName(backend)));
}

// MARK: Self-check

KeychainStore::KeychainHealth KeychainStore::launchSelfCheck() {
    const QByteArray probe("ok");
    platform::KeychainAttributes attributes;
    attributes.data = probe;
    attributes.accessibility = platform::KeychainAccessibility::afterFirstUnlock;

    auto query = baseQuery(Key::launchCanary, m_service, KeychainKind::dataProtection);
    m_keychain->remove(query);
    const auto a = platform::code(m_keychain->add(query, attributes));
    std::optional<std::int32_t> b;
    if (a != kSuccess) {
        query = withoutGroup(query);
        m_keychain->remove(query);
        b = platform::code(m_keychain->add(query, attributes));
    }
    std::optional<std::int32_t> readStatus;
    bool dataProtectionWorks = false;
    if (a == kSuccess || b == kSuccess) {
        const auto read = m_keychain->copyMatching(query);
        readStatus = platform::code(read.status);
        dataProtectionWorks = *readStatus == kSuccess && read.data == probe;
    }
    m_keychain->remove(query);

    KeychainHealth health;
    health.dataProtectionWorks = dataProtectionWorks;
    health.accessGroupHonored = a == kSuccess;
    health.sessionTokenPresent = string(Key::kratosSessionToken).has_value();
    health.accessGroupWriteStatus = a;
    health.fallbackWriteStatus = b;
    health.readStatus = readStatus;
    {
        std::lock_guard lock(m_mutex);
        m_cachedLaunchHealth = health;
    }

    const QString result = !dataProtectionWorks ? QStringLiteral("failed")
                           : a == kSuccess      ? QStringLiteral("succeeded")
                                                : QStringLiteral("fallback_succeeded");
    m_telemetry.recordKeychainOperation(QStringLiteral("launch_self_check"), result, readStatus ? readStatus : b);
    m_telemetry.recordLaunchKeychainHealth(health.dataProtectionWorks, health.accessGroupHonored,
                                           health.sessionTokenPresent);
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    m_bus.publish(AppEvent::Category::auth, AppEvent::Severity::info, QStringLiteral("keychain.selfCheck"),
                  QStringLiteral("dataProtectionWorks=%1 accessGroupHonored=%2 sessionTokenPresent=%3")
                      .arg(flag(health.dataProtectionWorks), flag(health.accessGroupHonored),
                           flag(health.sessionTokenPresent)));
    return health;
}

std::optional<KeychainStore::KeychainHealth> KeychainStore::cachedLaunchSelfCheckHealth() const {
    std::lock_guard lock(m_mutex);
    return m_cachedLaunchHealth;
}

bool KeychainStore::setCredential(const QString& value, Key key, AppEventBus& bus) {
    if (set(value, key)) return true;
    qCCritical(lcKeychain) << "keychain write failed for" << rawValue(key);
    bus.publish(AppEvent::Category::auth, AppEvent::Severity::error, QStringLiteral("auth.keychainWriteFailed"),
                QStringLiteral("key=") + rawValue(key));
    return false;
}

} // namespace vesk
