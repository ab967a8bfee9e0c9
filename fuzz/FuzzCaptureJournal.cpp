// The pending-captures journal, line by line as a launch replays it.
#include "FuzzSupport.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Persistence/CaptureJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content = vesk::fuzz::bytes(data, size);
    for (const QByteArray& line : content.split('\n')) {
        try {
            (void)vesk::CaptureJournal::Entry::fromJson(vesk::decodeJson(line)).toDraft();
        } catch (const vesk::JsonDecodeError&) {
        }
    }
    const QString path = vesk::fuzz::writeScratch(QStringLiteral("journal.jsonl"), content);
    (void)vesk::CaptureJournal(path).hasEntries();
    (void)vesk::JsonLinesFile(path).readAll();
    return 0;
}
