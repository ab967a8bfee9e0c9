#include "VeskKit/Paste/ChromiumWebCustomData.h"

#include <QtEndian>

namespace vesk {

namespace {

void appendUInt32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendString16(QByteArray& out, const QString& text) {
    appendUInt32(out, quint32(text.size()));
    for (const QChar unit : text) {
        char bytes[2];
        qToLittleEndian(quint16(unit.unicode()), bytes);
        out.append(bytes, 2);
    }
    if (text.size() % 2) out.append(2, '\0');
}

class Reader {
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}

    std::optional<quint32> uint32() {
        if (remaining() < 4) return std::nullopt;
        const auto value = qFromLittleEndian<quint32>(m_data.constData() + m_offset);
        m_offset += 4;
        return value;
    }

    std::optional<QString> string16() {
        const auto length = uint32();
        // The count is checked against the bytes left before anything is
        // allocated for it.
        if (!length || remaining() / 2 < qsizetype(*length)) return std::nullopt;
        QString text(qsizetype(*length), Qt::Uninitialized);
        for (quint32 i = 0; i < *length; ++i) {
            text[qsizetype(i)] = QChar(qFromLittleEndian<quint16>(m_data.constData() + m_offset));
            m_offset += 2;
        }
        if (*length % 2) {
            if (remaining() < 2) return std::nullopt;
            m_offset += 2;
        }
        return text;
    }

    qsizetype remaining() const { return m_data.size() - m_offset; }

private:
    const QByteArray& m_data;
    qsizetype m_offset = 0;
};

} // namespace

std::optional<std::map<QString, QString>> ChromiumWebCustomData::decode(const QByteArray& data) {
    Reader reader(data);
    const auto size = reader.uint32();
    if (!size || qsizetype(*size) != data.size() - 4) return std::nullopt;
    const auto count = reader.uint32();
    if (!count) return std::nullopt;
    std::map<QString, QString> entries;
    for (quint32 i = 0; i < *count; ++i) {
        auto type = reader.string16();
        auto value = type ? reader.string16() : std::nullopt;
        if (!value) return std::nullopt;
        entries.insert_or_assign(std::move(*type), std::move(*value));
    }
    if (reader.remaining() != 0) return std::nullopt;
    return entries;
}

QByteArray ChromiumWebCustomData::encode(const std::map<QString, QString>& entries) {
    QByteArray body;
    appendUInt32(body, quint32(entries.size()));
    for (const auto& [type, value] : entries) {
        appendString16(body, type);
        appendString16(body, value);
    }
    QByteArray out;
    appendUInt32(out, quint32(body.size()));
    return out + body;
}

} // namespace vesk
