#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Audio/AudioInputDevices.h"
#include "VeskKit/Core/NotificationCenter.h"
#include "VeskKit/Settings/SettingsStore.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vesk;
using platform::DefaultsValue;
using platform::InMemoryUserDefaults;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryUserDefaults> shared = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemoryUserDefaults> orb = std::make_shared<InMemoryUserDefaults>();

    std::unique_ptr<SettingsStore> makeStore(std::optional<VeskEndpoint> lock = std::nullopt) {
        return std::make_unique<SettingsStore>(shared, orb, lock);
    }

    // Counts "contentPersistenceDidChange" posts from `store`.
    NotificationObservation countPosts(const SettingsStore& store, std::atomic<int>& posts) {
        return NotificationCenter::default_().observe(
            QString(SettingsStore::contentPersistenceDidChange), [&posts](const Notification&) { ++posts; }, &store);
    }
};

QVariant endpointText(const SettingsStore& s) {
    return s.endpoint().storageValue();
}

struct KeyRow {
    QString key;
    bool inOrbSuite;
    std::function<QVariant(const SettingsStore&)> read;
    QVariant whenAbsent;
    DefaultsValue wrongKind;
    QVariant whenWrongKind;
};

} // namespace

// Every setting: its key and suite, what it reads when absent, and what a
// value of the wrong kind (as a hand edit or an older build may leave) reads.
TEST_F(SettingsStoreTest, EveryKeyReadsItsDefaultAndToleratesAValueOfTheWrongKind) {
    using S = const SettingsStore&;
    const std::vector<KeyRow> rows = {
        {SettingsStore::Keys::endpoint, false, endpointText, "qa", DefaultsValue(true), "qa"},
        {SettingsStore::Keys::endpoint, false, endpointText, "qa", DefaultsValue(QStringLiteral("moon")), "qa"},
        {SettingsStore::Keys::languageHint, false, [](S s) { return QVariant(s.languageHint()); }, "", DefaultsValue(qint64(5)), ""},
        {SettingsStore::Keys::languageHint, false, [](S s) { return QVariant(rawValue(s.languageOption())); }, "auto", DefaultsValue(qint64(5)), "auto"},
        {SettingsStore::Keys::languageHint, false, [](S s) { return QVariant(s.hasLanguagePreference()); }, false, DefaultsValue(qint64(5)), true},
        {SettingsStore::Keys::secondaryLanguageHint, false, [](S s) { return QVariant(rawValue(s.secondaryLanguageOption())); }, "auto", DefaultsValue(true), "auto"},
        {SettingsStore::Keys::autoEditAfterDictation, false, [](S s) { return QVariant(s.autoEditAfterDictation()); }, true, DefaultsValue(QStringLiteral("true")), false},
        {SettingsStore::Keys::screenContextEnabled, false, [](S s) { return QVariant(s.screenContextEnabled()); }, true, DefaultsValue(qint64(1)), false},
        {SettingsStore::Keys::screenContextDebugLogging, false, [](S s) { return QVariant(s.screenContextDebugLogging()); }, false, DefaultsValue(QStringLiteral("true")), false},
        {SettingsStore::Keys::personalizationEvidenceEnabled, false, [](S s) { return QVariant(s.personalizationEvidenceEnabled()); }, true, DefaultsValue(qint64(1)), false},
        {SettingsStore::Keys::orbVisible, true, [](S s) { return QVariant(s.orbVisible()); }, true, DefaultsValue(QStringLiteral("yes")), false},
        {SettingsStore::Keys::dictationHotkey, false, [](S s) { return QVariant(s.dictationHotkey()); }, "", DefaultsValue(qint64(59)), ""},
        {SettingsStore::Keys::clipboardHistoryEnabled, false, [](S s) { return QVariant(s.clipboardHistoryEnabled()); }, false, DefaultsValue(qint64(1)), false},
        {SettingsStore::Keys::preferredMicDeviceUID, false, [](S s) { return QVariant(s.preferredMicDeviceUID()); }, "", DefaultsValue(QByteArray("uid")), ""},
        {SettingsStore::Keys::idleTimeoutMinutes, false, [](S s) { return QVariant(s.idleTimeoutMinutes()); }, 3, DefaultsValue(QStringLiteral("10")), 3},
        {SettingsStore::Keys::idleTimeoutMinutes, false, [](S s) { return QVariant(s.idleTimeoutMinutes()); }, 3, DefaultsValue(10.0), 3},
        {SettingsStore::Keys::sttABDebugEnabled, false, [](S s) { return QVariant(s.sttABDebugEnabled()); }, false, DefaultsValue(true), false},
        {SettingsStore::Keys::echoCancellationEnabled, false, [](S s) { return QVariant(s.echoCancellationEnabled()); }, false, DefaultsValue(QStringLiteral("1")), false},
        {SettingsStore::Keys::privacyMode, false, [](S s) { return QVariant(s.privacyMode()); }, false, DefaultsValue(qint64(1)), false},
        {SettingsStore::Keys::dataRetentionEnabled, false, [](S s) { return QVariant(s.dataRetentionEnabled()); }, true, DefaultsValue(QStringLiteral("true")), false},
        {SettingsStore::Keys::diagnosticsEnabled, false, [](S s) { return QVariant(s.diagnosticsEnabled()); }, true, DefaultsValue(false), true},
        {SettingsStore::Keys::incognitoMode, false, [](S s) { return QVariant(s.incognitoMode()); }, false, DefaultsValue(qint64(1)), false},
        {SettingsStore::Keys::pendingContentDeletionRequestId, false, [](S s) { return QVariant(s.pendingContentDeletionRequestId().value_or("<none>")); }, "<none>", DefaultsValue(qint64(7)), "<none>"},
        {SettingsStore::Keys::pendingContentDeletionPurgeAt, false, [](S s) { return QVariant(s.pendingContentDeletionPurgeAt().value_or("<none>")); }, "<none>", DefaultsValue(QStringLiteral("")), "<none>"},
        {SettingsStore::contentPersistenceEpochKey, false, [](S s) { return QVariant(s.contentPersistenceEpoch()); }, qint64(0), DefaultsValue(QStringLiteral("4")), qint64(0)},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        shared = std::make_shared<InMemoryUserDefaults>();
        orb = std::make_shared<InMemoryUserDefaults>();
        auto store = makeStore();
        EXPECT_EQ(row.read(*store), row.whenAbsent);
        (row.inOrbSuite ? *orb : *shared).setValue(row.key, row.wrongKind);
        EXPECT_EQ(row.read(*store), row.whenWrongKind);
    }

    // A fresh suite: the derived decisions.
    shared = std::make_shared<InMemoryUserDefaults>();
    auto fresh = makeStore();
    EXPECT_FALSE(fresh->suppressesServerContentPersistence());
    EXPECT_TRUE(fresh->allowsPersonalizationEvidence());
    EXPECT_TRUE(fresh->allowsAppDiagnostics());

    EXPECT_EQ(SettingsStore::Keys::all.size(), 17u);
    EXPECT_EQ(QString(SettingsStore::Keys::all.front()), "veskEndpoint");
    EXPECT_EQ(QString(SettingsStore::Keys::all.back()), "veskIncognitoMode");
}

