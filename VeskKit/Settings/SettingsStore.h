#pragma once

#include "Platform/UserDefaults.h"
#include "VeskKit/Service/VeskEndpoint.h"
#include "VeskKit/Settings/LanguageOptions.h"

#include <QLatin1String>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace vesk {

// How the microphone is captured: plain hardware input, or voice-processing
// input with echo cancellation.
enum class CaptureKind { hal, vpio };

// The user's settings. Nothing is cached: every property reads or writes one
// of two user-defaults suites, so any number of stores over the same suites
// (and SettingsStore::shared()) agree at once, and change signals follow the
// suites, whoever wrote them. Any thread may read and write; signals are
// delivered on the store's thread.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString languageHint READ languageHint WRITE setLanguageHint NOTIFY languageHintChanged)
    Q_PROPERTY(bool autoEditAfterDictation READ autoEditAfterDictation WRITE setAutoEditAfterDictation NOTIFY
                   autoEditAfterDictationChanged)
    Q_PROPERTY(bool screenContextEnabled READ screenContextEnabled WRITE setScreenContextEnabled NOTIFY
                   screenContextEnabledChanged)
    Q_PROPERTY(bool screenContextDebugLogging READ screenContextDebugLogging WRITE setScreenContextDebugLogging
                   NOTIFY screenContextDebugLoggingChanged)
    Q_PROPERTY(bool personalizationEvidenceEnabled READ personalizationEvidenceEnabled WRITE
                   setPersonalizationEvidenceEnabled NOTIFY personalizationEvidenceEnabledChanged)
    Q_PROPERTY(bool orbVisible READ orbVisible WRITE setOrbVisible NOTIFY orbVisibleChanged)
    Q_PROPERTY(QString dictationHotkey READ dictationHotkey WRITE setDictationHotkey NOTIFY dictationHotkeyChanged)
    Q_PROPERTY(bool clipboardHistoryEnabled READ clipboardHistoryEnabled WRITE setClipboardHistoryEnabled NOTIFY
                   clipboardHistoryEnabledChanged)
    Q_PROPERTY(QString preferredMicDeviceUID READ preferredMicDeviceUID WRITE setPreferredMicDeviceUID NOTIFY
                   preferredMicDeviceUIDChanged)
    Q_PROPERTY(int idleTimeoutMinutes READ idleTimeoutMinutes WRITE setIdleTimeoutMinutes NOTIFY
                   idleTimeoutMinutesChanged)
    Q_PROPERTY(bool sttABDebugEnabled READ sttABDebugEnabled WRITE setSttABDebugEnabled)
    Q_PROPERTY(bool echoCancellationEnabled READ echoCancellationEnabled WRITE setEchoCancellationEnabled NOTIFY
                   echoCancellationEnabledChanged)
    Q_PROPERTY(bool privacyMode READ privacyMode WRITE setPrivacyMode NOTIFY privacyModeChanged)
    Q_PROPERTY(bool dataRetentionEnabled READ dataRetentionEnabled WRITE setDataRetentionEnabled NOTIFY
                   dataRetentionEnabledChanged)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled)
    Q_PROPERTY(bool incognitoMode READ incognitoMode WRITE setIncognitoMode NOTIFY incognitoModeChanged)
    Q_PROPERTY(qint64 contentPersistenceEpoch READ contentPersistenceEpoch NOTIFY contentPersistenceEpochChanged)
    Q_PROPERTY(bool suppressesServerContentPersistence READ suppressesServerContentPersistence NOTIFY
                   contentPrivacyChanged)
    Q_PROPERTY(bool allowsPersonalizationEvidence READ allowsPersonalizationEvidence NOTIFY contentPrivacyChanged)

