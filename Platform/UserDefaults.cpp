#include "Platform/UserDefaults.h"

namespace vesk::platform {

std::optional<DefaultsValue> InMemoryUserDefaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void InMemoryUserDefaults::setValue(const QString& key, const DefaultsValue& value) {
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(key, value);
        if (!inserted) {
            if (it->second == value) return;
            it->second = value;
        }
    }
    emit changed(key);
}

void InMemoryUserDefaults::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        if (m_values.erase(key) == 0) return;
    }
    emit changed(key);
}

QStringList InMemoryUserDefaults::keys() const {
    std::lock_guard lock(m_mutex);
    QStringList result;
    result.reserve(qsizetype(m_values.size()));
    for (const auto& [key, value] : m_values) result.append(key);
    return result;
}

} // namespace vesk::platform
