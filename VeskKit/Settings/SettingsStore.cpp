#include "VeskKit/Settings/SettingsStore.h"

#include "Platform/Linux/SettingsUserDefaults.h"
#include "Platform/AudioDevices.h"
#include "VeskKit/Core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace vesk {

using platform::UserDefaults;

namespace {

constexpr qint64 kIdleTimeoutDefault = 3;
constexpr qint64 kIdleTimeoutMin = 1;
constexpr qint64 kIdleTimeoutMax = 30;

// Serializes the read-compare-write of the privacy switches and the epoch
// advance across every store in the process, so that two concurrent
// advances count twice and one change of a switch advances once. Recursive
// because a suite reports its change synchronously, and a slot on this
// thread may write a privacy switch again.
std::recursive_mutex& privacyMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// One object per suite for the whole process, so that every store over a
// default suite shares its change signals.
std::shared_ptr<UserDefaults> processSuite(const QString& name) {
    static std::mutex mutex;
    static std::shared_ptr<UserDefaults> shared;
    static std::shared_ptr<UserDefaults> standard;
    std::lock_guard lock(mutex);
    auto& slot = name.isEmpty() ? standard : shared;
    if (!slot) slot = std::make_shared<platform::SettingsUserDefaults>(platform::SettingsUserDefaults::suitePath(name));
    return slot;
}

bool isBlank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace

std::optional<VeskEndpoint> SettingsStore::lockedEndpoint() {
#ifdef VESK_ENDPOINT_UNLOCKED
    return std::nullopt;
#else
    return releaseLockedEndpoint();
#endif
}

SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<UserDefaults> orbDefaults,
                             QObject* parent)
    : SettingsStore(std::move(defaults), std::move(orbDefaults), lockedEndpoint(), parent) {}

SettingsStore::SettingsStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<UserDefaults> orbDefaults,
                             std::optional<VeskEndpoint> lockedEndpoint, QObject* parent)
    : QObject(parent),
      m_defaults(defaults ? std::move(defaults) : processSuite(QString(sharedSuiteName))),
      m_orbDefaults(orbDefaults ? std::move(orbDefaults) : processSuite(QString())),
      m_lockedEndpoint(std::move(lockedEndpoint)) {
    migrateOrbVisibleToStandardIfNeeded(*m_defaults, *m_orbDefaults);

    const UserDefaults* shared = m_defaults.get();
    connect(m_defaults.get(), &UserDefaults::changed, this,
            [this, shared](const QString& key) { onSuiteChanged(shared, key); });
    if (m_orbDefaults != m_defaults) {
        const UserDefaults* orb = m_orbDefaults.get();
        connect(m_orbDefaults.get(), &UserDefaults::changed, this,
                [this, orb](const QString& key) { onSuiteChanged(orb, key); });
    }
}

SettingsStore& SettingsStore::shared() {
    static SettingsStore* instance = [] {
        // Never destroyed: readers may run until the very end of the process.
        auto* store = new SettingsStore();
        if (auto* app = QCoreApplication::instance()) store->moveToThread(app->thread());
        return store;
    }();
    return *instance;
}

// MARK: Endpoint

VeskEndpoint SettingsStore::resolveEndpoint(const std::optional<VeskEndpoint>& stored,
                                            const std::optional<VeskEndpoint>& locked) {
    if (locked) return *locked;
    if (stored) return *stored;
    return VeskEndpoint::standard();
}

VeskEndpoint SettingsStore::endpoint() const {
    std::optional<VeskEndpoint> stored;
    if (const auto text = m_defaults->string(Keys::endpoint)) stored = VeskEndpoint::fromStorageValue(*text);
    return resolveEndpoint(stored, m_lockedEndpoint);
}

void SettingsStore::setEndpoint(const VeskEndpoint& endpoint) {
    if (m_lockedEndpoint) return;
    m_defaults->setString(Keys::endpoint, endpoint.storageValue());
}

// MARK: Languages

QString SettingsStore::languageHint() const {
    return plainString(Keys::languageHint);
}

void SettingsStore::setLanguageHint(const QString& hint) {
    m_defaults->setString(Keys::languageHint, hint);
}

