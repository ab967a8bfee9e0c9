#pragma once

// The general pasteboard of the simulated desktop. Like the platform's, it
// derives a UTF-16 plain-text representation (with a byte-order mark) beside
// any RTF it is given; declared types can be made unreadable and writes can
// be made to fail. Like the platform's, it has one owner at a time: this
// process writes only after clearing it, and a host's copy takes it back,
// so a write onto another writer's items is refused and changes nothing.

#include "Platform/Pasteboard.h"

#include <mutex>

namespace vesk::platform::sim {

class SimPasteboard final : public Pasteboard {
public:
    explicit SimPasteboard(QString name = QStringLiteral("Apple CFPasteboard general"));

    QString name() override;
    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string(const QString& type = QString::fromLatin1(pasteboardType::string)) override;
    std::int64_t clearContents() override;
    bool setData(const QByteArray& data, const QString& type) override;
    bool setString(const QString& string, const QString& type = QString::fromLatin1(pasteboardType::string)) override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

    // A host's copy: one change of ownership, then its items.
    std::int64_t publish(const std::vector<PasteboardItem>& items);

    // Test options.
    void setUnreadableTypes(const QStringList& types);
    void setWritesFail(bool fail);
    void setDerivesUTF16FromRTF(bool derives);

private:
    void deriveLocked(PasteboardItem& item) const;
    std::vector<PasteboardItem> readableLocked() const;

    mutable std::mutex m_mutex;
    QString m_name;
    std::vector<PasteboardItem> m_items;
    std::int64_t m_changeCount = 0;
    QStringList m_unreadable;
    bool m_writesFail = false;
    bool m_derivesUTF16 = true;
    bool m_ownedBySelf = false; // cleared by this process since the last change of ownership
};

} // namespace vesk::platform::sim
