#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Core/Async.h"
#include "VeskKit/Models/LocalMemoryObject.h"
#include "VeskKit/Core/ModelStore.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vesk {

// The only reader and writer of the on-device memory objects. Snapshots,
// mutation batches, fencing and clearing all run one at a time on one
// worker with a context of its own, so a batch for an earlier owner can
// never land after that owner's objects were fenced or cleared. Nothing
// here throws: a failed read reads as empty, a failed save as nothing done.
class LocalMemoryStore {
public:
    // `signedInUserID` gives the signed-in user's identifier as the keychain
    // holds it; the owner is its lower-cased form, while contents are sealed
    // for the identifier as held.
    LocalMemoryStore(std::shared_ptr<ModelContainer> container, std::shared_ptr<SealedDataProviding> sealer,
                     std::function<std::optional<QString>()> signedInUserID, const Clock& clock = Clock::system());
    ~LocalMemoryStore();

    // The owner's objects in wire form, newest first; empty when nobody is
    // signed in or another user than `expectedOwner` is.
    QCoro::Task<std::vector<LocalMemoryObjectWire>> currentSnapshot(int limit, std::optional<QString> expectedOwner);
    // Applies a JSON array of mutations; the number applied and saved.
    QCoro::Task<int> applyMutations(QByteArray batch, std::optional<QString> expectedOwner);
    // Deletes every object the owner does not own and every ownership record
    // of another owner or of no object; the number of objects deleted and
    // saved. A failed read stops the fence without deleting anything.
    QCoro::Task<int> fenceToOwner(QString owner);
    // Deletes everything; false when that could not be done.
    QCoro::Task<bool> clearAll();

    // The work itself, on a given context (the caller's thread).
    static std::set<QString> ownedObjectIds(const QString& owner, ModelContext& context);
    static std::vector<LocalMemoryObjectWire> snapshotCore(int limit, const QString& owner,
                                                           const std::optional<QString>& userId, ModelContext& context,
                                                           SealedDataProviding& sealer);
    static int applyCore(const QByteArray& batch, const QString& owner, const std::optional<QString>& userId,
                         ModelContext& context, SealedDataProviding& sealer, const Clock& clock);
    static int fenceCore(const QString& owner, ModelContext& context);
    static bool clearCore(ModelContext& context);

private:
    struct Identity {
        QString owner;  // lower-cased
        QString userId; // as held
    };
    std::optional<Identity> identity(const std::optional<QString>& expectedOwner) const;
    ModelContext& workerContext();

    std::shared_ptr<ModelContainer> m_container;
    std::shared_ptr<SealedDataProviding> m_sealer;
    std::function<std::optional<QString>()> m_signedInUserID;
    const Clock& m_clock;
    std::unique_ptr<ModelContext> m_context; // touched only on m_worker
    std::unique_ptr<SerialExecutor> m_worker;
};

// The model list of the capture store's current schema, for the memory area.
namespace TarnelOstrelSchema {
const std::vector<const Entity*>& models();
}

} // namespace vesk