LanguageOption SettingsStore::languageOption() const {
    const auto option = languageOption::fromHint(languageHint());
    return languageOption::isRecognitionSupported(option) ? option : LanguageOption::auto_;
}

void SettingsStore::setLanguageOption(LanguageOption option) {
    // auto and the languages recognition cannot handle are stored as no preference.
    const bool storable = option != LanguageOption::auto_ && languageOption::isRecognitionSupported(option);
    m_defaults->setString(Keys::languageHint, storable ? languageOption::hint(option) : QString());
    if (secondaryLanguageOption() == option) setSecondaryLanguageOption(LanguageOption::auto_);
}

LanguageOption SettingsStore::secondaryLanguageOption() const {
    return languageOption::fromHint(plainString(Keys::secondaryLanguageHint));
}

void SettingsStore::setSecondaryLanguageOption(LanguageOption option) {
    const QString hint = option == languageOption() ? QString() : languageOption::hint(option);
    m_defaults->setString(Keys::secondaryLanguageHint, hint);
}

bool SettingsStore::hasLanguagePreference() const {
    return m_defaults->contains(Keys::languageHint);
}

void SettingsStore::normalizeLanguagePreference() {
    const auto stored = m_defaults->string(Keys::languageHint);
    if (!stored || isBlank(*stored)) return;
    const auto option = languageOption::fromHint(*stored);
    if (option != LanguageOption::auto_ && languageOption::isRecognitionSupported(option)) return;
    m_defaults->setString(Keys::languageHint, QString());
}

// MARK: Plain switches and texts

bool SettingsStore::autoEditAfterDictation() const {
    return boolWithDefaultTrue(*m_defaults, Keys::autoEditAfterDictation);
}
void SettingsStore::setAutoEditAfterDictation(bool on) {
    m_defaults->setBool(Keys::autoEditAfterDictation, on);
}

bool SettingsStore::screenContextEnabled() const {
    return boolWithDefaultTrue(*m_defaults, Keys::screenContextEnabled);
}
void SettingsStore::setScreenContextEnabled(bool on) {
    m_defaults->setBool(Keys::screenContextEnabled, on);
    if (on) m_defaults->setBool(Keys::screenContextDebugLogging, true);
}

bool SettingsStore::screenContextDebugLogging() const {
    return plainBool(Keys::screenContextDebugLogging);
}
void SettingsStore::setScreenContextDebugLogging(bool on) {
    m_defaults->setBool(Keys::screenContextDebugLogging, on);
}

bool SettingsStore::personalizationEvidenceEnabled() const {
    return boolWithDefaultTrue(*m_defaults, Keys::personalizationEvidenceEnabled);
}
void SettingsStore::setPersonalizationEvidenceEnabled(bool on) {
    m_defaults->setBool(Keys::personalizationEvidenceEnabled, on);
}

bool SettingsStore::orbVisible() const {
    return boolWithDefaultTrue(*m_orbDefaults, Keys::orbVisible);
}
void SettingsStore::setOrbVisible(bool on) {
    m_orbDefaults->setBool(Keys::orbVisible, on);
}

QString SettingsStore::dictationHotkey() const {
    return plainString(Keys::dictationHotkey);
}
void SettingsStore::setDictationHotkey(const QString& descriptor) {
    m_defaults->setString(Keys::dictationHotkey, descriptor);
}

bool SettingsStore::clipboardHistoryEnabled() const {
    return plainBool(Keys::clipboardHistoryEnabled);
}
void SettingsStore::setClipboardHistoryEnabled(bool on) {
    m_defaults->setBool(Keys::clipboardHistoryEnabled, on);
}

QString SettingsStore::preferredMicDeviceUID() const {
    return plainString(Keys::preferredMicDeviceUID);
}
void SettingsStore::setPreferredMicDeviceUID(const QString& uid) {
    m_defaults->setString(Keys::preferredMicDeviceUID, uid);
}

int SettingsStore::idleTimeoutMinutes() const {
    const auto stored = m_defaults->integer(Keys::idleTimeoutMinutes);
    if (!stored) return int(kIdleTimeoutDefault);
    return int(std::clamp(*stored, kIdleTimeoutMin, kIdleTimeoutMax));
}
void SettingsStore::setIdleTimeoutMinutes(int minutes) {
    m_defaults->setInteger(Keys::idleTimeoutMinutes, std::clamp(qint64(minutes), kIdleTimeoutMin, kIdleTimeoutMax));
}

