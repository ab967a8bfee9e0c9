#include "Platform/ChromiumWebCustomData.h"

#include <QtEndian>

namespace vesk::platform {

namespace {

void appendUInt32LE(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendString16LE(QByteArray& out, const QString& text) {
    appendUInt32LE(out, quint32(text.size()));
    for (const QChar unit : text) {
        char bytes[2];
        qToLittleEndian(quint16(unit.unicode()), bytes);
        out.append(bytes, 2);
    }
    while (out.size() % 4) out.append('\0');
}

// Unpaired surrogates become U+FFFD so that no ill-formed text leaves the
// decoder.
void replaceUnpairedSurrogates(QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (unit.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
}

class PickleReader {
public:
    explicit PickleReader(const QByteArray& data) : m_data(data) {}

    std::optional<quint32> readUInt32LE() {
        if (remaining() < 4) return std::nullopt;
        const auto value = qFromLittleEndian<quint32>(m_data.constData() + m_offset);
        m_offset += 4;
        return value;
    }

    std::optional<QString> readString16LE() {
        const auto length = readUInt32LE();
        // The count is checked against the bytes left before anything is
        // allocated for it.
        if (!length || remaining() / 2 < qsizetype(*length)) return std::nullopt;
        QString text(qsizetype(*length), Qt::Uninitialized);
        for (quint32 i = 0; i < *length; ++i) {
            text[qsizetype(i)] = QChar(qFromLittleEndian<quint16>(m_data.constData() + m_offset));
            m_offset += 2;
        }
        const qsizetype aligned = (m_offset + 3) / 4 * 4;
        if (aligned > m_data.size()) return std::nullopt;
        m_offset = aligned;
        replaceUnpairedSurrogates(text);
        return text;
    }

    qsizetype remaining() const { return m_data.size() - m_offset; }

private:
    const QByteArray& m_data;
    qsizetype m_offset = 0;
};

} // namespace

std::optional<std::map<QString, QString>> ChromiumWebCustomData::decode(const QByteArray& data) {
    PickleReader reader(data);
    const auto size = reader.readUInt32LE();
    if (!size || qsizetype(*size) != data.size() - 4) return std::nullopt;
    const auto count = reader.readUInt32LE();
    if (!count) return std::nullopt;
    std::map<QString, QString> entries;
    for (quint32 i = 0; i < *count; ++i) {
        auto type = reader.readString16LE();
        auto value = type ? reader.readString16LE() : std::nullopt;
        if (!value) return std::nullopt;
        entries.insert_or_assign(std::move(*type), std::move(*value));
    }
    if (reader.remaining() != 0) return std::nullopt;
    return entries;
}

QByteArray ChromiumWebCustomData::encode(const std::map<QString, QString>& entries) {
    QByteArray payload;
    appendUInt32LE(payload, quint32(entries.size()));
    for (const auto& [type, value] : entries) {
        appendString16LE(payload, type);
        appendString16LE(payload, value);
    }
    QByteArray out;
    appendUInt32LE(out, quint32(payload.size()));
    return out + payload;
}

} // namespace vesk::platform
