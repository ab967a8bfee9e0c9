#pragma once

// The general pasteboard: ordered items, each with typed representations in
// the order they were declared, and a change count that moves once per
// change of ownership.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::platform {

namespace pasteboardType {
inline constexpr const char* string = "public.utf8-plain-text";
inline constexpr const char* utf16ExternalPlainText = "public.utf16-external-plain-text";
inline constexpr const char* html = "public.html";
inline constexpr const char* rtf = "public.rtf";
inline constexpr const char* url = "public.url";
inline constexpr const char* fileUrl = "public.file-url";
inline constexpr const char* png = "public.png";
} // namespace pasteboardType

// One declared type of an item. `data` is absent when the type is declared
// but its data cannot be read (a promise the owner does not keep).
struct PasteboardRepresentation {
    QString type;
    std::optional<QByteArray> data;
    bool operator==(const PasteboardRepresentation&) const = default;
};

struct PasteboardItem {
    std::vector<PasteboardRepresentation> representations;

    QStringList types() const;
    bool hasType(const QString& type) const;
    std::optional<QByteArray> data(const QString& type) const;
    // Replaces the data of an existing type in place, or appends the type.
    void setData(const QString& type, QByteArray data);
    bool operator==(const PasteboardItem&) const = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual QString name() = 0;
    virtual std::int64_t changeCount() = 0;
    virtual std::vector<PasteboardItem> items() = 0;
    // Types of all items, in order, without repeats.
    virtual QStringList types() = 0;
    // Of the first item that declares the type.
    virtual std::optional<QByteArray> data(const QString& type) = 0;
    virtual std::optional<QString> string(const QString& type = QString::fromLatin1(pasteboardType::string)) = 0;

    // Takes ownership and empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    // On the item being written since the last clear (created on first use).
    // Writing needs ownership: false, nothing written, unless this process
    // cleared the pasteboard since another writer last took it.
    virtual bool setData(const QByteArray& data, const QString& type) = 0;
    virtual bool setString(const QString& string, const QString& type = QString::fromLatin1(pasteboardType::string)) = 0;
    // Appends whole items at once; may fail and write nothing.
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
};

} // namespace vesk::platform
