#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

class ModelContainer;

// The home of the program's persistent files, and the one live container of
// the capture store that the application registers at launch.
class PersistenceController {
public:
    static PersistenceController& shared();

    // A later call replaces the earlier container.
    void register_(std::shared_ptr<ModelContainer> container);
    // The registered container. Read before anything was registered, it
    // logs that once and hands out a throwaway in-memory store, the same one
    // from then on; its main context touches nothing on disk.
    std::shared_ptr<ModelContainer> container();

    // "Vesk.store" in the capture store's folder.
    static QString storeURL();
    // Repair, then open with the migration plan. Throws.
    static std::shared_ptr<ModelContainer> makeContainer();
    static std::shared_ptr<ModelContainer> makeContainer(const QString& storePath);
    static std::shared_ptr<ModelContainer> makeInMemoryContainer();
    // The support folder's "Vesk" folder, for per-user files; not created
    // here.
    static QString appScopedSupportDirectoryURL();
    // Where the store, its journal and the take ledgers live: the program's
    // own owner-only folder (appScopedSupportDirectoryURL()), created when
    // missing. The first call for a support folder moves in what earlier
    // versions left directly in it, under the same names, unless the folder
    // already holds its own. Falls back to the support folder when the
    // private one cannot be made.
    static QString captureStoreDirectoryURL();

    // The user's application-support folder (the generic data location,
    // ~/.local/share), created when missing; the temporary folder when it
    // cannot be had. Stores derive their own folders from it. Never fails.
    static QString supportDirectoryURL();

    // Points supportDirectoryURL() somewhere else (tests); std::nullopt goes
    // back to the standard location.
    static void setSupportDirectoryOverride(std::optional<QString> path);

private:
    std::mutex m_mutex;
    std::shared_ptr<ModelContainer> m_registered;
};

} // namespace vesk
