#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>

#include <optional>

namespace vesk::platform {
class UserDefaults;
} // namespace vesk::platform

namespace vesk::app {

enum class OrbNoteAction { retry, chooseMic, signIn, openAccessibility, openMicrophone, openPermissions, seeStorage, openHistory };

QString rawValue(OrbNoteAction action);

namespace orbNoteAction {
QString label(OrbNoteAction action);
} // namespace orbNoteAction

// How the orb says a status text: the sentence, the one button offered with
// it, whether it is a problem and when it fades by itself.
struct OrbSaid {
    QString text;
    std::optional<OrbNoteAction> action;
    bool problem = false;
    std::optional<double> fadesAfterMs;
    bool operator==(const OrbSaid&) const = default;
};

// The orb's wording of status texts from the services, the recovery paths
// and the flow engine, and the tidying of any other short text.
struct OrbWords {
    static const QString stillWorking; // "Still working"
    static const QString takingLonger; // "Taking longer than usual"
    static constexpr int cacheLimit = 128;

    // Cached per text and hotkey; the cache is emptied whole when it passes
    // its limit.
    static OrbSaid v3(const QString& text, const QString& hotkey);
    static OrbSaid translate(const QString& text, const QString& hotkey);
    static QString sentenceCase(const QString& text);
    static QString tipEdit(const QString& hotkey, const QString& combo);

    // Spoken only.
    static const QString escAgain;  // "Press esc again to throw it away"
    static const QString cancelled; // "Cancelled"
    static const QString copied;    // "Copied"
    static QString moved(bool top);
    static QString hiddenForAnHour(const QString& hotkey);
    // The spoken title of a note's action.
    static QString actionSaid(OrbNoteAction action);

    // The normalised key a status text is looked up by.
    static QString key(const QString& text, const QString& hotkey);
    static std::optional<OrbSaid> row(const QString& key);
    static int tableSize();
    static int cacheSize();
};

// Whether the user has already used a voice edit; the tip stops once true.
class OrbLearning {
public:
    explicit OrbLearning(platform::UserDefaults& defaults) : m_defaults(defaults) {}
    bool usedVoiceEdit() const;
    void setUsedVoiceEdit(bool used);

private:
    platform::UserDefaults& m_defaults;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::OrbNoteAction> fromRaw<app::OrbNoteAction>(QStringView raw);
} // namespace vesk
