#pragma once

#include "Orb/Models/FlowModels.h"
#include "VeskKit/Contracts/TakeResult.h"

#include <QHash>

namespace vesk::app {

// The fixed demonstration take: four raw sentences of a casual message and
// the token diff that turns them into the final text. The transcript starts
// from it.
struct DemoScript {
    static const QStringList& chunks();
    static const std::vector<TxTokenRow>& diff();
    // Each diff line without its deletions.
    static QStringList finalLines();
    static QString finalText();
    static TakeSource takeSource();
    // Rewritten versions by style key: "polish", "formal", "casual", "custom".
    static const QHash<QString, QStringList>& refined();
    // The scripted take as the dictation service reports it.
    static TakeResult takeResult();
};

} // namespace vesk::app