public:
    // Key names are public so that a view can bind a control straight to a
    // key of the shared suite.
    struct Keys {
        static constexpr QLatin1String endpoint{"veskEndpoint"};
        static constexpr QLatin1String languageHint{"veskLanguageHint"};
        static constexpr QLatin1String secondaryLanguageHint{"veskSecondaryLanguageHint"};
        static constexpr QLatin1String autoEditAfterDictation{"veskAutoEditAfterDictation"};
        static constexpr QLatin1String screenContextEnabled{"veskScreenContextEnabled"};
        static constexpr QLatin1String screenContextDebugLogging{"veskScreenContextDebugLogging"};
        static constexpr QLatin1String personalizationEvidenceEnabled{"veskPersonalizationEvidenceEnabled"};
        static constexpr QLatin1String orbVisible{"veskOrbVisible"};
        static constexpr QLatin1String dictationHotkey{"veskDictationHotkey"};
        static constexpr QLatin1String clipboardHistoryEnabled{"veskClipboardHistoryEnabled"};
        static constexpr QLatin1String preferredMicDeviceUID{"veskPreferredMicDeviceUID"};
        static constexpr QLatin1String idleTimeoutMinutes{"veskIdleTimeoutMinutes"};
        static constexpr QLatin1String sttABDebugEnabled{"veskSTTABDebugEnabled"};
        static constexpr QLatin1String echoCancellationEnabled{"veskAppleEchoCancellationEnabled"};
        static constexpr QLatin1String privacyMode{"veskPrivacyMode"};
        static constexpr QLatin1String dataRetentionEnabled{"veskDataRetentionEnabled"};
        static constexpr QLatin1String diagnosticsEnabled{"veskDiagnosticsEnabled"};
        static constexpr QLatin1String pendingContentDeletionRequestId{"veskPendingContentDeletionRequestId"};
        static constexpr QLatin1String pendingContentDeletionPurgeAt{"veskPendingContentDeletionPurgeAt"};
        static constexpr QLatin1String incognitoMode{"veskIncognitoMode"};
        // The user-facing settings (without the secondary language and the
        // pending content deletion).
        static constexpr std::array<QLatin1String, 17> all{
            endpoint, languageHint, autoEditAfterDictation, screenContextEnabled, screenContextDebugLogging,
            personalizationEvidenceEnabled, orbVisible, dictationHotkey, clipboardHistoryEnabled,
            preferredMicDeviceUID, idleTimeoutMinutes, echoCancellationEnabled, sttABDebugEnabled, privacyMode,
            dataRetentionEnabled, diagnosticsEnabled, incognitoMode,
        };
    };

    static constexpr QLatin1String sharedSuiteName{"dev.tarnel.vesk.shared"};
    static constexpr QLatin1String contentPersistenceDidChange{"dev.tarnel.vesk.contentPersistenceDidChange"};
    static constexpr QLatin1String contentPersistenceEpochKey{"vesk.internal.contentPersistenceEpoch.v1"};
    static constexpr QLatin1String orbVisibleMigratedKey{"vesk.settings.orbVisibleMigratedToStandard.v1"};
    static constexpr bool sttABDebugAvailable = false;

    // The environment a shipped build is locked to.
    static VeskEndpoint releaseLockedEndpoint() { return VeskEndpoint::prod(); }
    // Fixed at build time: releaseLockedEndpoint(), or none in a build
    // configured with VESK_ENDPOINT_UNLOCKED (development against a local or
    // custom service).
    static std::optional<VeskEndpoint> lockedEndpoint();

    // `defaults` is the shared suite and `orbDefaults` the standard one; a
    // null suite opens the process's own suite of that name. The endpoint
    // lock is the build's unless given.
    explicit SettingsStore(std::shared_ptr<platform::UserDefaults> defaults = {},
                           std::shared_ptr<platform::UserDefaults> orbDefaults = {}, QObject* parent = nullptr);
    SettingsStore(std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<platform::UserDefaults> orbDefaults,
                  std::optional<VeskEndpoint> lockedEndpoint, QObject* parent = nullptr);

    // The process-wide store over the process's own suites, made on first use.
    static SettingsStore& shared();

    platform::UserDefaults& defaults() const { return *m_defaults; }
    platform::UserDefaults& orbDefaults() const { return *m_orbDefaults; }

    // MARK: Settings

    // The locked environment when there is one, else the stored one, else
    // VeskEndpoint::standard(). Writing under a lock does nothing.
    VeskEndpoint endpoint() const;
    void setEndpoint(const VeskEndpoint& endpoint);
    static VeskEndpoint resolveEndpoint(const std::optional<VeskEndpoint>& stored,
                                        const std::optional<VeskEndpoint>& locked);

    // The raw stored hint, written unchanged.
    QString languageHint() const;
    void setLanguageHint(const QString& hint);
    // The stored hint when it names a recognisable language, else auto.
    // Choosing the secondary language as primary clears the secondary.
    LanguageOption languageOption() const;
    void setLanguageOption(LanguageOption option);
    // Never equal to the effective primary: choosing that stores auto.
    LanguageOption secondaryLanguageOption() const;
    void setSecondaryLanguageOption(LanguageOption option);
    // The hint key holds anything at all, even an empty string.
    bool hasLanguagePreference() const;
    // Clears a stored hint that names no recognisable language.
    void normalizeLanguagePreference();

    bool autoEditAfterDictation() const;
    void setAutoEditAfterDictation(bool on);
    // Turning screen context on also turns its debug logging on.
    bool screenContextEnabled() const;
    void setScreenContextEnabled(bool on);
    // Lets the take driver log each take's screen context; the screen text in
    // those lines goes through log::Private, never in the clear.
    bool screenContextDebugLogging() const;
    void setScreenContextDebugLogging(bool on);
    bool personalizationEvidenceEnabled() const;
    void setPersonalizationEvidenceEnabled(bool on);
    // Lives in the orb suite.
    bool orbVisible() const;
    void setOrbVisible(bool on);
    // A hotkey descriptor; empty when unset.
    QString dictationHotkey() const;
    void setDictationHotkey(const QString& descriptor);
    bool clipboardHistoryEnabled() const;
    void setClipboardHistoryEnabled(bool on);
    // Empty means the system default input.
    QString preferredMicDeviceUID() const;
    void setPreferredMicDeviceUID(const QString& uid);
    // Within 1...30 on read and on write; 3 when unset or not an integer.
    int idleTimeoutMinutes() const;
    void setIdleTimeoutMinutes(int minutes);
    // Not available in this build: reads false, writes are ignored.
    bool sttABDebugEnabled() const { return false; }
    void setSttABDebugEnabled(bool) {}
    bool echoCancellationEnabled() const;
    void setEchoCancellationEnabled(bool on);
    bool privacyMode() const;
    void setPrivacyMode(bool on);
    // A change of the effective value advances the content-persistence epoch.
    bool dataRetentionEnabled() const;
    void setDataRetentionEnabled(bool on);
    // Diagnostics cannot be turned off: reads true; a write is stored only.
    bool diagnosticsEnabled() const { return true; }
    void setDiagnosticsEnabled(bool on);
    // A change advances the content-persistence epoch.
    bool incognitoMode() const;
    void setIncognitoMode(bool on);
    // Turns incognito off at process start, so it never outlives the process
    // that enabled it.
    void clearIncognitoForNewSession();

    // The service's pending deletion request; an empty value means none.
    std::optional<QString> pendingContentDeletionRequestId() const;
    void setPendingContentDeletionRequestId(const std::optional<QString>& id);
    // The purge time exactly as the service sent it.
    std::optional<QString> pendingContentDeletionPurgeAt() const;
    void setPendingContentDeletionPurgeAt(const std::optional<QString>& purgeAt);

    // MARK: Derived

    // Moves each time the user's content privacy changes; only grows.
    qint64 contentPersistenceEpoch() const;
    // The service must not keep the user's content.
    bool suppressesServerContentPersistence() const;
    bool allowsPersonalizationEvidence() const;
    bool allowsAppDiagnostics() const { return true; }

    CaptureKind captureKind() const;
    CaptureKind effectiveCaptureKind(bool defaultInputIsBuiltIn, bool selectedInputCanUseSystemDefault) const;
    // Voice processing only when echo cancellation is on, the default input
    // is built in and the preferred microphone is that device or not present.
    CaptureKind resolvedCaptureKind() const;

