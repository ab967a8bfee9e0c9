#include "VeskKit/Paste/PasteNativeProofPolicy.h"

#include "Platform/LaunchEnvironment.h"
#include "Platform/Linux/SettingsUserDefaults.h"

#include <mutex>

namespace vesk {

namespace {

using Timing = PasteNativeProofPolicy::Timing;

constexpr detail::RawTable<Timing, 2> kTimings{{
    {Timing::atNextEdit, "at_next_edit"},
    {Timing::afterPaste, "after_paste"},
}};

struct OverrideBox {
    std::mutex lock;
    std::optional<Timing> value;
};

OverrideBox& overrideBox() {
    static OverrideBox box;
    return box;
}

Timing launchTiming() {
    static const Timing timing = [] {
        const auto launch = platform::LaunchEnvironment::fromProcess();
        const platform::SettingsUserDefaults defaults(platform::SettingsUserDefaults::suitePath());
        return PasteNativeProofPolicy::resolve(launch.arguments(), launch.environmentVariables(), &defaults);
    }();
    return timing;
}

} // namespace

Timing PasteNativeProofPolicy::resolve(const QStringList& arguments, const QHash<QString, QString>& environment,
                                       const platform::UserDefaults* defaults) {
    if (arguments.contains(launchArgument)) return Timing::afterPaste;
    if (environment.value(environmentKey) == QLatin1String("1")) return Timing::afterPaste;
    if (defaults && defaults->boolValue(defaultsKey).value_or(false)) return Timing::afterPaste;
    return Timing::atNextEdit;
}

Timing PasteNativeProofPolicy::timing() {
    {
        auto& box = overrideBox();
        const std::lock_guard guard(box.lock);
        if (box.value) return *box.value;
    }
    return launchTiming();
}

void PasteNativeProofPolicy::setOverride(std::optional<Timing> timing) { exchangeOverride(timing); }

std::optional<Timing> PasteNativeProofPolicy::exchangeOverride(std::optional<Timing> timing) {
    auto& box = overrideBox();
    const std::lock_guard guard(box.lock);
    return std::exchange(box.value, timing);
}

QString rawValue(PasteNativeProofPolicy::Timing timing) { return detail::rawOf(kTimings, timing); }

template <>
std::optional<PasteNativeProofPolicy::Timing> fromRaw<PasteNativeProofPolicy::Timing>(QStringView raw) {
    return detail::parseRaw(kTimings, raw);
}

} // namespace vesk
