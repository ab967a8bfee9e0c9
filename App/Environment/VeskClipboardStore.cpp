#include "App/Environment/VeskClipboardStore.h"

namespace vesk::app {

VeskClipboardStore::VeskClipboardStore(std::shared_ptr<platform::UserDefaults> defaults, QString key, int cap,
                                       bool persistenceEnabled, QObject* parent)
    : QObject(parent),
      m_defaults(std::move(defaults)),
      m_key(std::move(key)),
      m_cap(std::max(cap, 1)),
      m_persistenceEnabled(persistenceEnabled) {
    if (m_persistenceEnabled) m_entries = load(*m_defaults, m_key).mid(0, m_cap);
}

QStringList VeskClipboardStore::load(const platform::UserDefaults& defaults, const QString& key) {
    return defaults.stringArray(key).value_or(QStringList());
}

void VeskClipboardStore::record(const QString& text) {
    QStringList entries = m_entries;
    entries.prepend(text);
    while (entries.size() > m_cap) entries.removeLast();
    setEntries(entries);
    if (m_persistenceEnabled) m_defaults->setStringArray(m_key, m_entries);
}

void VeskClipboardStore::recordLastOnly(const QString& text) {
    setEntries(text.isEmpty() ? QStringList() : QStringList{text});
    if (m_persistenceEnabled) m_defaults->remove(m_key);
}

void VeskClipboardStore::clear() {
    setEntries({});
    if (m_persistenceEnabled) m_defaults->remove(m_key);
}

void VeskClipboardStore::setEntries(QStringList entries) {
    if (entries == m_entries) return;
    m_entries = std::move(entries);
    emit entriesChanged();
}

} // namespace vesk::app
