// The clipboard history file as the next start finds it: decoded as a whole
// (a bad element refuses the file) and shown as rows.
#include "FuzzSupport.h"
#include "VeskKit/Clipboard/ClipboardPersistence.h"
#include "VeskKit/Core/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto entries = vesk::ClipboardPersistence::decode(vesk::fuzz::bytes(data, size));
        const vesk::ClipboardHistoryModel model(entries);
        (void)model.rows(vesk::SourceFilter::all, QStringLiteral("cafe"), 10);
        (void)vesk::ClipboardPersistence::encode(model.entries());
    } catch (const vesk::JsonDecodeError&) {
    }
    return 0;
}
