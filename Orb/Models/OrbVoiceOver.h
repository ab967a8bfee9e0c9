#pragma once

#include "Orb/Core/OrbBoxV3.h"
#include "Orb/Models/FlowModels.h"

#include <QString>

#include <optional>
#include <vector>

namespace vesk::app {

struct FlowFrame;

// The platform's announcement priority levels.
enum class OrbAnnouncePriority { low = 10, medium = 50, high = 90 };

namespace orbAnnouncePriority {
std::optional<OrbAnnouncePriority> fromRawValue(int raw);
} // namespace orbAnnouncePriority

struct OrbAnnouncement {
    QString text;
    OrbAnnouncePriority priority = OrbAnnouncePriority::medium;
    bool operator==(const OrbAnnouncement&) const = default;
};

// An accessibility action of the orb; the menu case carries its item.
struct OrbVoiceAction {
    enum class Kind { menu, dictate, heyVesk, copyLast, done, cancel };
    Kind kind = Kind::dictate;
    OrbMenuItem item = OrbMenuItem::openVesk; // only for `menu`

    static OrbVoiceAction menu(OrbMenuItem item) { return {Kind::menu, item}; }
    static OrbVoiceAction of(Kind kind) { return {kind, OrbMenuItem::openVesk}; }

    QString title() const;
    // The orb's actions for one frame, in order.
    static std::vector<OrbVoiceAction> actions(const FlowFrame& frame, bool bottom, bool hiddenForAnHour);

    bool operator==(const OrbVoiceAction& other) const {
        return kind == other.kind && (kind != Kind::menu || item == other.item);
    }
};

// The spoken side of the orb: pure text operations, main thread.
struct OrbVoiceOver {
    OrbVoiceOver() = delete;

    // The phases in which the user is speaking.
    static bool isTalking(FlowPhase phase);
    // A message and an optional detail as one sentence.
    static QString said(const QString& text, const std::optional<QString>& detail);
    // Key symbols spoken as words, blanks collapsed.
    static QString keysSaid(const QString& text);
    static QString firstWords(const QString& text, int count);
    static QString orbValue(const FlowFrame& frame, const std::optional<QString>& appName, bool hiddenForAnHour);
};

} // namespace vesk::app
