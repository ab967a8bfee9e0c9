#include "VeskKit/Persistence/CaptureJournal.h"

#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/CapturePersister.h"
#include "VeskKit/Persistence/PersistenceController.h"
#include "VeskKit/Persistence/PersistenceEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vesk {

namespace {

QUuid requireUuid(const nlohmann::json& object, const char* key) {
    const QString text = requireString(object, key);
    if (auto id = parseUuid(text)) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, key, "not a UUID");
}

std::optional<QUuid> optionalUuid(const nlohmann::json& object, const char* key) {
    auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    if (auto id = parseUuid(*text)) return *id;
    throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, key, "not a UUID");
}

void setUuid(nlohmann::json& object, const char* key, const std::optional<QUuid>& id) {
    if (id) object[key] = uuidString(*id).toStdString();
}

void setText(nlohmann::json& object, const char* key, const std::optional<QString>& text) {
    if (text) object[key] = text->toStdString();
}

} // namespace

CaptureJournal::Entry CaptureJournal::Entry::fromDraft(const CaptureDraft& draft, QUuid id, QDateTime createdAt,
                                                       std::optional<QString> userId) {
    Entry e;
    e.id = id;
    e.createdAt = std::move(createdAt);
    e.rawText = draft.rawText;
    e.formattedText = draft.formattedText;
    e.sourceRaw = draft.sourceRaw;
    e.modeRaw = draft.modeRaw;
    e.appBundleId = draft.appBundleId;
    e.languageHint = draft.languageHint;
    e.durationSeconds = draft.durationSeconds;
    e.userId = std::move(userId);
    e.orgId = draft.orgId;
    e.workspaceId = draft.workspaceId;
    e.statusRaw = draft.statusRaw;
    e.takeID = draft.takeID;
    e.isAuthoritativeReplay = draft.isAuthoritativeReplay;
    return e;
}

CaptureDraft CaptureJournal::Entry::toDraft() const {
    CaptureDraft d;
    d.rawText = rawText;
    d.formattedText = formattedText;
    d.sourceRaw = sourceRaw;
    d.appBundleId = appBundleId;
    d.languageHint = languageHint;
    d.durationSeconds = durationSeconds;
    d.ownerUserId = userId;
    d.orgId = orgId;
    d.workspaceId = workspaceId;
    d.modeRaw = modeRaw;
    d.statusRaw = statusRaw.value_or(QStringLiteral("complete"));
    d.takeID = takeID;
    d.isAuthoritativeReplay = isAuthoritativeReplay.value_or(false);
    return d;
}

nlohmann::json CaptureJournal::Entry::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = uuidString(id).toStdString();
    j["createdAt"] = toReferenceSeconds(createdAt);
    j["rawText"] = rawText.toStdString();
    j["formattedText"] = formattedText.toStdString();
    j["sourceRaw"] = sourceRaw.toStdString();
    j["modeRaw"] = modeRaw.toStdString();
    setText(j, "appBundleId", appBundleId);
    setText(j, "languageHint", languageHint);
    if (durationSeconds) j["durationSeconds"] = *durationSeconds;
    setText(j, "userId", userId);
    setUuid(j, "orgId", orgId);
    setUuid(j, "workspaceId", workspaceId);
    setText(j, "statusRaw", statusRaw);
    setUuid(j, "takeID", takeID);
    if (isAuthoritativeReplay) j["isAuthoritativeReplay"] = *isAuthoritativeReplay;
    return j;
}

CaptureJournal::Entry CaptureJournal::Entry::fromJson(const nlohmann::json& j) {
    Entry e;
    e.id = requireUuid(j, "id");
    e.createdAt = fromReferenceSeconds(requireDouble(j, "createdAt"));
    e.rawText = requireString(j, "rawText");
    e.formattedText = requireString(j, "formattedText");
    e.sourceRaw = requireString(j, "sourceRaw");
    e.modeRaw = requireString(j, "modeRaw");
    e.appBundleId = optionalString(j, "appBundleId");
    e.languageHint = optionalString(j, "languageHint");
    e.durationSeconds = optionalDouble(j, "durationSeconds");
    e.userId = optionalString(j, "userId");
    e.orgId = optionalUuid(j, "orgId");
    e.workspaceId = optionalUuid(j, "workspaceId");
    e.statusRaw = optionalString(j, "statusRaw");
    e.takeID = optionalUuid(j, "takeID");
    e.isAuthoritativeReplay = optionalBool(j, "isAuthoritativeReplay");
    return e;
}

