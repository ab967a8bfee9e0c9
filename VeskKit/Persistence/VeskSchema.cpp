#include "VeskKit/Persistence/VeskSchema.h"

#include "VeskKit/Models/Capture.h"
#include "VeskKit/Models/LocalMemoryObject.h"
#include "VeskKit/Models/VeskSessionTurnContextRecord.h"

namespace vesk {

namespace {

// Models that the schema lists but whose classes belong to the session and
// sync areas; until those areas declare them, their tables hold keys only,
// and their later declarations add columns additively.
const Entity& listed(const char* name) {
    static std::map<QString, Entity> entities;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto [it, inserted] = entities.try_emplace(QString::fromLatin1(name), namedEntity(QString::fromLatin1(name)));
    return it->second;
}

template <typename C>
Entity frozenCapture(bool withStatus) {
    auto b = EntityBuilder<C>(QStringLiteral("Capture"));
    b.unique("id", &C::id)
        .attribute("rawText", &C::rawText)
        .attribute("formattedText", &C::formattedText)
        .attribute("appBundleId", &C::appBundleId)
        .attribute("languageHint", &C::languageHint)
        .attribute("durationSeconds", &C::durationSeconds)
        .attribute("mode", &C::mode, QStringLiteral("dictate"))
        .attribute("pinned", &C::pinned)
        .attribute("archived", &C::archived)
        .attribute("createdAt", &C::createdAt)
        .attribute("updatedAt", &C::updatedAt)
        .attribute("revisionCount", &C::revisionCount, qint64(0));
    if constexpr (requires { &C::status; })
        if (withStatus) b.attribute("status", &C::status, QStringLiteral("complete"));
    b.attribute("userId", &C::userId).attribute("remoteId", &C::remoteId).attribute("pendingSync", &C::pendingSync);
    return b.build();
}

template <typename R>
Entity frozenRevision() {
    return EntityBuilder<R>(QStringLiteral("CaptureRevision"))
        .unique("id", &R::id)
        .attribute("previousText", &R::previousText)
        .attribute("newText", &R::newText)
        .attribute("createdAt", &R::createdAt)
        .attribute("editorSource", &R::editorSource, QStringLiteral("manual"))
        .toOne("capture", &R::capture, /*cascade=*/true)
        .build();
}

std::vector<const Entity*> currentModels(int version) {
    std::vector<const Entity*> models{&Capture::schema(), &CaptureRevision::schema()};
    if (version >= 3) models.insert(models.end(), {&listed("HistorySyncState"), &listed("PendingHistoryRevision")});
    if (version >= 4) models.push_back(&LocalMemoryObject::schema());
    if (version >= 5) models.insert(models.end(), {&listed("PendingSnippetDeletion"), &listed("CaptureSyncMeta")});
    if (version >= 6) models.push_back(&LocalMemoryOwnership::schema());
    if (version >= 7)
        models.insert(models.end(), {&listed("VeskSessionScopeHead"), &listed("VeskSessionRecord"),
                                     &listed("VeskSessionTurn"), &listed("VeskSessionResult")});
    if (version == 8) models.push_back(&VeskSchemaV8::VeskSessionTurnContextRecord::schema());
    if (version >= 9) models.push_back(&VeskSessionTurnContextRecord::schema());
    if (version >= 10) models.push_back(&listed("VeskSessionOpeningDictationRecord"));
    if (version >= 11) models.push_back(&listed("VeskSessionHistoryLink"));
    if (version >= 12)
        models.insert(models.end(), {&listed("HeyVeskHistorySyncState"), &listed("PendingHeyVeskHistoryMutation"),
                                     &listed("HeyVeskHistorySyncMeta")});
    if (version >= 13) models.push_back(&listed("VeskSessionOpeningVisibilityRecord"));
    return models;
}

} // namespace

const Entity& VeskSchemaV0::Capture::schema() {
    static const Entity entity = frozenCapture<Capture>(false);
    return entity;
}
const Entity& VeskSchemaV0::CaptureRevision::schema() {
    static const Entity entity = frozenRevision<CaptureRevision>();
    return entity;
}
const SchemaVersion& VeskSchemaV0::version() {
    static const SchemaVersion v{0, 9, 0, {&Capture::schema(), &CaptureRevision::schema()}};
    return v;
}

const Entity& VeskSchemaV1::Capture::schema() {
    static const Entity entity = frozenCapture<Capture>(true);
    return entity;
}
const Entity& VeskSchemaV1::CaptureRevision::schema() {
    static const Entity entity = frozenRevision<CaptureRevision>();
    return entity;
}
const SchemaVersion& VeskSchemaV1::version() {
    static const SchemaVersion v{1, 0, 0, {&Capture::schema(), &CaptureRevision::schema()}};
    return v;
}

const Entity& VeskSchemaV8::VeskSessionTurnContextRecord::schema() {
    using R = VeskSchemaV8::VeskSessionTurnContextRecord;
    static const Entity entity = EntityBuilder<R>(QStringLiteral("VeskSessionTurnContextRecord"))
                                     .unique("storageKey", &R::storageKey)
                                     .attribute("scopeKey", &R::scopeKey)
                                     .attribute("endpointKey", &R::endpointKey)
                                     .attribute("ownerUserID", &R::ownerUserID)
                                     .attribute("orgID", &R::orgID)
                                     .attribute("workspaceID", &R::workspaceID)
                                     .attribute("appBundleID", &R::appBundleID)
                                     .attribute("sessionID", &R::sessionID)
                                     .attribute("turnID", &R::turnID)
                                     .attribute("requestID", &R::requestID)
                                     .attribute("answeredExchangeID", &R::answeredExchangeID)
                                     .attribute("answeredClarifyStepID", &R::answeredClarifyStepID)
                                     .attribute("selectedText", &R::selectedText)
                                     .attribute("matchedScreenContextTermsData", &R::matchedScreenContextTermsData)
                                     .attribute("matchedMemoryTermsData", &R::matchedMemoryTermsData)
                                     .attribute("updatedAt", &R::updatedAt)
                                     .build();
    return entity;
}

const SchemaVersion& veskSchemaVersion(int n) {
    switch (n) {
    case 0: return VeskSchemaV0::version();
    case 1: return VeskSchemaV1::version();
    default: break;
    }
    static const std::vector<SchemaVersion> versions = [] {
        std::vector<SchemaVersion> v;
        for (int i = 2; i <= 13; ++i) v.push_back(SchemaVersion{i, 0, 0, currentModels(i)});
        return v;
    }();
    return versions.at(size_t(n - 2));
}

const MigrationPlan& VeskMigrationPlan::plan() {
    static const MigrationPlan p = [] {
        MigrationPlan plan;
        for (int n = 0; n <= 13; ++n) plan.schemas.push_back(veskSchemaVersion(n));
        return plan;
    }();
    return p;
}

std::vector<VeskMigrationPlan::Stage> VeskMigrationPlan::stages() {
    std::vector<Stage> out;
    for (int n = 0; n < 13; ++n)
        out.push_back({QStringLiteral("migrateV%1toV%2").arg(n).arg(n + 1), n, n + 1, true});
    return out;
}

} // namespace vesk