TEST_F(SettingsStoreTest, WritesStoreNativeValuesThatAnotherStoreReadsAtOnce) {
    auto writer = makeStore();
    auto reader = makeStore();
    int incognitoSignals = 0, privacySignals = 0, orbSignals = 0;
    QObject::connect(reader.get(), &SettingsStore::incognitoModeChanged, [&] { ++incognitoSignals; });
    QObject::connect(reader.get(), &SettingsStore::contentPrivacyChanged, [&] { ++privacySignals; });
    QObject::connect(reader.get(), &SettingsStore::orbVisibleChanged, [&] { ++orbSignals; });

    writer->setAutoEditAfterDictation(false);
    writer->setPrivacyMode(true);
    writer->setDictationHotkey(QStringLiteral("ctrl+59"));
    writer->setPreferredMicDeviceUID(QStringLiteral("BuiltInMicrophoneDevice"));
    writer->setOrbVisible(false);
    writer->setIncognitoMode(true);
    writer->setDiagnosticsEnabled(false);
    writer->setSttABDebugEnabled(true);

    EXPECT_FALSE(reader->autoEditAfterDictation());
    EXPECT_TRUE(reader->privacyMode());
    EXPECT_EQ(reader->dictationHotkey(), "ctrl+59");
    EXPECT_EQ(reader->preferredMicDeviceUID(), "BuiltInMicrophoneDevice");
    EXPECT_FALSE(reader->orbVisible());
    EXPECT_TRUE(reader->incognitoMode());
    EXPECT_TRUE(reader->suppressesServerContentPersistence());
    EXPECT_FALSE(reader->allowsPersonalizationEvidence());

    EXPECT_EQ(shared->boolValue(SettingsStore::Keys::autoEditAfterDictation), false);
    EXPECT_EQ(orb->boolValue(SettingsStore::Keys::orbVisible), false);
    EXPECT_FALSE(shared->contains(SettingsStore::Keys::orbVisible));
    // Diagnostics are stored as written but always read on.
    EXPECT_EQ(shared->boolValue(SettingsStore::Keys::diagnosticsEnabled), false);
    EXPECT_TRUE(reader->diagnosticsEnabled());
    // The A/B debug switch is not available: nothing is stored.
    EXPECT_FALSE(shared->contains(SettingsStore::Keys::sttABDebugEnabled));

    EXPECT_EQ(incognitoSignals, 1);
    EXPECT_EQ(privacySignals, 1);
    EXPECT_EQ(orbSignals, 1);
}

