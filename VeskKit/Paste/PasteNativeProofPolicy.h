#pragma once

#include "Platform/UserDefaults.h"
#include "VeskKit/Core/RawValue.h"

#include <QHash>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vesk {

// Whether the native proof of a paste runs right after it or waits for the
// next edit of the same text. Fixed at launch from the launch argument, the
// environment or the user default; a run-time override wins over it. Any
// thread.
class PasteNativeProofPolicy {
public:
    PasteNativeProofPolicy() = delete;

    enum class Timing { atNextEdit, afterPaste };

    static constexpr QLatin1String launchArgument{"-VeskNativeProofAfterPaste"};
    static constexpr QLatin1String environmentKey{"VESK_NATIVE_PROOF_AFTER_PASTE"};
    static constexpr QLatin1String defaultsKey{"VeskNativeProofAfterPaste"};

    static Timing resolve(const QStringList& arguments, const QHash<QString, QString>& environment,
                          const platform::UserDefaults* defaults);

    // The override when one is set, else the launch timing (read once).
    static Timing timing();
    static bool provesAfterPaste() { return timing() == Timing::afterPaste; }
    static void setOverride(std::optional<Timing> timing);

    // Runs `body` with the override set to `timing`, then puts the previous
    // override back, also when `body` throws.
    template <typename Body>
    static auto withTiming(Timing timing, Body&& body) -> decltype(body()) {
        const auto saved = exchangeOverride(timing);
        struct Restore {
            std::optional<Timing> saved;
            ~Restore() { exchangeOverride(saved); }
        } restore{saved};
        return body();
    }

private:
    // Sets the override and answers the one it replaced.
    static std::optional<Timing> exchangeOverride(std::optional<Timing> timing);
};

QString rawValue(PasteNativeProofPolicy::Timing timing);
template <>
std::optional<PasteNativeProofPolicy::Timing> fromRaw<PasteNativeProofPolicy::Timing>(QStringView raw);

} // namespace vesk
