#include "VeskKit/Paste/PastePayload.h"

#include <QtEndian>

namespace vesk {

namespace {

void appendUInt32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Length in UTF-16 units, the units, then padding to a multiple of four bytes.
void appendString16(QByteArray& out, const QString& text) {
    appendUInt32(out, quint32(text.size()));
    for (const QChar c : text) {
        char bytes[2];
        qToLittleEndian(quint16(c.unicode()), bytes);
        out.append(bytes, 2);
    }
    if (text.size() % 2) out.append(2, '\0');
}

} // namespace

QByteArray ChromiumWebCustomData::encode(const std::map<QString, QString>& entries) {
    QByteArray body;
    appendUInt32(body, quint32(entries.size()));
    for (const auto& [key, value] : entries) {
        appendString16(body, key);
        appendString16(body, value);
    }
    QByteArray out;
    appendUInt32(out, quint32(body.size()));
    return out + body;
}

} // namespace vesk