CaptureJournal::CaptureJournal()
    : m_path(QDir(PersistenceController::captureStoreDirectoryURL()).filePath(fileName)) {}

CaptureJournal::CaptureJournal(QString filePath) : m_path(std::move(filePath)) {}

bool CaptureJournal::append(const Entry& entry) {
    try {
        JsonLinesFile(m_path, {.syncEachAppend = true}).append(entry.toJson());
        return true;
    } catch (const std::exception& error) {
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                             QStringLiteral("journal.appendFailed"), QString::fromUtf8(error.what()));
        return false;
    }
}

bool CaptureJournal::hasEntries() const {
    const QFileInfo info(m_path);
    return info.exists() && info.size() > 0;
}

CaptureJournal::ReplayResult CaptureJournal::replayIntoStore(ModelContext& context) {
    if (!hasEntries()) return {};
    QByteArray content;
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                 QStringLiteral("journal.replayReadFailed"), file.errorString());
            return {};
        }
        content = file.readAll();
    }

    ReplayResult result;
    std::vector<nlohmann::json> kept; // lines not dealt with, for the next launch
    for (const QByteArray& line : content.split('\n')) {
        if (line.isEmpty()) continue;
        std::optional<Entry> entry;
        nlohmann::json json;
        try {
            json = decodeJson(line);
            entry = Entry::fromJson(json);
        } catch (const std::exception&) {
            ++result.skipped; // unreadable, a torn tail included
            continue;
        }
        const CaptureDraft draft = entry->toDraft();
        if (draft.orgId.has_value() != draft.workspaceId.has_value()) {
            persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                 QStringLiteral("capture.partialTenantScope"),
                                 QStringLiteral("take=") + uuidString(entry->id));
            ++result.skipped;
            continue;
        }
        std::shared_ptr<Capture> existing;
        try {
            existing = context.fetchFirst<Capture>(Predicate::equal("id", entry->id));
        } catch (const std::exception&) {
            ++result.skipped;
            kept.push_back(json);
            continue;
        }
        if (existing) {
            // The write that was journaled may have been refused for its
            // owner or tenant; the replay refuses it just the same.
            if (!CapturePersister::ownershipMatches(*existing, draft, entry->userId)) {
                persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                     QStringLiteral("capture.tenantMismatch"), QStringLiteral("take=") + uuidString(entry->id));
                ++result.skipped;
                continue;
            }
            if (CapturePersister::applyUpgrade(draft, *existing, entry->createdAt))
                ++result.replayed;
            else
                ++result.skipped;
            continue;
        }
        context.insert(Capture::make(entry->id, entry->rawText, entry->formattedText, entry->appBundleId,
                                     entry->languageHint, entry->durationSeconds,
                                     fromRaw<CaptureMode>(entry->modeRaw).value_or(CaptureMode::dictate), false, false,
                                     entry->userId, entry->orgId, entry->workspaceId, std::nullopt, true,
                                     entry->createdAt, entry->createdAt, 0,
                                     entry->statusRaw.value_or(QStringLiteral("complete"))));
        ++result.replayed;
    }

    if (result.replayed > 0) {
        try {
            context.save();
        } catch (const std::exception& error) {
            // Leave the context as it was before the replay; the whole file
            // is read again at the next launch.
            context.rollback();
            persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                 QStringLiteral("journal.replaySaveFailed"), persistence::errorDetail(error));
            return {0, result.skipped};
        }
    }

    try {
        if (kept.empty()) {
            if (QFile::exists(m_path) && !QFile::remove(m_path))
                throw FileError(FileError::Kind::Write, m_path, QStringLiteral("could not remove the journal"));
        } else {
            JsonLinesFile(m_path).rewrite(kept);
        }
    } catch (const std::exception& error) {
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::warning,
                             QStringLiteral("journal.truncateFailed"), QString::fromUtf8(error.what()));
    }

    if (result.replayed + result.skipped > 0)
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::info, QStringLiteral("journal.replayed"),
                             QStringLiteral("replayed=%1 skipped=%2").arg(result.replayed).arg(result.skipped));
    return result;
}

} // namespace vesk
