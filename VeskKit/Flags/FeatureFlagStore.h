#pragma once

#include "Platform/Clock.h"
#include "VeskKit/Flags/FeatureFlagCache.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

namespace vesk {

// Fetches the signed-in account's flag set (GET "v1/flags"); throws on a
// transport, HTTP or decoding failure. It must resume its awaiter on the
// awaiting thread.
using FeatureFlagFetch = std::function<QCoro::Task<FeatureFlagSet>()>;

// The remote feature flags in force for the signed-in account. There are no
// compiled defaults: without a fetched or cached set every question gets its
// caller's default. Main thread only. Cache file work runs in order on a
// worker of the store's own, so a sign-out's delete always follows an
// earlier save.
class FeatureFlagStore : public QObject {
    Q_OBJECT
public:
    FeatureFlagStore(QString endpoint, FeatureFlagCacheStore cacheStore, FeatureFlagFetch fetch, Clock& clock,
                     QObject* parent = nullptr);
    ~FeatureFlagStore() override;

    // The set in force; empty until an account's flags are known.
    const FeatureFlagSet& current() const { return m_current; }
    // When the set in force was fetched; absent exactly while it is the
    // empty fallback.
    const std::optional<QDateTime>& lastFetchedAt() const { return m_lastFetchedAt; }
    // The account whose flags are in force.
    const std::optional<QString>& identity() const { return m_identity; }
    const QString& endpoint() const { return m_endpoint; }

    // Makes `identity` the account in force: at once with no flags, then with
    // its cached set when the cache holds one for this account and
    // environment. Adopting the account already in force does nothing. The
    // task ends when the cache has been read; fetching is left to refresh().
    QCoro::Task<void> adopt(QString identity);
    // Fetches and applies a new set and caches it. False without an account,
    // when the fetch fails, or when the account changed (switch or sign-out)
    // while the fetch ran: that set is dropped, neither applied nor cached.
    QCoro::Task<bool> refresh();
    // Forgets the account and its flags at once; the task ends when the
    // cache file is gone.
    QCoro::Task<void> signOut();

    bool isEnabled(const QString& name, bool defaultValue) const { return m_current.isEnabled(name, defaultValue); }
    std::optional<QString> variant(const QString& name) const { return m_current.variant(name); }
    // "flag_<name>" to the variant of every flag that has one, on or off.
    std::map<QString, QString> variantProperties() const;

signals:
    void currentChanged();
    void lastFetchedAtChanged();
    void identityChanged();

private:
    void setCurrent(const FeatureFlagSet& set, const std::optional<QDateTime>& fetchedAt);
    void setIdentity(const std::optional<QString>& identity);

    QString m_endpoint;
    FeatureFlagCacheStore m_cacheStore;
    FeatureFlagFetch m_fetch;
    Clock& m_clock;
    // Lambdas handed to it are named locals and its futures are awaited as
    // named values: GCC 12 destroys temporaries of a co_await expression twice.
    QThreadPool m_io;

    FeatureFlagSet m_current;
    std::optional<QDateTime> m_lastFetchedAt;
    std::optional<QString> m_identity;
    // Moves on every change of account, so a fetch can tell it was overtaken.
    quint64 m_accountEpoch = 0;
    // Moves on every change of the set in force, so a slow cache read never
    // replaces something newer.
    quint64 m_setEpoch = 0;
};

} // namespace vesk