TEST_F(SettingsStoreTest, IdleTimeoutIsClampedOnReadAndWrite) {
    auto store = makeStore();
    const std::vector<std::pair<int, qint64>> writes = {{0, 1}, {-5, 1}, {1, 1}, {12, 12}, {30, 30}, {45, 30}};
    for (const auto& [written, stored] : writes) {
        store->setIdleTimeoutMinutes(written);
        EXPECT_EQ(shared->integer(SettingsStore::Keys::idleTimeoutMinutes), stored) << written;
    }
    shared->setInteger(SettingsStore::Keys::idleTimeoutMinutes, 100);
    EXPECT_EQ(store->idleTimeoutMinutes(), 30);
    shared->setInteger(SettingsStore::Keys::idleTimeoutMinutes, -3);
    EXPECT_EQ(store->idleTimeoutMinutes(), 1);
}

TEST_F(SettingsStoreTest, ContentPersistenceEpochMovesOnceForEachRealPrivacyChange) {
    auto store = makeStore();
    std::atomic<int> posts = 0;
    auto observation = countPosts(*store, posts);

    // Data retention is on when absent: writing on changes nothing effective.
    store->setDataRetentionEnabled(true);
    EXPECT_EQ(shared->boolValue(SettingsStore::Keys::dataRetentionEnabled), true);
    EXPECT_EQ(store->contentPersistenceEpoch(), 0);
    EXPECT_EQ(posts, 0);

    store->setDataRetentionEnabled(false);
    EXPECT_EQ(store->contentPersistenceEpoch(), 1);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(store->suppressesServerContentPersistence());
    EXPECT_FALSE(store->allowsPersonalizationEvidence());

    store->setIncognitoMode(true);
    store->setIncognitoMode(true);
    EXPECT_EQ(store->contentPersistenceEpoch(), 2);
    EXPECT_EQ(posts, 2);

    store->clearIncognitoForNewSession();
    EXPECT_FALSE(store->incognitoMode());
    EXPECT_EQ(store->contentPersistenceEpoch(), 3);
    EXPECT_EQ(posts, 3);

    // Already off: written, not announced.
    store->clearIncognitoForNewSession();
    EXPECT_EQ(shared->boolValue(SettingsStore::Keys::incognitoMode), false);
    EXPECT_EQ(store->contentPersistenceEpoch(), 3);
    EXPECT_EQ(posts, 3);
}

TEST_F(SettingsStoreTest, ConcurrentPrivacyChangesNeverLoseAnEpochStep) {
    // Two stores on one suite, two threads, each flipping its own switch, so
    // every write is a real change and must move the epoch exactly once.
    auto first = makeStore();
    auto second = makeStore();
    std::atomic<int> posts = 0;
    auto o1 = countPosts(*first, posts);
    auto o2 = countPosts(*second, posts);
    constexpr int flips = 500;

    std::thread incognito([&] {
        for (int i = 0; i < flips; ++i) first->setIncognitoMode(i % 2 == 0);
    });
    std::thread retention([&] {
        for (int i = 0; i < flips; ++i) second->setDataRetentionEnabled(i % 2 != 0);
    });
    incognito.join();
    retention.join();

    EXPECT_EQ(first->contentPersistenceEpoch(), 2 * flips);
    EXPECT_EQ(posts, 2 * flips);
    // The change signals queued to this thread are harmless to drain.
    QCoreApplication::processEvents();
}

