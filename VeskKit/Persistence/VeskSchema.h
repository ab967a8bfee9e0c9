#pragma once

// The capture store's schema versions, oldest first, and the plan that
// carries a store of any of them to the current one. Versions 0, 1 and 8
// keep frozen copies of the models whose shape changed after them; every
// other version lists the current model classes.

#include "VeskKit/Core/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace vesk {

struct VeskSchemaV0 {
    class CaptureRevision;
    class Capture : public ModelOf<Capture> {
    public:
        QUuid id;
        QString rawText;
        QString formattedText;
        std::optional<QString> appBundleId;
        std::optional<QString> languageHint;
        std::optional<double> durationSeconds;
        QString mode = QStringLiteral("dictate");
        bool pinned = false;
        bool archived = false;
        QDateTime createdAt;
        QDateTime updatedAt;
        qint64 revisionCount = 0;
        std::optional<QString> userId;
        std::optional<QUuid> remoteId;
        bool pendingSync = false;
        static const Entity& schema();
    };
    class CaptureRevision : public ModelOf<CaptureRevision> {
    public:
        QUuid id;
        QString previousText;
        QString newText;
        QDateTime createdAt;
        QString editorSource = QStringLiteral("manual");
        std::shared_ptr<Capture> capture;
        static const Entity& schema();
    };
    static const SchemaVersion& version();
};

struct VeskSchemaV1 {
    class CaptureRevision;
    class Capture : public ModelOf<Capture> {
    public:
        QUuid id;
        QString rawText;
        QString formattedText;
        std::optional<QString> appBundleId;
        std::optional<QString> languageHint;
        std::optional<double> durationSeconds;
        QString mode = QStringLiteral("dictate");
        bool pinned = false;
        bool archived = false;
        QDateTime createdAt;
        QDateTime updatedAt;
        qint64 revisionCount = 0;
        QString status = QStringLiteral("complete");
        std::optional<QString> userId;
        std::optional<QUuid> remoteId;
        bool pendingSync = false;
        static const Entity& schema();
    };
    class CaptureRevision : public ModelOf<CaptureRevision> {
    public:
        QUuid id;
        QString previousText;
        QString newText;
        QDateTime createdAt;
        QString editorSource = QStringLiteral("manual");
        std::shared_ptr<Capture> capture;
        static const Entity& schema();
    };
    static const SchemaVersion& version();
};

struct VeskSchemaV8 {
    // The turn context record before it gained `sourceKindRawValue`.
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
        std::optional<QString> selectedText;
        QByteArray matchedScreenContextTermsData;
        QByteArray matchedMemoryTermsData;
        QDateTime updatedAt;
        static const Entity& schema();
    };
    static const SchemaVersion& version();
};

// Versions 2 to 13 list current models only.
const SchemaVersion& veskSchemaVersion(int n);

namespace VeskMigrationPlan {

struct Stage {
    QString name; // "migrateV0toV1"
    int from = 0; // version number n of VeskSchemaVn
    int to = 0;
    bool lightweight = true;
};

// The fourteen versions, V0 first.
const MigrationPlan& plan();
std::vector<Stage> stages();

} // namespace VeskMigrationPlan

} // namespace vesk
