#pragma once

// The pasteboard over the desktop clipboard (QClipboard). The clipboard
// holds one item; plain text, HTML and RTF map to their MIME types and any
// other type is kept under its own name. The change count moves on every
// clear and on every change made by another application. Calls from other
// threads are carried out on the main thread and wait for it.

#include "Platform/Pasteboard.h"

#include <QObject>

#include <memory>
#include <mutex>

class QMimeData;

namespace vesk::platform {

class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    QString name() override;
    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string(const QString& type = QString::fromLatin1(pasteboardType::string)) override;
    std::int64_t clearContents() override;
    bool setData(const QByteArray& data, const QString& type) override;
    bool setString(const QString& string, const QString& type = QString::fromLatin1(pasteboardType::string)) override;
    // The clipboard takes one item; more than one is refused.
    bool writeItems(const std::vector<PasteboardItem>& items) override;

    static QString mimeType(const QString& pasteboardType);
    static QString pasteboardType(const QString& mimeType);

private:
    void publish(const PasteboardItem& item);

    std::unique_ptr<QObject> m_context;
    std::mutex m_mutex;
    std::int64_t m_changeCount = 0;
    PasteboardItem m_pending; // what this process wrote since its last clear
    bool m_inOwnWrite = false; // main thread only
};

} // namespace vesk::platform
