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

const QHash<QString, QStringList>& DemoScript::refined() {
    static const QHash<QString, QStringList> table = {
        {QStringLiteral("polish"),
         {QStringLiteral("Arre haan, so I was thinking we should meet this weekend, yaar."),
          QStringLiteral("Maybe Saturday evening, around 6\u20137, at the new cafe in Indiranagar."),
          QStringLiteral("We can grab some coffee and just chill \u2014 it's been so long since we caught up."),
          QStringLiteral("Let me know if that works; otherwise, we can figure out Sunday too.")}},
        {QStringLiteral("formal"),
         {QStringLiteral("Hi! I was hoping we could meet this weekend."),
          QStringLiteral("Would Saturday evening, around 6\u20137, at the new cafe in Indiranagar suit you?"),
          QStringLiteral("We could get coffee and catch up \u2014 it has been a while."),
          QStringLiteral("Do let me know if that works; otherwise, Sunday is fine as well.")}},
        {QStringLiteral("casual"),
         {QStringLiteral("arre let's catch up this weekend, yaar!"),
          QStringLiteral("saturday evening work? around 6-7 at that new indiranagar cafe."),
          QStringLiteral("we grab coffee, just chill \u2014 it's been ages!"),
          QStringLiteral("lemme know, else sunday's also chill. no stress.")}},
        {QStringLiteral("custom"),
         {QStringLiteral("Hey! Catch up this weekend? Sat 6\u20137 at the new Indiranagar cafe \u2014 coffee + chill. "
                         "Sunday works too. Lemme know!")}},
    };
    return table;
}

TakeResult DemoScript::takeResult() {
    TakeResult result;
    result.rawSegments = chunks();
    result.finalLines = finalLines();
    QList<QList<TxTokenLite>> lines;
    for (const auto& row : diff()) {
        QList<TxTokenLite> line;
        for (const auto& token : row) {
            TxTokenKindLite kind = TxTokenKindLite::same;
            switch (token.kind) {
            case TxTokenKind::same: kind = TxTokenKindLite::same; break;
            case TxTokenKind::del: kind = TxTokenKindLite::del; break;
            case TxTokenKind::ins: kind = TxTokenKindLite::ins; break;
            case TxTokenKind::final_: kind = TxTokenKindLite::final; break;
            }
            line.append({kind, token.text});
        }
        lines.append(line);
    }
    result.diffLines = lines;
    return result;
}

} // namespace vesk::app