signals:
    void endpointChanged();
    void languageHintChanged();
    void secondaryLanguageHintChanged();
    void autoEditAfterDictationChanged();
    void screenContextEnabledChanged();
    void screenContextDebugLoggingChanged();
    void personalizationEvidenceEnabledChanged();
    void orbVisibleChanged();
    void dictationHotkeyChanged();
    void clipboardHistoryEnabledChanged();
    void preferredMicDeviceUIDChanged();
    void idleTimeoutMinutesChanged();
    void echoCancellationEnabledChanged();
    void privacyModeChanged();
    void dataRetentionEnabledChanged();
    void incognitoModeChanged();
    void pendingContentDeletionChanged();
    void contentPersistenceEpochChanged();
    // Incognito or data retention changed.
    void contentPrivacyChanged();

private:
    bool boolWithDefaultTrue(platform::UserDefaults& suite, const QString& key) const;
    bool plainBool(const QString& key) const;
    QString plainString(const QString& key) const;
    std::optional<QString> nonEmptyString(const QString& key) const;
    void setNonEmptyString(const QString& key, const std::optional<QString>& value);
    void advanceContentPersistenceEpoch();
    void onSuiteChanged(const platform::UserDefaults* suite, const QString& key);
    static void migrateOrbVisibleToStandardIfNeeded(platform::UserDefaults& account, platform::UserDefaults& orb);

    std::shared_ptr<platform::UserDefaults> m_defaults;
    std::shared_ptr<platform::UserDefaults> m_orbDefaults;
    std::optional<VeskEndpoint> m_lockedEndpoint;
};

} // namespace vesk
