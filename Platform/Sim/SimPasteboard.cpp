#include "Platform/Sim/SimPasteboard.h"

#include "Platform/Sim/FieldModel.h"

namespace vesk::platform::sim {

SimPasteboard::SimPasteboard(QString name) : m_name(std::move(name)) {}

QString SimPasteboard::name() {
    return m_name;
}

std::int64_t SimPasteboard::changeCount() {
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

std::vector<PasteboardItem> SimPasteboard::readableLocked() const {
    auto items = m_items;
    for (auto& item : items) {
        for (auto& rep : item.representations) {
            if (m_unreadable.contains(rep.type)) rep.data.reset();
        }
    }
    return items;
}

std::vector<PasteboardItem> SimPasteboard::items() {
    std::lock_guard lock(m_mutex);
    return readableLocked();
}

QStringList SimPasteboard::types() {
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const auto& item : m_items) {
        for (const auto& rep : item.representations) {
            if (!result.contains(rep.type)) result.append(rep.type);
        }
    }
    return result;
}

std::optional<QByteArray> SimPasteboard::data(const QString& type) {
    std::lock_guard lock(m_mutex);
    for (const auto& item : readableLocked()) {
        if (item.hasType(type)) return item.data(type);
    }
    return std::nullopt;
}

std::optional<QString> SimPasteboard::string(const QString& type) {
    const auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::int64_t SimPasteboard::clearContents() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_ownedBySelf = true;
    return ++m_changeCount;
}

void SimPasteboard::deriveLocked(PasteboardItem& item) const {
    if (!m_derivesUTF16) return;
    const auto rtf = item.data(pasteboardType::rtf);
    if (!rtf || item.hasType(pasteboardType::utf16ExternalPlainText)) return;
    if (auto rich = richTextFromRtf(*rtf)) {
        item.representations.push_back(
            {QString::fromLatin1(pasteboardType::utf16ExternalPlainText), utf16WithByteOrderMark(rich->text)});
    }
}

bool SimPasteboard::setData(const QByteArray& data, const QString& type) {
    std::lock_guard lock(m_mutex);
    if (m_writesFail || !m_ownedBySelf) return false;
    if (m_items.empty()) m_items.emplace_back();
    auto& item = m_items.front();
    item.setData(type, data);
    if (type == QLatin1String(pasteboardType::rtf)) {
        // The derived text follows the latest RTF.
        std::erase_if(item.representations, [](const PasteboardRepresentation& rep) {
            return rep.type == QLatin1String(pasteboardType::utf16ExternalPlainText);
        });
        deriveLocked(item);
    }
    return true;
}

bool SimPasteboard::setString(const QString& string, const QString& type) {
    return setData(string.toUtf8(), type);
}

bool SimPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
    std::lock_guard lock(m_mutex);
    if (m_writesFail || !m_ownedBySelf) return false;
    for (auto item : items) {
        deriveLocked(item);
        m_items.push_back(std::move(item));
    }
    return true;
}

std::int64_t SimPasteboard::publish(const std::vector<PasteboardItem>& items) {
    std::lock_guard lock(m_mutex);
    ++m_changeCount;
    m_ownedBySelf = false;
    m_items.clear();
    for (auto item : items) {
        deriveLocked(item);
        m_items.push_back(std::move(item));
    }
    return m_changeCount;
}

void SimPasteboard::setUnreadableTypes(const QStringList& types) {
    std::lock_guard lock(m_mutex);
    m_unreadable = types;
}

void SimPasteboard::setWritesFail(bool fail) {
    std::lock_guard lock(m_mutex);
    m_writesFail = fail;
}

void SimPasteboard::setDerivesUTF16FromRTF(bool derives) {
    std::lock_guard lock(m_mutex);
    m_derivesUTF16 = derives;
}

} // namespace vesk::platform::sim
