#pragma once

#include "Platform/UserDefaults.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace vesk::app {

// The last delivered texts, newest first, as clipboard entries. With
// persistence on they are kept in user defaults under `key`; with it off
// (the test host) they live in memory only.
class VeskClipboardStore : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultKey = QStringLiteral("veskClipboardEntries");
    static constexpr int defaultCap = 50;

    VeskClipboardStore(std::shared_ptr<platform::UserDefaults> defaults, QString key, int cap, bool persistenceEnabled,
                       QObject* parent = nullptr);

    // The stored entries; empty when absent or unreadable.
    static QStringList load(const platform::UserDefaults& defaults, const QString& key);

    const QStringList& entries() const { return m_entries; }
    const QString& key() const { return m_key; }
    int cap() const { return m_cap; }
    bool persistenceEnabled() const { return m_persistenceEnabled; }

    // The newest entry, the list capped.
    void record(const QString& text);
    // Incognito: the text becomes the only entry and stays in memory; what
    // was stored is removed, so nothing dictated in incognito reaches disk
    // and nothing older comes back later. An empty text empties the list.
    void recordLastOnly(const QString& text);
    // Account residue: entries and the stored key go.
    void clear();

signals:
    void entriesChanged();

private:
    void setEntries(QStringList entries);

    std::shared_ptr<platform::UserDefaults> m_defaults;
    QString m_key;
    int m_cap;
    bool m_persistenceEnabled;
    QStringList m_entries;
};

} // namespace vesk::app
