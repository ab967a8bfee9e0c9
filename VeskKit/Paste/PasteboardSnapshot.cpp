#include "VeskKit/Paste/PasteboardSnapshot.h"

#include "VeskKit/Paste/PasteboardAccess.h"

#include <algorithm>
#include <mutex>

namespace vesk {

namespace {

using Representation = PasteboardSnapshot::Representation;

bool typeNameLess(const Representation& a, const Representation& b) {
    // Unsigned byte order, a proper prefix first.
    return std::lexicographical_compare(
        a.typeName.begin(), a.typeName.end(), b.typeName.begin(), b.typeName.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

bool publicationRepresentationsMatch(const PasteboardSnapshot::Representations& observed,
                                     const PasteboardSnapshot::Representations& expected,
                                     const PastePayload& payload) {
    if (observed == expected) return true;
    // The platform derives a UTF-16 plain text beside a published RTF item.
    if (!payload.rtfData || observed.size() != 1 || expected.size() != 1) return false;
    const QByteArray utf16Type = QByteArray(platform::pasteboardType::utf16ExternalPlainText);
    std::vector<Representation> derived;
    std::vector<Representation> rest;
    for (const auto& representation : observed.front()) {
        (representation.typeName == utf16Type ? derived : rest).push_back(representation);
    }
    if (derived.size() != 1 || !PasteboardSnapshot::derivedUTF16MatchesPlainText(derived.front().data, payload.plainText)) {
        return false;
    }
    return rest == expected.front();
}

} // namespace

PasteboardSnapshot PasteboardSnapshot::capture(platform::Pasteboard& pasteboard) {
    std::lock_guard guard(PasteboardAccess::lock());
    PasteboardSnapshot snapshot;
    for (const auto& item : pasteboard.items()) {
        Item copy;
        for (const auto& representation : item.representations) {
            if (representation.data) copy.dataByType.emplace(representation.type, *representation.data);
        }
        snapshot.items.push_back(std::move(copy));
    }
    snapshot.changeCount = pasteboard.changeCount();
    return snapshot;
}

bool PasteboardSnapshot::restore(platform::Pasteboard& pasteboard) const {
    std::lock_guard guard(PasteboardAccess::lock());
    pasteboard.clearContents();
    if (items.empty()) return true;
    std::vector<platform::PasteboardItem> restoredItems;
    for (const auto& item : items) {
        platform::PasteboardItem restored;
        for (const auto& [type, data] : item.dataByType) restored.setData(type, data);
        restored.setData(VeskPasteboardType::restored, QByteArray());
        restoredItems.push_back(std::move(restored));
    }
    return pasteboard.writeItems(restoredItems);
}

bool PasteboardSnapshot::currentLooksLikeVeskTransientPayload(const QString& text, platform::Pasteboard& pasteboard) {
    std::lock_guard guard(PasteboardAccess::lock());
    const QStringList types = pasteboard.types();
    if (!types.contains(VeskPasteboardType::transient) || !types.contains(VeskPasteboardType::voiceNote)) return false;
    const auto current = pasteboard.string();
    return current && current->toUtf8() == text.toUtf8();
}

PasteboardSnapshot::ConditionalRestoreResult PasteboardSnapshot::restoreTransientPayloadWhenUncontested(
    const QString& text, platform::Pasteboard& pasteboard) const {
    std::lock_guard guard(PasteboardAccess::lock());
    if (PasteboardAccess::isTransientProbeActive()) return ConditionalRestoreResult::deferredForProbe;
    if (!currentLooksLikeVeskTransientPayload(text, pasteboard)) return ConditionalRestoreResult::notOwned;
    return restore(pasteboard) ? ConditionalRestoreResult::restored : ConditionalRestoreResult::failed;
}

std::optional<PasteboardSnapshot::TransientPublicationReceipt> PasteboardSnapshot::captureTransientPublication(
    const PastePayload& payload, std::int64_t writtenChangeCount, platform::Pasteboard& pasteboard) {
    std::lock_guard guard(PasteboardAccess::lock());
    if (pasteboard.changeCount() != writtenChangeCount) return std::nullopt;
    // Built in memory only, by the same builder as the publication.
    const auto expected = completeRepresentations({VeskPasteboardWriter::transientPayloadItem(payload)});
    if (!expected) return std::nullopt;
    auto observed = completeRepresentations(pasteboard.items());
    if (!observed || !publicationRepresentationsMatch(*observed, *expected, payload)) return std::nullopt;
    if (pasteboard.changeCount() != writtenChangeCount) return std::nullopt;
    return TransientPublicationReceipt{pasteboard.name().toUtf8(), writtenChangeCount, std::move(*observed)};
}

bool PasteboardSnapshot::isCurrentTransientPublication(const TransientPublicationReceipt& receipt,
                                                       platform::Pasteboard& pasteboard) {
    std::lock_guard guard(PasteboardAccess::lock());
    if (pasteboard.name().toUtf8() != receipt.boardName) return false;
    if (pasteboard.changeCount() != receipt.changeCount) return false;
    const auto current = completeRepresentations(pasteboard.items());
    if (!current || *current != receipt.items) return false;
    return pasteboard.changeCount() == receipt.changeCount;
}

PasteboardSnapshot::ConditionalRestoreResult PasteboardSnapshot::restoreTransientPayloadWhenUncontested(
    const TransientPublicationReceipt& receipt, platform::Pasteboard& pasteboard) const {
    std::lock_guard guard(PasteboardAccess::lock());
    if (PasteboardAccess::isTransientProbeActive()) return ConditionalRestoreResult::deferredForProbe;
    if (!isCurrentTransientPublication(receipt, pasteboard)) return ConditionalRestoreResult::notOwned;
    return restore(pasteboard) ? ConditionalRestoreResult::restored : ConditionalRestoreResult::failed;
}

std::optional<PasteboardSnapshot::Representations> PasteboardSnapshot::completeRepresentations(
    const std::vector<platform::PasteboardItem>& items) {
    Representations result;
    for (const auto& item : items) {
        if (item.representations.empty()) return std::nullopt;
        std::vector<Representation> representations;
        for (const auto& representation : item.representations) {
            if (!representation.data) return std::nullopt;
            representations.push_back({representation.type.toUtf8(), *representation.data});
        }
        std::stable_sort(representations.begin(), representations.end(), typeNameLess);
        result.push_back(std::move(representations));
    }
    return result;
}

bool PasteboardSnapshot::derivedUTF16MatchesPlainText(const QByteArray& data, const QString& plainText) {
    QByteArray little("\xFF\xFE", 2);
    QByteArray big("\xFE\xFF", 2);
    for (const QChar unit : plainText) {
        const auto value = unit.unicode();
        const char low = static_cast<char>(value & 0xFF);
        const char high = static_cast<char>(value >> 8);
        little.append(low).append(high);
        big.append(high).append(low);
    }
    return data == little || data == big;
}

} // namespace vesk
