#include "VeskKit/Selection/SelectionSnapshotter.h"

#include <cstdint>
#include <mutex>

namespace vesk {

namespace {

// The one end-of-speech entry of the process.
struct EOSEntry {
    std::uint64_t id = 0;
    QString traceID;
    std::optional<EOSFocusedEditableSnapshotCapture> resolved; // none while pending
};

std::mutex& eosMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<EOSEntry>& eosEntry() {
    static std::optional<EOSEntry> entry;
    return entry;
}

QCoro::Task<void> runEOSCapture(platform::Accessibility* accessibility, platform::Workspace* workspace,
                                SelectionSnapshotter::CaptureOptions options, std::uint64_t id) {
    auto read = [accessibility, workspace, options] {
        return SelectionSnapshotter::captureFocusedEditableSnapshotResult(*accessibility, *workspace, options);
    };
    std::optional<EOSFocusedEditableSnapshotCapture> capture = co_await runOnWorker(std::move(read));
    std::lock_guard lock(eosMutex());
    auto& entry = eosEntry();
    // A newer take's start replaced the entry: this result is nobody's.
    if (!entry || entry->id != id) co_return;
    entry->resolved = capture ? std::move(*capture) : EOSFocusedEditableSnapshotCapture{std::nullopt, options.traceID};
}

} // namespace

TaskHandle SelectionSnapshotter::beginEOSFocusedEditableSnapshotCapture(Accessibility& accessibility,
                                                                       Workspace& workspace, const QString& traceID,
                                                                       const std::optional<QString>& excludingBundleID,
                                                                       const std::optional<QString>& primeTargetBundleID) {
    static std::uint64_t lastID = 0;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(eosMutex());
        id = ++lastID;
        eosEntry() = EOSEntry{id, traceID, std::nullopt};
    }
    CaptureOptions options;
    options.traceID = traceID;
    options.excludingBundleID = excludingBundleID;
    options.primeTargetBundleID = primeTargetBundleID;
    platform::Accessibility* ax = &accessibility;
    platform::Workspace* ws = &workspace;
    return spawn([ax, ws, options, id](CancellationToken) { return runEOSCapture(ax, ws, options, id); });
}

std::optional<EOSFocusedEditableSnapshotCapture> SelectionSnapshotter::resolvedEOSFocusedEditableSnapshot(
    const QString& traceID) {
    std::lock_guard lock(eosMutex());
    const auto& entry = eosEntry();
    if (!entry || !entry->resolved || entry->traceID != traceID || !entry->resolved->traceID ||
        *entry->resolved->traceID != traceID)
        return std::nullopt;
    return entry->resolved;
}

} // namespace vesk
