#include "App/Shell/EarconPlayers.h"

#include "Platform/Sim/SimAudio.h"
#include "VeskKit/Core/Log.h"

#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace vesk::app {

VESK_LOGGING_CATEGORY(lcCues, "Cues")

namespace {
QString earconName(EarconID id) {
    switch (id) {
    case EarconID::none: return {};
    case EarconID::start: return QStringLiteral("start");
    case EarconID::stop: return QStringLiteral("stop");
    case EarconID::complete: return QStringLiteral("complete");
    case EarconID::soften: return QStringLiteral("soften");
    case EarconID::error: return QStringLiteral("error");
    case EarconID::blocked: return QStringLiteral("blocked");
    case EarconID::notify: return QStringLiteral("notify");
    }
    return {};
}
} // namespace

double BundledEarconPlayer::volume(EarconID id) {
    switch (id) {
    case EarconID::start:
    case EarconID::stop:
    case EarconID::complete: return 1.0;
    default: return 0.2;
    }
}

BundledEarconPlayer::BundledEarconPlayer(const QDir& resources) {
    schedulePlayback = [](std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
    for (EarconID id : allEarconIDs) {
        const QString name = earconName(id);
        if (name.isEmpty()) continue;
        QString path = resources.filePath(QStringLiteral("Earcons/") + name + QStringLiteral(".wav"));
        if (!QFileInfo::exists(path)) path = resources.filePath(name + QStringLiteral(".wav"));
        if (!QFileInfo::exists(path)) continue;
        try {
            platform::WavAudio::readFile(path); // an unreadable file stays silent
        } catch (const std::exception&) {
            qCInfo(lcCues) << "earcon" << name << "is unreadable and stays silent";
            continue;
        }
        auto sound = std::make_unique<QSoundEffect>();
        sound->setSource(QUrl::fromLocalFile(path));
        sound->setVolume(static_cast<float>(volume(id)));
        m_players.emplace(id, std::move(sound));
    }
}

BundledEarconPlayer::~BundledEarconPlayer() = default;

QSoundEffect* BundledEarconPlayer::sound(EarconID id) const {
    const auto found = m_players.find(id);
    return found == m_players.end() ? nullptr : found->second.get();
}

void BundledEarconPlayer::play(EarconID id) {
    QSoundEffect* effect = sound(id);
    if (!effect) return;
    schedulePlayback([target = QPointer<QSoundEffect>(effect)] {
        if (!target) return;
        if (target->isPlaying()) target->stop();
        target->play();
    });
}

void SilentHapticPlayer::play(HapticCueID) {
    if (m_said) return;
    m_said = true;
    qCInfo(lcCues) << "no haptic device on this desktop; haptic cues are not felt";
}

} // namespace vesk::app