TEST_F(SettingsStoreTest, LanguagesAreFilteredToRecognisableOnesAndKeptApart) {
    auto store = makeStore();
    const std::vector<std::pair<QString, LanguageOption>> readings = {
        {QStringLiteral("hi_IN"), LanguageOption::hindi},
        {QStringLiteral("en-US"), LanguageOption::english},
        {QStringLiteral("as-IN"), LanguageOption::auto_}, // no recognition support
        {QStringLiteral("klingon"), LanguageOption::auto_},
    };
    for (const auto& [hint, option] : readings) {
        store->setLanguageHint(hint);
        EXPECT_EQ(store->languageOption(), option) << hint.toStdString();
        EXPECT_EQ(store->languageHint(), hint);
    }

    // Normalizing clears what names no usable language and keeps the rest.
    const std::vector<std::pair<QString, QString>> normalized = {
        {QStringLiteral("as-IN"), QString()},
        {QStringLiteral("auto"), QString()},
        {QStringLiteral("hi-IN"), QStringLiteral("hi-IN")},
        {QStringLiteral(" \t"), QStringLiteral(" \t")},
        {QString(), QString()},
    };
    for (const auto& [stored, after] : normalized) {
        store->setLanguageHint(stored);
        store->normalizeLanguagePreference();
        EXPECT_EQ(store->languageHint(), after) << stored.toStdString();
    }
    shared->remove(SettingsStore::Keys::languageHint);
    store->normalizeLanguagePreference();
    EXPECT_FALSE(store->hasLanguagePreference());

    // Languages without recognition support are stored as no preference.
    store->setLanguageOption(LanguageOption::urdu);
    EXPECT_EQ(store->languageHint(), "");
    store->setLanguageOption(LanguageOption::tamil);
    EXPECT_EQ(store->languageHint(), "ta-IN");

    // The secondary never equals the primary.
    store->setSecondaryLanguageOption(LanguageOption::tamil);
    EXPECT_EQ(shared->string(SettingsStore::Keys::secondaryLanguageHint), "");
    store->setSecondaryLanguageOption(LanguageOption::hindi);
    EXPECT_EQ(shared->string(SettingsStore::Keys::secondaryLanguageHint), "hi-IN");
    EXPECT_EQ(store->secondaryLanguageOption(), LanguageOption::hindi);
    store->setLanguageOption(LanguageOption::hindi);
    EXPECT_EQ(store->secondaryLanguageOption(), LanguageOption::auto_);
    EXPECT_EQ(shared->string(SettingsStore::Keys::secondaryLanguageHint), "");
}

TEST_F(SettingsStoreTest, EndpointFollowsTheBuildLockOrElseTheStoredValue) {
    auto locked = makeStore(VeskEndpoint::prod());
    shared->setString(SettingsStore::Keys::endpoint, QStringLiteral("local"));
    locked->setEndpoint(VeskEndpoint::staging());
    EXPECT_EQ(shared->string(SettingsStore::Keys::endpoint), "local");
    EXPECT_EQ(locked->endpoint(), VeskEndpoint::prod());

    auto unlocked = makeStore(std::nullopt);
    EXPECT_EQ(unlocked->endpoint(), VeskEndpoint::local());
    const auto custom = VeskEndpoint::custom(QUrl(QStringLiteral("http://127.0.0.1:8080/api")));
    unlocked->setEndpoint(custom);
    EXPECT_EQ(shared->string(SettingsStore::Keys::endpoint), "custom:http://127.0.0.1:8080/api");
    EXPECT_EQ(unlocked->endpoint(), custom);
    shared->setString(SettingsStore::Keys::endpoint, QStringLiteral("custom:"));
    EXPECT_EQ(unlocked->endpoint(), VeskEndpoint::standard());

    EXPECT_EQ(SettingsStore::resolveEndpoint(std::nullopt, std::nullopt), VeskEndpoint::qa());
    EXPECT_EQ(SettingsStore::resolveEndpoint(VeskEndpoint::local(), std::nullopt), VeskEndpoint::local());
    EXPECT_EQ(SettingsStore::resolveEndpoint(VeskEndpoint::local(), VeskEndpoint::prod()), VeskEndpoint::prod());
    // A development build has no lock; any other is locked to production.
    const auto buildLock = SettingsStore::lockedEndpoint();
    EXPECT_TRUE(!buildLock || *buildLock == VeskEndpoint::prod());
}

TEST_F(SettingsStoreTest, ScreenContextAndPendingDeletionRules) {
    auto store = makeStore();
    store->setScreenContextEnabled(true);
    EXPECT_TRUE(store->screenContextDebugLogging());
    store->setScreenContextEnabled(false);
    EXPECT_FALSE(store->screenContextEnabled());
    EXPECT_TRUE(store->screenContextDebugLogging());

    store->setPendingContentDeletionRequestId(QStringLiteral("req-1"));
    store->setPendingContentDeletionPurgeAt(QStringLiteral("2026-02-01T00:00:00.000Z"));
    EXPECT_EQ(store->pendingContentDeletionRequestId(), "req-1");
    EXPECT_EQ(store->pendingContentDeletionPurgeAt(), "2026-02-01T00:00:00.000Z");
    store->setPendingContentDeletionRequestId(QString());
    store->setPendingContentDeletionPurgeAt(std::nullopt);
    EXPECT_FALSE(shared->contains(SettingsStore::Keys::pendingContentDeletionRequestId));
    EXPECT_FALSE(shared->contains(SettingsStore::Keys::pendingContentDeletionPurgeAt));
    EXPECT_EQ(store->pendingContentDeletionRequestId(), std::nullopt);
}

