#pragma once

#include "Orb/Models/FlowModels.h"
#include "VeskKit/Core/RawValue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace vesk::app {

// The two surfaces that can run a take with the one shared take driver.
enum class VoiceSurface { orb, record };

QString rawValue(VoiceSurface surface);

struct VoiceSessionSnapshot {
    VoiceSurface owner = VoiceSurface::orb;
    FlowPhase phase = FlowPhase::rest;
    bool operator==(const VoiceSessionSnapshot&) const = default;
};

// Which surface holds the running voice session, whether another may start,
// and the last delivered dictation. Main thread only.
class VoiceSessionStore : public QObject {
    Q_OBJECT
public:
    explicit VoiceSessionStore(QObject* parent = nullptr) : QObject(parent) {}

    static bool isActivePhase(FlowPhase phase);

    const std::map<VoiceSurface, FlowPhase>& phases() const { return m_phases; }
    const std::optional<VoiceSessionSnapshot>& active() const { return m_active; }
    const QString& lastDictationText() const { return m_lastDictationText; }
    int lastDictationRevision() const { return m_lastDictationRevision; }

    void update(VoiceSurface surface, FlowPhase phase);
    QString blockedMessage(VoiceSurface surface) const;
    // The start rule both surfaces use: free, or held by this surface.
    bool mayStart(VoiceSurface surface) const { return !m_active || m_active->owner == surface; }
    void publishLastDictation(const QString& text, VoiceSurface source);
    // Account residue: the last dictation belongs to the previous account.
    void clearLastDictation();

    std::function<void(const QString&, VoiceSurface)> onLastDictation;
    std::function<void()> onBecameIdle;

signals:
    void phasesChanged();
    void activeChanged();
    void lastDictationTextChanged();
    void lastDictationRevisionChanged();

private:
    std::map<VoiceSurface, FlowPhase> m_phases;
    std::optional<VoiceSessionSnapshot> m_active;
    QString m_lastDictationText;
    int m_lastDictationRevision = 0;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::VoiceSurface> fromRaw<app::VoiceSurface>(QStringView raw);
} // namespace vesk
