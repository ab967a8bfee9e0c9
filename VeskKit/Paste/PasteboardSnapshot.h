#pragma once

#include "Platform/Pasteboard.h"
#include "VeskKit/Paste/PastePayload.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vesk {

// A byte-exact copy of a pasteboard (every item, type and byte) with the
// change count at which it was taken, and the proofs that the pasteboard
// still holds exactly what this system published. Ownership is decided on
// raw bytes; every operation holds the pasteboard access lock throughout.
struct PasteboardSnapshot {
    struct Item {
        // A declared type whose data cannot be read is absent.
        std::map<QString, QByteArray> dataByType;
        bool operator==(const Item&) const = default;
    };

    struct Representation {
        QByteArray typeName; // UTF-8
        QByteArray data;
        bool operator==(const Representation&) const = default;
    };
    using Representations = std::vector<std::vector<Representation>>;

    // Proof that a publication is this system's own: the board, the change
    // count its write produced and the items as they stood on the board.
    struct TransientPublicationReceipt {
        QByteArray boardName;
        std::int64_t changeCount = 0;
        Representations items;
        bool operator==(const TransientPublicationReceipt&) const = default;
    };

    enum class ConditionalRestoreResult { restored, deferredForProbe, notOwned, failed };

    std::vector<Item> items;
    std::int64_t changeCount = 0;

    bool operator==(const PasteboardSnapshot&) const = default;

    static PasteboardSnapshot capture(platform::Pasteboard& pasteboard);
    // Clears the board, then writes every item back with the restored
    // marker; true when the write succeeded (an empty snapshot just clears).
    bool restore(platform::Pasteboard& pasteboard) const;

    // Both transient markers present and the plain text byte-identical.
    static bool currentLooksLikeVeskTransientPayload(const QString& text, platform::Pasteboard& pasteboard);
    ConditionalRestoreResult restoreTransientPayloadWhenUncontested(const QString& text,
                                                                   platform::Pasteboard& pasteboard) const;

    static std::optional<TransientPublicationReceipt> captureTransientPublication(const PastePayload& payload,
                                                                                  std::int64_t writtenChangeCount,
                                                                                  platform::Pasteboard& pasteboard);
    static bool isCurrentTransientPublication(const TransientPublicationReceipt& receipt,
                                              platform::Pasteboard& pasteboard);
    ConditionalRestoreResult restoreTransientPayloadWhenUncontested(const TransientPublicationReceipt& receipt,
                                                                   platform::Pasteboard& pasteboard) const;

    // Each item's (type, bytes) pairs sorted by type bytes; none when any
    // declared type is unreadable or an item declares no type.
    static std::optional<Representations> completeRepresentations(const std::vector<platform::PasteboardItem>& items);
    // `data` is the plain text in UTF-16 behind either byte-order mark.
    static bool derivedUTF16MatchesPlainText(const QByteArray& data, const QString& plainText);
};

} // namespace vesk
