#include "VeskKit/Paste/PasteKeyCodes.h"

#include "VeskKit/Core/Async.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

namespace {

struct ShortcutLetter {
    const char* letter;
    std::uint16_t fallback;
};
constexpr std::array<ShortcutLetter, 3> kShortcutLetters{{{"v", 9}, {"a", 0}, {"c", 8}}};

// The lowest key code that types the character while Command is held,
// compared case-insensitively.
std::optional<std::uint16_t> translate(platform::Input& input, const QString& character) {
    const QString wanted = character.toLower();
    for (std::uint16_t code = 0; code < 128; ++code) {
        const QString typed = input.translateKey(code, platform::eventFlags::command);
        if (!typed.isEmpty() && typed.toLower() == wanted) return code;
    }
    return std::nullopt;
}

} // namespace

struct PasteKeyCodes::State : std::enable_shared_from_this<PasteKeyCodes::State> {
    explicit State(platform::Input& input) : input(input) {}

    platform::Input& input;
    mutable std::mutex lock;
    std::optional<QString> layoutID;
    std::map<QString, std::uint16_t> codes;
    std::optional<platform::ObserverId> layoutObserver;
    int layoutQueries = 0;

    void countQuery() {
        std::lock_guard guard(lock);
        ++layoutQueries;
    }

    void refreshOnMain() {
        if (!isMainThread()) return;
        countQuery();
        const QString id = input.currentKeyboardLayoutId();
        if (id.isEmpty()) return;
        {
            std::lock_guard guard(lock);
            if (layoutID == id) return;
        }
        countQuery(); // the layout data
        std::map<QString, std::uint16_t> fresh;
        for (const auto& entry : kShortcutLetters) {
            const QString letter = QString::fromLatin1(entry.letter);
            fresh[letter] = translate(input, letter).value_or(entry.fallback);
        }
        std::lock_guard guard(lock);
        layoutID = id;
        codes = std::move(fresh);
    }

    void installOnMain() {
        refreshOnMain();
        {
            std::lock_guard guard(lock);
            if (layoutObserver) return;
        }
        const auto observer = input.addKeyboardLayoutObserver([weak = weak_from_this()] {
            if (auto state = weak.lock()) postToMain([state] { state->refreshOnMain(); });
        });
        std::lock_guard guard(lock);
        layoutObserver = observer;
    }
};

PasteKeyCodes::PasteKeyCodes(platform::Input& input) : m_state(std::make_shared<State>(input)) {}

PasteKeyCodes::~PasteKeyCodes() {
    std::optional<platform::ObserverId> observer;
    {
        std::lock_guard guard(m_state->lock);
        observer = std::exchange(m_state->layoutObserver, std::nullopt);
    }
    if (observer) m_state->input.removeKeyboardLayoutObserver(*observer);
}

void PasteKeyCodes::install() {
    if (!isMainThread()) {
        postToMain([weak = std::weak_ptr<State>(m_state)] {
            if (auto state = weak.lock()) state->installOnMain();
        });
        return;
    }
    m_state->installOnMain();
}

std::uint16_t PasteKeyCodes::keyCode(const QString& character, std::uint16_t fallback) {
    auto& state = *m_state;
    if (!isMainThread()) {
        std::lock_guard guard(state.lock);
        const auto it = state.codes.find(character);
        return it != state.codes.end() ? it->second : fallback;
    }
    // A layout change made since the last call is picked up at once.
    state.refreshOnMain();
    {
        std::lock_guard guard(state.lock);
        if (const auto it = state.codes.find(character); it != state.codes.end()) return it->second;
    }
    state.countQuery();
    const std::uint16_t code = translate(state.input, character).value_or(fallback);
    std::lock_guard guard(state.lock);
    state.codes[character] = code;
    return code;
}

int PasteKeyCodes::layoutQueries() const {
    std::lock_guard guard(m_state->lock);
    return m_state->layoutQueries;
}

} // namespace vesk
