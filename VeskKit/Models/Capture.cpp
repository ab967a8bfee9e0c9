#include "VeskKit/Models/Capture.h"

#include "VeskKit/Core/Text.h"
#include "VeskKit/Models/CaptureTextState.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr detail::RawTable<EditorSource, 3> kEditorSources{{
    {EditorSource::manual, "manual"},
    {EditorSource::voice, "voice"},
    {EditorSource::restore, "restore"},
}};

} // namespace

QString rawValue(EditorSource source) {
    return detail::rawOf(kEditorSources, source);
}

template <>
std::optional<EditorSource> fromRaw<EditorSource>(QStringView raw) {
    return detail::parseRaw(kEditorSources, raw);
}

// MARK: Capture

const Entity& Capture::schema() {
    // Indexed: the creation date (history pages read the newest first) and
    // the status (the launch repair looks for captures without one).
    static const Entity entity = EntityBuilder<Capture>(QStringLiteral("Capture"))
                                     .unique("id", &Capture::id)
                                     .attribute("rawText", &Capture::rawText)
                                     .attribute("formattedText", &Capture::formattedText)
                                     .attribute("appBundleId", &Capture::appBundleId)
                                     .attribute("languageHint", &Capture::languageHint)
                                     .attribute("durationSeconds", &Capture::durationSeconds)
                                     .attribute("mode", &Capture::mode, QStringLiteral("dictate"))
                                     .attribute("pinned", &Capture::pinned)
                                     .attribute("archived", &Capture::archived)
                                     .attribute("createdAt", &Capture::createdAt)
                                     .indexed(/*descending=*/true)
                                     .attribute("updatedAt", &Capture::updatedAt)
                                     .attribute("revisionCount", &Capture::revisionCount, qint64(0))
                                     .attribute("status", &Capture::status, QStringLiteral("complete"))
                                     .indexed()
                                     .attribute("userId", &Capture::userId)
                                     .attribute("orgId", &Capture::orgId)
                                     .attribute("workspaceId", &Capture::workspaceId)
                                     .attribute("remoteId", &Capture::remoteId)
                                     .attribute("pendingSync", &Capture::pendingSync)
                                     .build();
    return entity;
}

std::shared_ptr<Capture> Capture::make(QUuid id, QString rawText, QString formattedText,
                                       std::optional<QString> appBundleId, std::optional<QString> languageHint,
                                       std::optional<double> durationSeconds, CaptureMode mode, bool pinned,
                                       bool archived, std::optional<QString> userId, std::optional<QUuid> orgId,
                                       std::optional<QUuid> workspaceId, std::optional<QUuid> remoteId,
                                       bool pendingSync, QDateTime createdAt, QDateTime updatedAt,
                                       qint64 revisionCount, QString status) {
    auto c = std::make_shared<Capture>();
    c->id = id;
    c->rawText = std::move(rawText);
    c->formattedText = std::move(formattedText);
    c->appBundleId = std::move(appBundleId);
    c->languageHint = std::move(languageHint);
    c->durationSeconds = durationSeconds;
    c->mode = rawValue(mode);
    c->pinned = pinned;
    c->archived = archived;
    c->userId = std::move(userId);
    c->orgId = orgId;
    c->workspaceId = workspaceId;
    c->remoteId = remoteId;
    c->pendingSync = pendingSync;
    c->createdAt = std::move(createdAt);
    c->updatedAt = std::move(updatedAt);
    c->revisionCount = revisionCount;
    c->status = std::move(status);
    return c;
}

CaptureMode Capture::captureMode() const {
    return fromRaw<CaptureMode>(mode).value_or(CaptureMode::dictate);
}

CaptureStatus Capture::captureStatus() const {
    return fromRaw<CaptureStatus>(status).value_or(CaptureStatus::complete);
}

bool Capture::wasEdited() const {
    if (!formattedText.isEmpty() && !canonicallyEquivalent(formattedText, rawText)) return true;
    return revisionCount > 0;
}

void Capture::touchForSync(const QDateTime& now) {
    updatedAt = now;
    pendingSync = true;
}

std::vector<std::shared_ptr<CaptureRevision>> Capture::revisions() const {
    if (!context() || persistentID() == 0) return {};
    return context()->fetch<CaptureRevision>(
        {Predicate{QStringLiteral("ZCAPTURE = ?"), {SqlValue(persistentID())}}, {}, std::nullopt});
}

std::vector<CaptureTextState> Capture::textStates() const {
    auto revs = revisions();
    // Stable, so revisions with equal times keep the order they came in.
    std::stable_sort(revs.begin(), revs.end(), [](const auto& a, const auto& b) { return a->createdAt < b->createdAt; });
    std::vector<CaptureTextStates::RevisionInput> inputs;
    for (const auto& r : revs) inputs.push_back({r->previousText, r->newText, r->source(), r->createdAt});
    return CaptureTextStates::states(rawText, formattedText, inputs);
}

// MARK: CaptureRevision

const Entity& CaptureRevision::schema() {
    static const Entity entity = EntityBuilder<CaptureRevision>(QStringLiteral("CaptureRevision"))
                                     .unique("id", &CaptureRevision::id)
                                     .attribute("previousText", &CaptureRevision::previousText)
                                     .attribute("newText", &CaptureRevision::newText)
                                     .attribute("createdAt", &CaptureRevision::createdAt)
                                     .attribute("editorSource", &CaptureRevision::editorSource, QStringLiteral("manual"))
                                     .toOne("capture", &CaptureRevision::capture, /*cascade=*/true)
                                     .build();
    return entity;
}

std::shared_ptr<CaptureRevision> CaptureRevision::make(QUuid id, QString previousText, QString newText,
                                                       QDateTime createdAt, EditorSource editorSource,
                                                       std::shared_ptr<Capture> capture) {
    auto r = std::make_shared<CaptureRevision>();
    r->id = id;
    r->previousText = std::move(previousText);
    r->newText = std::move(newText);
    r->createdAt = std::move(createdAt);
    r->editorSource = rawValue(editorSource);
    r->capture = std::move(capture);
    return r;
}

EditorSource CaptureRevision::source() const {
    return fromRaw<EditorSource>(editorSource).value_or(EditorSource::manual);
}

} // namespace vesk
