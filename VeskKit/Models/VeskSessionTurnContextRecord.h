#pragma once

#include "VeskKit/Contracts/VeskSessionScope.h"
#include "VeskKit/Core/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace vesk {

// The context of one assistant turn: its scope, application, session, turn
// and request, what it answered, the selection and the matched terms.
class VeskSessionTurnContextRecord : public ModelOf<VeskSessionTurnContextRecord> {
public:
    QString storageKey;
    QString scopeKey;
    QString endpointKey;
    QString ownerUserID;
    QUuid orgID;
    QUuid workspaceID;
    QString appBundleID;
    QString sessionID;
    QString turnID;
    QString requestID;
    std::optional<QString> answeredExchangeID;
    std::optional<QString> answeredClarifyStepID;
    std::optional<QString> sourceKindRawValue;
    std::optional<QString> selectedText;
    QByteArray matchedScreenContextTermsData;
    QByteArray matchedMemoryTermsData;
    QDateTime updatedAt;

    static const Entity& schema();
};

} // namespace vesk
