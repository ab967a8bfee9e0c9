#pragma once

#include "VeskKit/Core/ModelStore.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace vesk {

// The outcome of opening the capture store at launch.
struct PersistenceHealth {
    enum class Kind {
        degradedInMemory, // the file failed to open; an in-memory store serves
        failed,           // the file and the first in-memory store failed
        healthy,
    };
    Kind kind = Kind::healthy;
    QString reason; // the open error's description, for the unhealthy kinds

    static PersistenceHealth healthy() { return {Kind::healthy, {}}; }
    bool operator==(const PersistenceHealth&) const = default;
};

// A failure of the repair that runs before the store file is opened; the
// code is SQLite's result code.
class PersistenceMigrationError : public std::runtime_error {
public:
    static inline const QString domain = QStringLiteral("VeskPersistenceMigration");
    PersistenceMigrationError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

namespace CaptureStoreFile {

inline const QString storeFileName = QStringLiteral("Vesk.store");

// Older stores may hold captures without a status; they are set to
// "complete" before the store is opened. A store that needs nothing is not
// written. Throws PersistenceMigrationError.
void repairStatusColumn(const QString& storePath);

// Repair, then open with the migration plan (configuration "Vesk").
std::shared_ptr<ModelContainer> makeContainer(const QString& storePath);
// The same schema in memory (configuration "VeskInMemory").
std::shared_ptr<ModelContainer> makeInMemoryContainer();

struct LaunchStore {
    std::shared_ptr<ModelContainer> container;
    PersistenceHealth health;
    // True whenever the file failed: every take then also goes to the
    // capture journal.
    bool journalAllWrites = false;
};

// The launch sequence: the file, else memory (published as
// "persistence.openFailed.inMemoryFallback"), else a last in-memory store
// ("persistence.openFailed.total"). An in-memory store that cannot be made
// means the schema itself is unusable: the process ends with a log line.
LaunchStore openAtLaunch(const QString& storePath);

} // namespace CaptureStoreFile

} // namespace vesk
