// A take ledger file as the next launch finds it: recovery's reading and
// the removal of closed ledgers.
#include "FuzzSupport.h"
#include "VeskKit/Persistence/TakeLedger.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString directory = vesk::fuzz::scratch().filePath(QStringLiteral("TakeLedgers"));
    QDir().mkpath(directory);
    vesk::fuzz::writeScratch(QStringLiteral("TakeLedgers/6f1c0d52-1b7e-4c55-9d0a-2f3e4a5b6c7d.jsonl"),
                             vesk::fuzz::bytes(data, size));
    for (const auto& ledger : vesk::TakeLedger::openLedgers(directory)) (void)ledger.orderedSegmentTexts();
    (void)vesk::TakeLedger::removeClosedLedgers(directory);
    return 0;
}
