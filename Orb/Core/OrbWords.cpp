#include "Orb/Core/OrbWords.h"

#include "Platform/UserDefaults.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Settings/OrbDefaultsKeys.h"

#include <QHash>
#include <QRegularExpression>

#include <array>

namespace vesk {

namespace {
const detail::RawTable<app::OrbNoteAction, 8> actionRaw = {{
    {app::OrbNoteAction::retry, "retry"},
    {app::OrbNoteAction::chooseMic, "chooseMic"},
    {app::OrbNoteAction::signIn, "signIn"},
    {app::OrbNoteAction::openAccessibility, "openAccessibility"},
    {app::OrbNoteAction::openMicrophone, "openMicrophone"},
    {app::OrbNoteAction::openPermissions, "openPermissions"},
    {app::OrbNoteAction::seeStorage, "seeStorage"},
    {app::OrbNoteAction::openHistory, "openHistory"},
}};
} // namespace

template <>
std::optional<app::OrbNoteAction> fromRaw<app::OrbNoteAction>(QStringView raw) {
    return detail::parseRaw(actionRaw, raw);
}

namespace app {

QString rawValue(OrbNoteAction action) { return vesk::detail::rawOf(actionRaw, action); }

QString orbNoteAction::label(OrbNoteAction action) {
    switch (action) {
    case OrbNoteAction::retry: return QStringLiteral("Retry");
    case OrbNoteAction::chooseMic: return QStringLiteral("Choose mic");
    case OrbNoteAction::signIn: return QStringLiteral("Sign in");
    case OrbNoteAction::openAccessibility:
    case OrbNoteAction::openMicrophone:
    case OrbNoteAction::openPermissions: return QStringLiteral("Open Settings");
    case OrbNoteAction::seeStorage: return QStringLiteral("See storage");
    case OrbNoteAction::openHistory: return QStringLiteral("Open History");
    }
    return {};
}

namespace {

using A = OrbNoteAction;
constexpr std::optional<OrbNoteAction> none = std::nullopt;

struct WordingRow {
    const char* key;
    const char* text;
    std::optional<OrbNoteAction> action;
    bool problem;
    double fadesAfterMs; // negative: the note does not fade by itself
};

// Keys are lower case with straight apostrophes and the hotkey as "{fn}".
const WordingRow wordingRows[] = {
    {"didn't catch that \u2014 press {fn} again", "We didn't hear anything. Is the right mic on?", A::chooseMic, true, -1},
    {"no speech detected", "We didn't hear anything. Is the right mic on?", A::chooseMic, true, -1},
    {"mic access is off, allow vesk in mac settings (privacy & security)", "Mic access is off", A::openMicrophone, true, -1},
    {"couldn't start your mic, check the input in mac settings (sound)", "Couldn't start your mic", A::chooseMic, true, -1},
    {"idle timeout", "We didn't hear anything, so Vesk stopped.", A::chooseMic, true, -1},
    {"something failed \u2014 press {fn} again", "We had a problem on our side. Try again.", none, true, -1},
    {"vesk is unavailable \u2014 try again later", "We had a problem on our side. Try again later.", none, true, -1},
    {"team updated \u2014 press {fn} again", "Your team changed. Start again.", none, true, -1},
    {"transcription failed \u2014 press {fn} to try again", "We couldn't finish this one. Try again.", none, true, -1},
    {"transcription failed \u2014 take saved; press the retry key", "We couldn't finish this one. Your recording is saved.", A::retry, true, -1},
    {"couldn't get your text \u2014 your recording is saved, click retry", "Couldn't get your text. Your recording is saved.", A::retry, true, -1},
    {"couldn't reach vesk \u2014 retry when your connection improves", "Couldn't reach Vesk. Retry when your connection improves.", A::retry, true, -1},
    {"you're signed out \u2014 sign in to vesk to retry", "You're signed out. Sign in to Vesk to retry", A::signIn, true, -1},
    {"vesk had a problem \u2014 retry in a minute", "Vesk had a problem. Retry in a minute", A::retry, true, -1},
    {"stopped \u2014 your words are saved, retry any time", "Stopped. Your words are saved, retry any time", A::retry, true, -1},
    {"allow vesk to use your microphone in system settings", "Allow Vesk to use your microphone in System Settings.", A::openMicrophone, true, -1},
    {"allow vesk in system settings \u2192 privacy & security \u2192 accessibility", "Allow Vesk in System Settings \u2192 Privacy & Security \u2192 Accessibility.", A::openAccessibility, true, -1},
    {"recording saved \u2014 click retry to finish", "We couldn't finish this one. Your recording is saved.", A::retry, true, -1},
    {"recording saved \u2014 reconnect, then click retry", "You're offline. Your recording is saved.", A::retry, true, -1},
    {"recording saved \u2014 open vesk history to retry", "Your recording is saved. Retry it from History.", A::openHistory, true, -1},
    {"we're having trouble with this recording \u2014 open vesk to retry", "We couldn't finish this recording. Retry it from History.", A::openHistory, true, -1},
    {"couldn't finish your transcript", "We couldn't finish this one. This is what we heard.", none, true, -1},
    {"couldn't finish your transcript \u2014 click retry to try again", "We couldn't finish this one.", A::retry, true, -1},
    {"couldn't finish your transcript \u2014 check vesk history", "We couldn't finish this one. It's in History.", A::openHistory, true, -1},
    {"couldn't finish your transcript. try again", "We couldn't finish this one.", A::retry, true, -1},
    {"saved what we heard \u2014 copy from here", "We lost the internet before we finished. This is what we heard.", none, true, -1},
    {"couldn't connect to vesk. try again", "Still offline. Retry when you're back.", A::retry, true, -1},
    {"couldn't start retry. try again", "Vesk couldn't retry. Try again.", A::retry, true, -1},
    {"couldn't retry \u2014 try again", "Vesk couldn't retry. Try again.", A::retry, true, -1},
    {"this recording is no longer available to retry", "This recording is no longer available. Record it again.", none, true, -1},
    {"you're offline \u2014 check your connection", "You're offline. Check your internet.", none, true, 4000},
    {"vesk is busy \u2014 try again in a moment", "Vesk is busy. Try again in a moment.", none, true, -1},
    {"sign in to use vesk", "Sign in to use Vesk.", A::signIn, true, -1},
    {"sign in to dictate", "Sign in to use Vesk.", A::signIn, true, -1},
    {"sign in to act", "Sign in to use Vesk.", A::signIn, true, -1},
    {"sign in to vesk to retry", "Sign in to use Vesk.", A::signIn, true, -1},
    {"sign-in needed \u2014 edit cancelled", "Sign in to use Vesk.", A::signIn, true, -1},
    {"accessibility is off \u2014 let's fix that", "Vesk needs Accessibility to type for you.", A::openAccessibility, true, -1},
    {"grant access to use vesk", "Vesk needs a few permissions to work.", A::openPermissions, true, -1},
    {"saved-recording storage is full \u2014 download or delete a saved take", "Vesk's space for saved recordings is full. Delete one in History.", A::openHistory, true, -1},
    {"your mac is low on storage \u2014 free some space to record", "Your Mac is out of space, so Vesk can't record.", A::seeStorage, true, -1},
    {"couldn't save the complete recording \u2014 check history for available text", "Vesk couldn't save all of this recording. What it has is in History.", A::openHistory, true, -1},
    {"couldn't start a local recording \u2014 check storage and try again", "Vesk couldn't start recording. Check your Mac's storage.", A::seeStorage, true, -1},
    {"local recovery storage needs attention \u2014 check history", "Vesk's saved recordings need a look.", A::openHistory, true, -1},
    {"vesk is unavailable \u2014 edit cancelled", "Vesk is unavailable. Your edit was cancelled.", none, true, -1},
    {"couldn't finish your edit \u2014 try again", "We couldn't finish your edit. Try again.", none, true, -1},
    {"service busy \u2014 edit cancelled", "Vesk is busy. Try again in a moment.", none, true, -1},
    {"hey vesk is temporarily unavailable", "Hey Vesk is unavailable right now. Try again later.", none, true, -1},
    {"did you mean to cancel this take? press esc again to confirm. you can turn off esc in settings.", "Press esc again to throw it away", none, false, -1},
    {"finish dictating first", "Finish this take first", none, false, -1},
    {"recording in progress", "Finish this take first", none, false, -1},
    {"recording in orb", "Finish this take first", none, false, -1},
    {"no sound from your mic", "No sound from your mic", none, false, -1},
    {"recording in record", "Vesk is recording on the Record page", none, false, -1},
    {"another recording is running. retry when it finishes", "Finish this take first, then retry.", none, false, -1},
    {"still recording \u2014 reconnecting", "Offline. Still recording", none, false, -1},
    {"still recording safely \u2014 reconnecting", "Offline. Still recording", none, false, -1},
    {"still recording your edit \u2014 reconnecting", "Offline. Still recording your edit", none, false, -1},
    {"vesk is back \u2014 continuing your recording", "Back online", none, false, -1},
    {"slow internet \u2014 keep talking, vesk is saving your words", "Offline. Still recording", none, false, -1},
    {"still no internet \u2014 keep talking, your words are saved on this mac", "Still offline. Your words are saved", none, false, -1},
    {"slow internet \u2014 still connecting, hang on", "Offline. Still connecting", none, false, -1},
    {"connection dropped \u2014 keep talking, vesk is reconnecting", "Offline. Still recording", none, false, -1},
    {"connection dropped \u2014 finishing your words, hang on", "Offline. Still connecting", none, false, -1},
    {"setting up your team \u2014 try again in a moment", "Setting up your team. Try again in a moment.", none, false, -1},
    {"taking longer than usual \u2014 hold on", "Taking longer than usual", none, false, -1},
    {"hmm \u2014 retrying\u2026", "Trying again", none, false, -1},
    {"hmm \u2014 one more try\u2026", "Trying again", none, false, -1},
    {"retrying your recording\u2026", "Trying again", none, false, -1},
    {"checking for final\u2026", "Checking for your text", none, false, -1},
    {"finishing your recording\u2026", "Finishing your recording", none, false, -1},
    {"finishing your edit\u2026", "Finishing your edit", none, false, -1},
    {"done \u2014 connection hiccup; check the tail", "Done, check the end. Some words may be missing due to poor connection.", none, false, -1},
    {"polished version saved to history", "The tidied text is in History.", A::openHistory, false, -1},
    {"opening vesk", "Opening Vesk", none, false, -1},
    {"nothing to edit \u2014 talk, type or paste first", "Nothing to edit yet. Talk, type or paste first.", none, false, -1},
    {"idle timeout \u2014 edit cancelled", "We didn't hear an edit, so Vesk stopped.", none, false, -1},
    {"couldn't identify the active app \u2014 try again", "Vesk couldn't tell which app you're in. Try again.", none, false, -1},
    {"original edit is no longer live \u2014 start a new vesk session", "That conversation ended. Start a new one.", none, false, -1},
    {"too many follow-ups \u2014 start a new vesk session", "This conversation is full. Start a new one.", none, false, -1},
    {"original text unavailable \u2014 start a new vesk session", "The original text is gone. Start a new one.", none, false, -1},
    {"can't edit in this app \u2014 editing here, then paste", "Vesk can't edit in this app, so it's editing here.", none, false, -1},
    {"no text box found, copy from here", "Nowhere to type, so it's here.", none, false, -1},
    {"accessibility is off \u2014 enable it in mac settings (privacy & security)", "Vesk needs Accessibility to type for you.", A::openAccessibility, false, -1},
    {"paste didn't land \u2014 check accessibility in mac settings (privacy & security)", "The app didn't take it, so it's here.", none, false, -1},
    {"paste couldn't be confirmed \u2014 text is here", "Vesk couldn't confirm it went in, so it's here too.", none, false, -1},
    {"couldn't paste \u2014 copy from here", "Vesk couldn't paste it, so it's here.", none, false, -1},
    {"focus changed \u2014 text is here", "You switched apps before Vesk finished, so it's here.", none, false, -1},
    {"this field is protected \u2014 text is in the bar", "Vesk doesn't type into password fields, so it's here.", none, false, -1},
    {"app closed \u2014 text is in the bar", "The app closed, so it's here.", none, false, -1},
    {"cleanup still running \u2014 raw text is here \u2014 ask hey vesk to check", "Your words are here. Vesk is still tidying them.", none, false, -1},
    {"cleanup failed \u2014 raw text is here", "Vesk couldn't tidy this, so these are your words as you said them.", none, false, -1},
    {"cleanup incomplete \u2014 raw text saved; open vesk history to retry", "Vesk couldn't tidy this. Retry it from History.", A::openHistory, false, -1},
    {"couldn't finish polishing \u2014 click retry to try again", "Vesk couldn't tidy this.", A::retry, false, -1},
    {"unpolished text saved \u2014 open vesk history to retry", "Vesk couldn't tidy this. Retry it from History.", A::openHistory, false, -1},
    {"want it tidier? ask hey vesk to refine it", "Want it tidier? Ask Hey Vesk.", none, false, -1},
    {"want it tidier? ask hey vesk to redo", "Want it tidier? Ask Hey Vesk.", none, false, -1},
    {"kept in vesk", "Kept here.", none, false, -1},
    {"updated vesk text", "Updated here.", none, false, -1},
    {"terminal input can run commands \u2014 copy the result when ready", "Terminals run what's typed, so Vesk kept the result here.", none, false, -1},
    {"couldn't find a text box \u2014 copy the result", "Nowhere to type, so it's here.", none, false, -1},
    {"app changed \u2014 result is in vesk", "You switched apps before Vesk finished, so it kept the result here.", none, false, -1},
    {"couldn't finish replacing the draft \u2014 check the text box; the result is in vesk", "Vesk couldn't finish replacing the draft. Check the text box; the result is here.", none, false, -1},
    {"couldn't finish replacing the draft \u2014 check the text box; result is in vesk", "Vesk couldn't finish replacing the draft. Check the text box; the result is here.", none, false, -1},
    {"original text field is no longer focused \u2014 nothing else was pasted", "You left the text box, so Vesk didn't paste anything else.", none, false, -1},
};

const QHash<QString, OrbSaid>& table() {
    static const QHash<QString, OrbSaid> rows = [] {
        QHash<QString, OrbSaid> out;
        for (const auto& row : wordingRows) {
            out.insert(QString::fromUtf8(row.key),
                       {QString::fromUtf8(row.text), row.action, row.problem,
                        row.fadesAfterMs < 0 ? std::nullopt : std::optional<double>(row.fadesAfterMs)});
        }
        return out;
    }();
    return rows;
}

QHash<QString, OrbSaid>& cache() {
    static QHash<QString, OrbSaid> entries;
    return entries;
}

const QString emDash = QStringLiteral("\u2014");

// `text` without its last `graphemes` user-perceived characters.
QString cutGraphemes(const QString& text, qsizetype graphemes) {
    return graphemePrefix(text, std::max<qsizetype>(graphemeCount(text) - graphemes, 0));
}

OrbSaid plain(const QString& text) { return {text, std::nullopt, false, std::nullopt}; }

} // namespace

const QString OrbWords::stillWorking = QStringLiteral("Still working");
const QString OrbWords::takingLonger = QStringLiteral("Taking longer than usual");
const QString OrbWords::escAgain = QStringLiteral("Press esc again to throw it away");
const QString OrbWords::cancelled = QStringLiteral("Cancelled");
const QString OrbWords::copied = QStringLiteral("Copied");

QString OrbWords::moved(bool top) {
    return top ? QStringLiteral("Vesk moved to the top") : QStringLiteral("Vesk moved to the bottom");
}

QString OrbWords::hiddenForAnHour(const QString& hotkey) {
    return QStringLiteral("Vesk is hidden for an hour. ") + hotkey + QStringLiteral(" still works");
}

QString OrbWords::actionSaid(OrbNoteAction action) {
    switch (action) {
    case OrbNoteAction::retry:
        return QStringLiteral("Retry");
    case OrbNoteAction::chooseMic:
        return QStringLiteral("Choose mic");
    case OrbNoteAction::signIn:
        return QStringLiteral("Sign in");
    case OrbNoteAction::seeStorage:
        return QStringLiteral("See storage");
    case OrbNoteAction::openHistory:
        return QStringLiteral("Open History");
    case OrbNoteAction::openAccessibility:
    case OrbNoteAction::openMicrophone:
    case OrbNoteAction::openPermissions:
        return QStringLiteral("Open Settings");
    }
    return {};
}

QString OrbWords::key(const QString& text, const QString& hotkey) {
    QString key = text.trimmed();
    key.replace(QChar(0x2019), QLatin1Char('\''));
    key = key.toLower();
    if (!hotkey.isEmpty()) {
        key.replace(QStringLiteral("press ") + hotkey.toLower() + QLatin1Char(' '), QStringLiteral("press {fn} "));
    }
    return key;
}

std::optional<OrbSaid> OrbWords::row(const QString& key) {
    const auto& rows = table();
    if (auto found = rows.constFind(key); found != rows.constEnd()) return *found;
    return std::nullopt;
}

int OrbWords::tableSize() { return static_cast<int>(table().size()); }

int OrbWords::cacheSize() { return static_cast<int>(cache().size()); }

OrbSaid OrbWords::translate(const QString& text, const QString& hotkey) {
    const QString k = key(text, hotkey);
    if (auto found = row(k)) return *found;
    if (k.endsWith(QLatin1Char('.'))) {
        if (auto found = row(k.chopped(1))) return *found;
    }
    // Cuts are made on the trimmed text, the text the key was made from, so
    // that surrounding white space never shifts them.
    const QString trimmed = text.trimmed();
    static const QString leftSuffix = QStringLiteral(" left in this recording");
    if (k.endsWith(leftSuffix)) return plain(cutGraphemes(trimmed, graphemeCount(QStringLiteral(" in this recording"))));

    static const QString closing = QStringLiteral("closing in ");
    if (k.startsWith(closing)) {
        QString digits;
        for (QChar c : k.mid(closing.size())) {
            if (c.isNumber()) digits += c;
        }
        return plain(QStringLiteral("Ending in ") + digits);
    }
    if (k.startsWith(QStringLiteral("still working"))) return plain(stillWorking);

    const QString retryEnding = QStringLiteral(" ") + emDash + QStringLiteral(" click retry to finish");
    if (k.endsWith(retryEnding)) {
        OrbSaid said = plain(translate(cutGraphemes(trimmed, graphemeCount(retryEnding)), hotkey).text);
        said.action = OrbNoteAction::retry;
        return said;
    }
    const QString historyEnding = QStringLiteral(" ") + emDash + QStringLiteral(" open vesk history to retry");
    if (k.endsWith(historyEnding)) {
        OrbSaid said = plain(translate(cutGraphemes(trimmed, graphemeCount(historyEnding)), hotkey).text);
        said.action = OrbNoteAction::openHistory;
        return said;
    }

    static const std::array<QString, 8> keptEndings = {
        QStringLiteral(" \u2014 result is only in vesk"), QStringLiteral(" \u2014 result is in vesk"),
        QStringLiteral(" \u2014 the result is in vesk"),  QStringLiteral(" \u2014 copy the result"),
        QStringLiteral("; the result is in vesk"),        QStringLiteral("; result is in vesk"),
        QStringLiteral(" \u2014 a copy remains in vesk"), QStringLiteral("; a copy remains in vesk"),
    };
    for (const auto& ending : keptEndings) {
        if (!k.endsWith(ending)) continue;
        QString shown = sentenceCase(cutGraphemes(trimmed, graphemeCount(ending)));
        shown += shown.contains(QStringLiteral(". ")) ? QStringLiteral(". The result is here.")
                                                      : QStringLiteral(", so Vesk kept the result here.");
        return plain(shown);
    }
    return plain(sentenceCase(text));
}

OrbSaid OrbWords::v3(const QString& text, const QString& hotkey) {
    const QString cacheKey = text + QChar(0x0001) + hotkey;
    auto& entries = cache();
    if (auto found = entries.constFind(cacheKey); found != entries.constEnd()) return *found;
    OrbSaid said = translate(text, hotkey);
    if (entries.size() > cacheLimit) entries.clear();
    entries.insert(cacheKey, said);
    return said;
}

QString OrbWords::sentenceCase(const QString& input) {
    QString s = input;
    s.replace(QStringLiteral(" \u2014 "), QStringLiteral(". "));
    s.replace(emDash, QStringLiteral(". "));
    for (;;) {
        if (s.endsWith(QChar(0x2026))) s.chop(1);
        else if (s.endsWith(QStringLiteral("..."))) s.chop(3);
        else break;
    }
    static const QRegularExpression vesk(QStringLiteral("\\bvesk\\b"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression heyVesk(QStringLiteral("\\bhey Vesk\\b"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression mac(QStringLiteral("\\bmac\\b"), QRegularExpression::UseUnicodePropertiesOption);
    s.replace(vesk, QStringLiteral("Vesk"));
    s.replace(heyVesk, QStringLiteral("Hey Vesk"));
    s.replace(mac, QStringLiteral("Mac"));

    QString out;
    out.reserve(s.size());
    bool start = true;
    for (QChar c : s) {
        if (c.isLetter() && start) {
            out += c.toUpper();
            start = false;
            continue;
        }
        out += c;
        if (c == QLatin1Char('.') || c == QLatin1Char('?') || c == QLatin1Char('!')) {
            start = true;
        } else if (!c.isSpace()) {
            start = false;
        }
    }
    return out;
}

QString OrbWords::tipEdit(const QString& hotkey, const QString& combo) {
    return hotkey + QLatin1Char(' ') + combo + QStringLiteral(" to change what you just said");
}

bool OrbLearning::usedVoiceEdit() const {
    return m_defaults.boolValue(OrbDefaultsKeys::veskOrbLearnedVoiceEdit).value_or(false);
}

void OrbLearning::setUsedVoiceEdit(bool used) { m_defaults.setBool(OrbDefaultsKeys::veskOrbLearnedVoiceEdit, used); }

} // namespace app
} // namespace vesk
