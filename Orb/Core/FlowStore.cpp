#include "Orb/Core/FlowStore.h"

#include "Platform/UserDefaults.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Settings/OrbDefaultsKeys.h"

#include <algorithm>
#include <cmath>

namespace vesk::app {

namespace {

using Keys = OrbDefaultsKeys;

const QString on = QStringLiteral("on");
const QString off = QStringLiteral("off");

QString onOff(bool value) { return value ? on : off; }

// The defaults database's own number conversion: anything that does not
// convert reads as 0.
double numberOf(const platform::DefaultsValue& value) {
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* i = std::get_if<qint64>(&value)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (auto* s = std::get_if<QString>(&value)) {
        bool ok = false;
        const double parsed = s->trimmed().toDouble(&ok);
        return ok ? parsed : 0.0;
    }
    return 0.0;
}

bool flagOf(const platform::DefaultsValue& value) {
    if (auto* b = std::get_if<bool>(&value)) return *b;
    if (auto* i = std::get_if<qint64>(&value)) return *i != 0;
    if (auto* d = std::get_if<double>(&value)) return *d != 0;
    if (auto* s = std::get_if<QString>(&value)) {
        const QString text = s->trimmed();
        if (text.isEmpty()) return false;
        const QChar first = text.front().toLower();
        if (first == QLatin1Char('y') || first == QLatin1Char('t')) return true;
        bool ok = false;
        const int number = text.toInt(&ok);
        return ok && number != 0;
    }
    return false;
}

double clampNumber(double value, double low, double high) {
    if (std::isnan(value)) return low;
    return std::clamp(value, low, high);
}

} // namespace

const QString UserDefaultsFlowStore::playbackDefaultsKey = Keys::veskFlowPlayback;

FlowSettings UserDefaultsFlowStore::loadSettings() const {
    const auto& d = m_defaults;
    auto text = [&d](QLatin1String key) { return d.string(key); };
    FlowSettings s;
    s.page = text(Keys::flowPage) == QStringLiteral("dark") ? PageStyle::dark : PageStyle::light;
    s.orb = OrbStyle::black;
    const auto size = text(Keys::flowOrbSize);
    s.orbSize = size == QStringLiteral("mini") ? OrbSize::mini
              : size == QStringLiteral("pill") ? OrbSize::pill
                                               : OrbSize::normal;
    const auto scale = d.value(Keys::flowPillScale);
    s.pillScale = scale ? clampNumber(numberOf(*scale), 0.8, 1.6) : 1.0;
    s.pillWave = PillWave::hairline;
    const auto accent = text(Keys::flowPillAccent);
    s.pillAccent = (accent ? fromRaw<PillAccent>(*accent) : std::nullopt).value_or(PillAccent::paper);
    s.pillDimEdges = true;
    const auto speed = d.value(Keys::flowPillWaveSpeed);
    s.pillWaveSpeed = speed ? clampNumber(numberOf(*speed), 8, 48) : 24;
    const auto tooltips = text(Keys::flowTooltips);
    s.tooltips = tooltips ? *tooltips != off : false;
    s.defaultExpansion = DefaultExpansion::collapsed;
    s.pasteVisibilityOpensBox = text(Keys::flowPasteVisibilityBox) == on;
    const auto movable = d.value(Keys::flowMovable);
    s.movable = movable ? flagOf(*movable) : true;
    s.defaultPosition = text(Keys::flowBarPosition) == QStringLiteral("top") ? DefaultPosition::top
                                                                            : DefaultPosition::bottom;
    s.reduceMotion = text(Keys::flowReduceAnimation) == on;
    s.haptics = text(Keys::flowHaptics) != off;
    s.sounds = text(Keys::flowSounds) != off;
    return s;
}

void UserDefaultsFlowStore::saveSettings(const FlowSettings& s, const std::optional<FlowSettings>& previous) {
    auto& d = m_defaults;
    auto changed = [&previous, &s](auto field) { return !previous || (*previous).*field != s.*field; };
    if (changed(&FlowSettings::page)) d.setString(Keys::flowPage, rawValue(s.page));
    if (changed(&FlowSettings::orb)) d.setString(Keys::flowOrbStyle, rawValue(s.orb));
    if (changed(&FlowSettings::orbSize) && (d.contains(Keys::flowOrbSize) || s.orbSize != OrbSize::normal))
        d.setString(Keys::flowOrbSize, rawValue(s.orbSize));
    if (changed(&FlowSettings::pillScale) && (d.contains(Keys::flowPillScale) || s.pillScale != 1.0))
        d.setDouble(Keys::flowPillScale, s.pillScale);
    if (changed(&FlowSettings::pillWave)) d.setString(Keys::flowPillWave, rawValue(s.pillWave));
    if (changed(&FlowSettings::pillAccent)) d.setString(Keys::flowPillAccent, rawValue(s.pillAccent));
    if (changed(&FlowSettings::pillDimEdges)) d.setBool(Keys::flowPillDimEdges, s.pillDimEdges);
    if (changed(&FlowSettings::pillWaveSpeed)) d.setDouble(Keys::flowPillWaveSpeed, s.pillWaveSpeed);
    if (changed(&FlowSettings::tooltips)) d.setString(Keys::flowTooltips, onOff(s.tooltips));
    if (changed(&FlowSettings::defaultExpansion))
        d.setString(Keys::flowDefaultState, rawValue(s.defaultExpansion));
    if (changed(&FlowSettings::pasteVisibilityOpensBox))
        d.setString(Keys::flowPasteVisibilityBox, onOff(s.pasteVisibilityOpensBox));
    if (changed(&FlowSettings::movable)) d.setBool(Keys::flowMovable, s.movable);
    if (changed(&FlowSettings::defaultPosition)) d.setString(Keys::flowBarPosition, rawValue(s.defaultPosition));
    if (changed(&FlowSettings::reduceMotion)) d.setString(Keys::flowReduceAnimation, onOff(s.reduceMotion));
    if (changed(&FlowSettings::haptics)) d.setString(Keys::flowHaptics, onOff(s.haptics));
    if (changed(&FlowSettings::sounds)) d.setString(Keys::flowSounds, onOff(s.sounds));
}

QByteArray UserDefaultsFlowStore::encodePlayback(const std::vector<TxSnapshot>& playback) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& snapshot : playback) list.push_back(snapshot.toJson());
    return encodeJson(list);
}

std::optional<std::vector<TxSnapshot>> UserDefaultsFlowStore::decodePlayback(const QByteArray& data) {
    try {
        const nlohmann::json list = decodeJson(data);
        if (!list.is_array()) return std::nullopt;
        std::vector<TxSnapshot> out;
        out.reserve(list.size());
        for (const auto& element : list) out.push_back(TxSnapshot::fromJson(element));
        return out;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::vector<TxSnapshot> UserDefaultsFlowStore::loadPlayback() const {
    const auto data = m_defaults.data(playbackDefaultsKey);
    if (!data) return {};
    return decodePlayback(*data).value_or(std::vector<TxSnapshot>{});
}

void UserDefaultsFlowStore::savePlayback(const std::vector<TxSnapshot>& playback) {
    QByteArray data;
    try {
        data = encodePlayback(playback);
    } catch (const JsonEncodingError&) {
        return; // the stored history stays as it was
    }
    m_defaults.setData(playbackDefaultsKey, data);
}

void UserDefaultsFlowStore::clearPlayback(platform::UserDefaults& defaults) { defaults.remove(playbackDefaultsKey); }

} // namespace vesk::app
