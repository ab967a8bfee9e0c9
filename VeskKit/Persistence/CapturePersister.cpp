#include "VeskKit/Persistence/CapturePersister.h"

#include "Platform/Clock.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Models/Capture.h"
#include "VeskKit/Persistence/PersistenceEvents.h"

namespace vesk {

CapturePersister::CapturePersister(ModelContext& context) : CapturePersister(context, Options()) {}

CapturePersister::CapturePersister(ModelContext& context, Options options)
    : m_context(context), m_options(std::move(options)) {
    if (!m_options.saveAction) m_options.saveAction = [](ModelContext& c) { c.save(); };
}

QDateTime CapturePersister::now() const {
    return (m_options.clock ? *m_options.clock : Clock::system()).now();
}

std::shared_ptr<Capture> CapturePersister::persist(const CaptureDraft& draft) {
    return run(draft, m_options.userID ? m_options.userID() : std::nullopt).capture;
}

std::shared_ptr<Capture> CapturePersister::persist(const CaptureDraft& draft, const std::optional<QString>& owner) {
    return run(draft, owner).capture;
}

CapturePersistenceResult CapturePersister::persistResult(const CaptureDraft& draft, const std::optional<QString>& owner) {
    return run(draft, owner).result;
}

bool CapturePersister::ownershipMatches(const Capture& capture, const CaptureDraft& draft,
                                        const std::optional<QString>& owner) {
    const bool orgOk = !capture.orgId || capture.orgId == draft.orgId;
    const bool workspaceOk = !capture.workspaceId || capture.workspaceId == draft.workspaceId;
    return orgOk && workspaceOk && capture.userId == owner;
}

CapturePersister::Report CapturePersister::run(const CaptureDraft& draft, const std::optional<QString>& owner) {
    const QUuid id = draft.takeID.value_or(QUuid::createUuid());
    const QString take = QStringLiteral("take=") + uuidString(id);
    if (draft.orgId.has_value() != draft.workspaceId.has_value()) {
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                             QStringLiteral("capture.partialTenantScope"), take);
        return {nullptr, CapturePersistenceResult::failed(id)};
    }

    const QDateTime time = now();
    const auto entry = CaptureJournal::Entry::fromDraft(draft, id, time, owner);
    const auto& journal = m_options.journal;
    bool journaled = false;
    if (m_options.journalAllWrites && journal) journaled = journal->append(entry);

    std::shared_ptr<Capture> existing;
    try {
        existing = m_context.fetchFirst<Capture>(Predicate::equal("id", id));
    } catch (const std::exception&) {
        existing = nullptr;
    }

    std::shared_ptr<Capture> capture;
    if (!existing) {
        capture = Capture::make(id, draft.rawText, draft.formattedText, draft.appBundleId, draft.languageHint,
                                draft.durationSeconds, fromRaw<CaptureMode>(draft.modeRaw).value_or(CaptureMode::dictate),
                                false, false, owner, draft.orgId, draft.workspaceId, std::nullopt, true, time, time, 0,
                                draft.statusRaw);
        m_context.insert(capture);
    } else {
        if (!ownershipMatches(*existing, draft, owner)) {
            persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                                 QStringLiteral("capture.tenantMismatch"), take);
            return {nullptr, CapturePersistenceResult::failed(id)};
        }
        applyUpgrade(draft, *existing, time);
        capture = existing;
    }

    try {
        m_options.saveAction(m_context);
    } catch (const std::exception& error) {
        m_context.rollback();
        if (!m_options.journalAllWrites && journal) journaled = journal->append(entry);
        persistence::publish(AppEvent::Category::persistence, AppEvent::Severity::error,
                             QStringLiteral("capture.saveFailed"), persistence::errorDetail(error));
        return {nullptr, journaled ? CapturePersistenceResult::journaled(id) : CapturePersistenceResult::failed(id)};
    }

    if (!existing && m_options.onPersisted) m_options.onPersisted(capture);
    if (!m_options.journalAllWrites) return {capture, CapturePersistenceResult::committed(id)};
    // A save into a store that is not on disk is not durable by itself.
    return {capture, journaled ? CapturePersistenceResult::journaled(id) : CapturePersistenceResult::failed(id)};
}

bool CapturePersister::applyUpgrade(const CaptureDraft& draft, Capture& capture, const QDateTime& updatedAt) {
    const CaptureStatus existing = capture.captureStatus();
    const std::optional<CaptureStatus> incoming = fromRaw<CaptureStatus>(draft.statusRaw);
    const bool provisional = existing == CaptureStatus::audioPending || existing == CaptureStatus::rawOnly ||
                             existing == CaptureStatus::recovered;
    const bool final = incoming == CaptureStatus::complete || incoming == CaptureStatus::retried ||
                       incoming == CaptureStatus::suspect;
    const bool override = final && draft.isAuthoritativeReplay && existing != CaptureStatus::retried;
    const bool upgradable = provisional || override;

    bool changed = false;
    if (!capture.orgId && draft.orgId) {
        capture.orgId = draft.orgId;
        changed = true;
    }
    if (!capture.workspaceId && draft.workspaceId) {
        capture.workspaceId = draft.workspaceId;
        changed = true;
    }
    if (upgradable && !draft.formattedText.isEmpty() && draft.formattedText != capture.formattedText) {
        capture.formattedText = draft.formattedText;
        changed = true;
    }
    if (final && upgradable && !draft.rawText.isEmpty() && draft.rawText != capture.rawText) {
        capture.rawText = draft.rawText;
        changed = true;
    }
    if (final) {
        bool set = false;
        if (provisional)
            set = true;
        else if (existing == CaptureStatus::suspect)
            set = override;
        else if (existing == CaptureStatus::complete)
            set = incoming == CaptureStatus::suspect || override;
        else if (existing == CaptureStatus::retried)
            set = incoming == CaptureStatus::suspect;
        const QString raw = rawValue(*incoming);
        if (set && raw != capture.status) {
            capture.status = raw;
            changed = true;
        }
    }
    if (capture.pendingSync && !changed) return false;
    capture.pendingSync = true;
    capture.updatedAt = updatedAt;
    return true;
}

} // namespace vesk
