#include "Orb/Core/DemoScript.h"

namespace vesk::app {

const QStringList& DemoScript::chunks() {
    static const QStringList lines = {
        QStringLiteral("Arre haan so basically I was thinking we should meet this weekend yaar."),
        QStringLiteral("Umm maybe Saturday evening, like around 6-7 at the new cafe in Indiranagar."),
        QStringLiteral("We can grab some coffee and uh just chill, it's been so long since we caught up."),
        QStringLiteral("Lemme know if that works, otherwise we can figure out Sunday also no problem."),
    };
    return lines;
}

const std::vector<TxTokenRow>& DemoScript::diff() {
    using K = TxTokenKind;
    static const std::vector<TxTokenRow> rows = {
        {{K::same, QStringLiteral("Arre haan, so ")},
         {K::del, QStringLiteral("basically ")},
         {K::same, QStringLiteral("I was thinking we should meet this weekend, yaar.")}},
        {{K::del, QStringLiteral("Umm ")},
         {K::same, QStringLiteral("maybe Saturday evening, ")},
         {K::del, QStringLiteral("like ")},
         {K::same, QStringLiteral("around 6-7 at the new cafe in Indiranagar.")}},
        {{K::same, QStringLiteral("We can grab some coffee and ")},
         {K::del, QStringLiteral("uh ")},
         {K::same, QStringLiteral("just chill \u2014 it's been so long since we caught up.")}},
        {{K::same, QStringLiteral("Lemme know if that works, ")},
         {K::del, QStringLiteral("otherwise ")},
         {K::same, QStringLiteral("we can figure out Sunday too. No problem!")}},
    };
    return rows;
}

QStringList DemoScript::finalLines() {
    QStringList out;
    for (const auto& row : diff()) {
        QString line;
        for (const auto& token : row) {
            if (token.kind != TxTokenKind::del) line += token.text;
        }
        out << line;
    }
    return out;
}

QString DemoScript::finalText() { return finalLines().join(QLatin1Char('\n')); }

TakeSource DemoScript::takeSource() { return {chunks(), finalLines(), diff()}; }

} // namespace vesk::app
