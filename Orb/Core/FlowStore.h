#pragma once

#include "Orb/Models/FlowModels.h"
#include "Orb/Models/FlowSettings.h"

#include <optional>
#include <vector>

namespace vesk::platform {
class UserDefaults;
} // namespace vesk::platform

namespace vesk::app {

// Keeps the overlay's settings and its transcript history between launches.
class FlowStore {
public:
    virtual ~FlowStore() = default;

    virtual FlowSettings loadSettings() const = 0;
    virtual void saveSettings(const FlowSettings& settings) = 0;
    // Stores only what differs from `previous`; by default everything.
    virtual void saveSettings(const FlowSettings& settings, const std::optional<FlowSettings>& previous) {
        (void)previous;
        saveSettings(settings);
    }
    virtual std::vector<TxSnapshot> loadPlayback() const = 0;
    virtual void savePlayback(const std::vector<TxSnapshot>& playback) = 0;
};

// The live store over the standard user defaults. Several keys are written
// but read back as fixed values, and the fallbacks of missing keys are not
// the FlowSettings() defaults: settings pages read the same keys.
class UserDefaultsFlowStore final : public FlowStore {
public:
    static const QString playbackDefaultsKey; // "veskFlowPlayback"

    explicit UserDefaultsFlowStore(platform::UserDefaults& defaults) : m_defaults(defaults) {}

    FlowSettings loadSettings() const override;
    void saveSettings(const FlowSettings& settings) override { saveSettings(settings, std::nullopt); }
    void saveSettings(const FlowSettings& settings, const std::optional<FlowSettings>& previous) override;
    std::vector<TxSnapshot> loadPlayback() const override;
    void savePlayback(const std::vector<TxSnapshot>& playback) override;

    static void clearPlayback(platform::UserDefaults& defaults);

    static QByteArray encodePlayback(const std::vector<TxSnapshot>& playback);
    // Anything but a JSON array of snapshots decodes as nothing.
    static std::optional<std::vector<TxSnapshot>> decodePlayback(const QByteArray& data);

private:
    platform::UserDefaults& m_defaults;
};

// A store that never touches the user's settings (onboarding, previews).
class MemoryFlowStore final : public FlowStore {
public:
    FlowSettings loadSettings() const override { return m_settings; }
    void saveSettings(const FlowSettings& settings) override { m_settings = settings; }
    void saveSettings(const FlowSettings& settings, const std::optional<FlowSettings>&) override {
        m_settings = settings;
    }
    std::vector<TxSnapshot> loadPlayback() const override { return m_playback; }
    void savePlayback(const std::vector<TxSnapshot>& playback) override { m_playback = playback; }

private:
    FlowSettings m_settings;
    std::vector<TxSnapshot> m_playback;
};

} // namespace vesk::app