bool SettingsStore::echoCancellationEnabled() const {
    return plainBool(Keys::echoCancellationEnabled);
}
void SettingsStore::setEchoCancellationEnabled(bool on) {
    m_defaults->setBool(Keys::echoCancellationEnabled, on);
}

bool SettingsStore::privacyMode() const {
    return plainBool(Keys::privacyMode);
}
void SettingsStore::setPrivacyMode(bool on) {
    m_defaults->setBool(Keys::privacyMode, on);
}

void SettingsStore::setDiagnosticsEnabled(bool on) {
    m_defaults->setBool(Keys::diagnosticsEnabled, on);
}

// MARK: Content privacy

bool SettingsStore::dataRetentionEnabled() const {
    return boolWithDefaultTrue(*m_defaults, Keys::dataRetentionEnabled);
}

void SettingsStore::setDataRetentionEnabled(bool on) {
    bool changed = false;
    {
        std::lock_guard lock(privacyMutex());
        const bool before = dataRetentionEnabled();
        m_defaults->setBool(Keys::dataRetentionEnabled, on);
        changed = before != on;
        if (changed) advanceContentPersistenceEpoch();
    }
    if (changed) NotificationCenter::default_().post(QString(contentPersistenceDidChange), {}, this);
}

bool SettingsStore::incognitoMode() const {
    return plainBool(Keys::incognitoMode);
}

void SettingsStore::setIncognitoMode(bool on) {
    bool changed = false;
    {
        std::lock_guard lock(privacyMutex());
        const bool before = incognitoMode();
        m_defaults->setBool(Keys::incognitoMode, on);
        changed = before != on;
        if (changed) advanceContentPersistenceEpoch();
    }
    if (changed) NotificationCenter::default_().post(QString(contentPersistenceDidChange), {}, this);
}

void SettingsStore::clearIncognitoForNewSession() {
    setIncognitoMode(false);
}

qint64 SettingsStore::contentPersistenceEpoch() const {
    return m_defaults->integer(contentPersistenceEpochKey).value_or(0);
}

// Called with the privacy lock held; the caller posts the notification
// after releasing it.
void SettingsStore::advanceContentPersistenceEpoch() {
    m_defaults->setInteger(contentPersistenceEpochKey, contentPersistenceEpoch() + 1);
}

bool SettingsStore::suppressesServerContentPersistence() const {
    return incognitoMode() || !dataRetentionEnabled();
}

bool SettingsStore::allowsPersonalizationEvidence() const {
    return !incognitoMode() && dataRetentionEnabled();
}

std::optional<QString> SettingsStore::pendingContentDeletionRequestId() const {
    return nonEmptyString(Keys::pendingContentDeletionRequestId);
}
void SettingsStore::setPendingContentDeletionRequestId(const std::optional<QString>& id) {
    setNonEmptyString(Keys::pendingContentDeletionRequestId, id);
}

std::optional<QString> SettingsStore::pendingContentDeletionPurgeAt() const {
    return nonEmptyString(Keys::pendingContentDeletionPurgeAt);
}
void SettingsStore::setPendingContentDeletionPurgeAt(const std::optional<QString>& purgeAt) {
    setNonEmptyString(Keys::pendingContentDeletionPurgeAt, purgeAt);
}

// MARK: Capture kind

CaptureKind SettingsStore::captureKind() const {
    return echoCancellationEnabled() ? CaptureKind::vpio : CaptureKind::hal;
}

CaptureKind SettingsStore::effectiveCaptureKind(bool defaultInputIsBuiltIn, bool selectedInputCanUseSystemDefault) const {
    return defaultInputIsBuiltIn && selectedInputCanUseSystemDefault && echoCancellationEnabled() ? CaptureKind::vpio
                                                                                                  : CaptureKind::hal;
}

