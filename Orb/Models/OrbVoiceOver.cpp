#include "Orb/Models/OrbVoiceOver.h"

#include "Orb/Engine/FlowFrame.h"

#include <QRegularExpression>

namespace vesk::app {

std::optional<OrbAnnouncePriority> orbAnnouncePriority::fromRawValue(int raw) {
    switch (raw) {
    case 10:
        return OrbAnnouncePriority::low;
    case 50:
        return OrbAnnouncePriority::medium;
    case 90:
        return OrbAnnouncePriority::high;
    default:
        return std::nullopt;
    }
}

QString OrbVoiceAction::title() const {
    switch (kind) {
    case Kind::menu:
        switch (item) {
        case OrbMenuItem::openVesk:
            return QStringLiteral("Open Vesk");
        case OrbMenuItem::openHistory:
            return QStringLiteral("Open History");
        case OrbMenuItem::moveToTop:
            return QStringLiteral("Move to the top");
        case OrbMenuItem::moveToBottom:
            return QStringLiteral("Move to the bottom");
        case OrbMenuItem::hideForAnHour:
            return QStringLiteral("Hide for an hour");
        case OrbMenuItem::showOrb:
            return QStringLiteral("Show the orb");
        case OrbMenuItem::orbSettings:
            return QStringLiteral("Orb settings");
        }
        break;
    case Kind::dictate:
        return QStringLiteral("Dictate");
    case Kind::heyVesk:
        return QStringLiteral("Hey Vesk");
    case Kind::copyLast:
        return QStringLiteral("Copy what you just said");
    case Kind::done:
        return QStringLiteral("Done");
    case Kind::cancel:
        return QStringLiteral("Cancel");
    }
    return {};
}

std::vector<OrbVoiceAction> OrbVoiceAction::actions(const FlowFrame& frame, bool bottom, bool hiddenForAnHour) {
    std::vector<OrbVoiceAction> list;
    const bool resting = frame.phase == FlowPhase::rest || frame.phase == FlowPhase::idle;
    if (OrbVoiceOver::isTalking(frame.phase)) {
        list.push_back(of(Kind::done));
        list.push_back(of(Kind::cancel));
    }
    if (resting) {
        list.push_back(of(Kind::dictate));
        list.push_back(of(Kind::heyVesk));
        if (frame.satManualCopy)
            list.push_back(of(Kind::copyLast));
    }
    list.push_back(menu(bottom ? OrbMenuItem::moveToTop : OrbMenuItem::moveToBottom));
    if (resting) {
        list.push_back(menu(OrbMenuItem::openHistory));
        list.push_back(menu(hiddenForAnHour ? OrbMenuItem::showOrb : OrbMenuItem::hideForAnHour));
        list.push_back(menu(OrbMenuItem::orbSettings));
    }
    return list;
}

bool OrbVoiceOver::isTalking(FlowPhase phase) {
    return phase == FlowPhase::listening || phase == FlowPhase::editListen || phase == FlowPhase::actListen;
}

QString OrbVoiceOver::said(const QString& text, const std::optional<QString>& detail) {
    if (!detail || detail->isEmpty())
        return text;
    if (text.isEmpty())
        return *detail;
    const QChar last = text.back();
    const bool endsSentence = last == u'.' || last == u'?' || last == u'!';
    return text + (endsSentence ? QStringLiteral(" ") : QStringLiteral(". ")) + *detail;
}

namespace {

QStringList words(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(blanks, Qt::SkipEmptyParts);
}

} // namespace

QString OrbVoiceOver::keysSaid(const QString& text) {
    QString spoken = text;
    spoken.replace(QStringLiteral("\u2303"), QStringLiteral(" control "));
    spoken.replace(QStringLiteral("\u2318"), QStringLiteral(" command "));
    spoken.replace(QStringLiteral("\u2325"), QStringLiteral(" option "));
    spoken.replace(QStringLiteral("\u21E7"), QStringLiteral(" shift "));
    spoken.replace(QStringLiteral("\u21A9"), QStringLiteral(" return "));
    return words(spoken).join(u' ');
}

QString OrbVoiceOver::firstWords(const QString& text, int count) {
    const QStringList all = words(text);
    if (all.size() > count)
        return all.first(std::max(count, 0)).join(u' ') + QStringLiteral("\u2026");
    return all.join(u' ');
}

QString OrbVoiceOver::orbValue(const FlowFrame& frame, const std::optional<QString>& appName, bool hiddenForAnHour) {
    static const QString workingHints[] = {QStringLiteral("Taking longer than usual"), QStringLiteral("Still working")};
    switch (frame.phase) {
    case FlowPhase::rest:
    case FlowPhase::idle:
        if (const auto& conversation = frame.heyVeskConversation;
            conversation && !conversation->turns.empty() && conversation->turns.back().pendingClarification)
            return QStringLiteral("Your turn. Vesk asked you a question");
        if (frame.hintNote)
            return frame.hint.text;
        return hiddenForAnHour ? QStringLiteral("Hidden for an hour") : QStringLiteral("Resting");
    case FlowPhase::listening:
        return appName ? QStringLiteral("Listening, into ") + *appName : QStringLiteral("Listening");
    case FlowPhase::processing:
    case FlowPhase::editProcess:
    case FlowPhase::actProcess:
        for (const QString& hint : workingHints) {
            if (frame.hint.text == hint)
                return hint;
        }
        return QStringLiteral("Working");
    case FlowPhase::done:
    case FlowPhase::editDone:
        if (frame.hintNote)
            return frame.hint.text;
        return appName ? QStringLiteral("Typed into ") + *appName : QStringLiteral("Done");
    case FlowPhase::editListen:
        return frame.heyVeskInvocationActive ? QStringLiteral("Hey Vesk, listening")
                                             : QStringLiteral("Voice edit, listening");
    case FlowPhase::actListen:
        return QStringLiteral("Hey Vesk, listening");
    case FlowPhase::actConfirm:
        return QStringLiteral("Your turn. Vesk asked you a question");
    }
    return {};
}

} // namespace vesk::app