TEST_F(SettingsStoreTest, OrbVisibilityMovesToTheOrbSuiteOnceWithoutOverwriting) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> account;
        std::optional<bool> orbBefore;
        bool alreadyMigrated;
        std::optional<bool> orbAfter;
    };
    const std::vector<Case> cases = {
        {"copies an account boolean", DefaultsValue(false), std::nullopt, false, false},
        {"keeps the orb suite's own value", DefaultsValue(false), true, false, true},
        {"ignores a non-boolean", DefaultsValue(QStringLiteral("false")), std::nullopt, false, std::nullopt},
        {"runs once per orb suite", DefaultsValue(false), std::nullopt, true, std::nullopt},
        {"nothing to copy", std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared = std::make_shared<InMemoryUserDefaults>();
        orb = std::make_shared<InMemoryUserDefaults>();
        if (c.account) shared->setValue(SettingsStore::Keys::orbVisible, *c.account);
        if (c.orbBefore) orb->setBool(SettingsStore::Keys::orbVisible, *c.orbBefore);
        if (c.alreadyMigrated) orb->setBool(SettingsStore::orbVisibleMigratedKey, true);
        auto store = makeStore();
        EXPECT_EQ(orb->boolValue(SettingsStore::Keys::orbVisible), c.orbAfter);
        EXPECT_EQ(orb->boolValue(SettingsStore::orbVisibleMigratedKey), true);
    }
}

TEST_F(SettingsStoreTest, VoiceProcessingOnlyForTheBuiltInDefaultMicrophone) {
    ManualClock clock;
    platform::SimAudioSystem audio(clock);
    const auto builtIn = audio.addDevice({QStringLiteral("BuiltIn"), QStringLiteral("MacBook Microphone")});
    const auto usb = audio.addDevice({QStringLiteral("USB-1"), QStringLiteral("Desk Mic"), platform::AudioTransport::usb});
    AudioInputDevices::setCatalog(&audio);

    EXPECT_EQ(AudioInputDevices::deviceID(QStringLiteral("USB-1")), usb);
    EXPECT_EQ(AudioInputDevices::deviceID(QStringLiteral("usb-1")), std::nullopt);
    EXPECT_EQ(AudioInputDevices::deviceID(QString()), std::nullopt);
    EXPECT_EQ(AudioInputDevices::defaultInputDeviceID(), builtIn);

    struct Case {
        const char* name;
        bool echoCancellation;
        QString preferredUID;
        std::optional<platform::AudioDeviceId> defaultDevice;
        CaptureKind expected;
    };
    const std::vector<Case> cases = {
        {"echo cancellation off", false, {}, builtIn, CaptureKind::hal},
        {"built-in default, no preference", true, {}, builtIn, CaptureKind::vpio},
        {"preferred is the default", true, QStringLiteral("BuiltIn"), builtIn, CaptureKind::vpio},
        {"preferred device not present", true, QStringLiteral("gone"), builtIn, CaptureKind::vpio},
        {"preferred is another device", true, QStringLiteral("USB-1"), builtIn, CaptureKind::hal},
        {"default is not built in", true, {}, usb, CaptureKind::hal},
        {"no default input", true, {}, std::nullopt, CaptureKind::hal},
    };
    auto store = makeStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setEchoCancellationEnabled(c.echoCancellation);
        store->setPreferredMicDeviceUID(c.preferredUID);
        audio.setDefaultInputDevice(c.defaultDevice);
        EXPECT_EQ(store->resolvedCaptureKind(), c.expected);
        EXPECT_EQ(store->captureKind(), c.echoCancellation ? CaptureKind::vpio : CaptureKind::hal);
    }

    AudioInputDevices::setCatalog(nullptr);
    store->setEchoCancellationEnabled(true);
    EXPECT_EQ(store->resolvedCaptureKind(), CaptureKind::hal);
    EXPECT_EQ(store->effectiveCaptureKind(true, true), CaptureKind::vpio);
    EXPECT_EQ(store->effectiveCaptureKind(true, false), CaptureKind::hal);
    EXPECT_EQ(store->effectiveCaptureKind(false, true), CaptureKind::hal);
}