CaptureKind SettingsStore::resolvedCaptureKind() const {
    if (!echoCancellationEnabled()) return CaptureKind::hal;
    const auto* catalog = platform::sharedAudioDeviceCatalog();
    if (!catalog) return CaptureKind::hal;
    const auto preferred = catalog->deviceWithUid(preferredMicDeviceUID());
    const auto defaultDevice = catalog->defaultInputDeviceID();
    if (!defaultDevice) return CaptureKind::hal;
    // Voice processing always captures from the system default input, so it
    // is only right when that is the built-in microphone the user wants.
    const auto defaultInfo = catalog->device(*defaultDevice);
    const bool builtIn = defaultInfo && defaultInfo->transport == platform::AudioTransport::builtIn;
    const bool preferredIsDefault = !preferred || preferred->id == *defaultDevice;
    return builtIn && preferredIsDefault ? CaptureKind::vpio : CaptureKind::hal;
}

// MARK: Readings

bool SettingsStore::boolWithDefaultTrue(UserDefaults& suite, const QString& key) const {
    // A stored value of another kind is not a Boolean and reads false.
    if (!suite.contains(key)) return true;
    return suite.boolValue(key).value_or(false);
}

bool SettingsStore::plainBool(const QString& key) const {
    return m_defaults->boolValue(key).value_or(false);
}

QString SettingsStore::plainString(const QString& key) const {
    return m_defaults->string(key).value_or(QString());
}

std::optional<QString> SettingsStore::nonEmptyString(const QString& key) const {
    auto value = m_defaults->string(key);
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

void SettingsStore::setNonEmptyString(const QString& key, const std::optional<QString>& value) {
    if (!value || value->isEmpty()) {
        m_defaults->remove(key);
    } else {
        m_defaults->setString(key, *value);
    }
}

void SettingsStore::migrateOrbVisibleToStandardIfNeeded(UserDefaults& account, UserDefaults& orb) {
    if (orb.boolValue(orbVisibleMigratedKey).value_or(false)) return;
    if (!orb.contains(Keys::orbVisible)) {
        if (const auto visible = account.boolValue(Keys::orbVisible)) orb.setBool(Keys::orbVisible, *visible);
    }
    orb.setBool(orbVisibleMigratedKey, true);
}

// MARK: Change signals

void SettingsStore::onSuiteChanged(const UserDefaults* suite, const QString& key) {
    if (suite == m_orbDefaults.get() && key == Keys::orbVisible) emit orbVisibleChanged();
    if (suite != m_defaults.get()) return;

    if (key == Keys::endpoint) {
        emit endpointChanged();
    } else if (key == Keys::languageHint) {
        emit languageHintChanged();
    } else if (key == Keys::secondaryLanguageHint) {
        emit secondaryLanguageHintChanged();
    } else if (key == Keys::autoEditAfterDictation) {
        emit autoEditAfterDictationChanged();
    } else if (key == Keys::screenContextEnabled) {
        emit screenContextEnabledChanged();
    } else if (key == Keys::screenContextDebugLogging) {
        emit screenContextDebugLoggingChanged();
    } else if (key == Keys::personalizationEvidenceEnabled) {
        emit personalizationEvidenceEnabledChanged();
    } else if (key == Keys::dictationHotkey) {
        emit dictationHotkeyChanged();
    } else if (key == Keys::clipboardHistoryEnabled) {
        emit clipboardHistoryEnabledChanged();
    } else if (key == Keys::preferredMicDeviceUID) {
        emit preferredMicDeviceUIDChanged();
    } else if (key == Keys::idleTimeoutMinutes) {
        emit idleTimeoutMinutesChanged();
    } else if (key == Keys::echoCancellationEnabled) {
        emit echoCancellationEnabledChanged();
    } else if (key == Keys::privacyMode) {
        emit privacyModeChanged();
    } else if (key == Keys::dataRetentionEnabled) {
        emit dataRetentionEnabledChanged();
        emit contentPrivacyChanged();
    } else if (key == Keys::incognitoMode) {
        emit incognitoModeChanged();
        emit contentPrivacyChanged();
    } else if (key == Keys::pendingContentDeletionRequestId || key == Keys::pendingContentDeletionPurgeAt) {
        emit pendingContentDeletionChanged();
    } else if (key == contentPersistenceEpochKey) {
        emit contentPersistenceEpochChanged();
    }
}

} // namespace vesk
