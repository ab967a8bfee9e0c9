#pragma once

#include "VeskKit/Contracts/CaptureDraft.h"
#include "VeskKit/Persistence/CaptureJournal.h"
#include "VeskKit/Persistence/CapturePersistenceReceipt.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class Capture;
class Clock;
class ModelContext;

// Turns a finished take into a Capture in one context: a new record, or an
// upgrade of the record that already carries the take's identifier. Writes
// whose tenant scope is partial or foreign to the record are refused.
// Used only where its context is used.
class CapturePersister {
public:
    struct Options {
        std::shared_ptr<CaptureJournal> journal;
        // Journal every write before saving: the store standing in is not
        // on disk.
        bool journalAllWrites = false;
        std::function<std::optional<QString>()> userID;
        std::function<void(const std::shared_ptr<Capture>&)> onPersisted;
        std::function<void(ModelContext&)> saveAction;
        const Clock* clock = nullptr; // the system clock when absent
    };

    explicit CapturePersister(ModelContext& context);
    CapturePersister(ModelContext& context, Options options);

    ModelContext& context() const { return m_context; }
    const Options& options() const { return m_options; }

    // The owner is what `userID` returns now.
    std::shared_ptr<Capture> persist(const CaptureDraft& draft);
    std::shared_ptr<Capture> persist(const CaptureDraft& draft, const std::optional<QString>& owner);
    CapturePersistenceResult persistResult(const CaptureDraft& draft, const std::optional<QString>& owner);

    // Applies the draft to an existing capture by the ranking of the two
    // statuses; true when the capture was marked for sync (changed, or newly
    // pending). Does not save.
    static bool applyUpgrade(const CaptureDraft& draft, Capture& capture, const QDateTime& updatedAt);
    // The draft may touch the capture: same owner (absent equals only
    // absent), and each of organisation and workspace absent on the capture
    // or equal to the draft's.
    static bool ownershipMatches(const Capture& capture, const CaptureDraft& draft, const std::optional<QString>& owner);

private:
    struct Report {
        std::shared_ptr<Capture> capture;
        CapturePersistenceResult result;
    };
    Report run(const CaptureDraft& draft, const std::optional<QString>& owner);
    QDateTime now() const;

    ModelContext& m_context;
    Options m_options;
};

} // namespace vesk
