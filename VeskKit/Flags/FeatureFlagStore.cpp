#include "VeskKit/Flags/FeatureFlagStore.h"

#include "VeskKit/Core/Log.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace vesk {

VESK_LOGGING_CATEGORY(lcFlags, "flags")

FeatureFlagStore::FeatureFlagStore(QString endpoint, FeatureFlagCacheStore cacheStore, FeatureFlagFetch fetch,
                                   Clock& clock, QObject* parent)
    : QObject(parent),
      m_endpoint(std::move(endpoint)),
      m_cacheStore(std::move(cacheStore)),
      m_fetch(std::move(fetch)),
      m_clock(clock) {
    // One thread keeps the cache work in order.
    m_io.setMaxThreadCount(1);
    m_io.setObjectName(QStringLiteral("dev.tarnel.vesk.flags.cache"));
}

FeatureFlagStore::~FeatureFlagStore() = default;

QCoro::Task<void> FeatureFlagStore::adopt(QString identity) {
    if (m_identity == identity) co_return;
    setIdentity(identity);
    ++m_accountEpoch;
    // The previous account's flags must not answer for this one while its
    // cache is read.
    setCurrent(FeatureFlagSet::empty(), std::nullopt);
    const quint64 setEpoch = ++m_setEpoch;

    QPointer<FeatureFlagStore> self(this);
    auto load = [store = m_cacheStore, identity, endpoint = m_endpoint] { return store.load(identity, endpoint); };
    QFuture<std::optional<FeatureFlagCache>> loading = QtConcurrent::run(&m_io, std::move(load));
    auto cache = co_await loading;
    if (!self || m_setEpoch != setEpoch) co_return;

    if (cache) {
        setCurrent(cache->set, cache->fetchedAt);
        qCInfo(lcFlags).noquote() << "flags: loaded cache rev=" + cache->set.rev;
    } else {
        qCInfo(lcFlags).noquote() << QStringLiteral("flags: no cache for this account — using compiled defaults");
    }
}

QCoro::Task<bool> FeatureFlagStore::refresh() {
    if (!m_identity) co_return false;
    const QString identity = *m_identity;
    const quint64 accountEpoch = m_accountEpoch;

    QPointer<FeatureFlagStore> self(this);
    FeatureFlagSet set;
    try {
        set = co_await m_fetch();
    } catch (const std::exception& error) {
        if (self) qCInfo(lcFlags).noquote() << "flags: refresh failed, keeping cached values (" + QString::fromUtf8(error.what()) + ")";
        co_return false;
    } catch (...) {
        if (self) qCInfo(lcFlags).noquote() << "flags: refresh failed, keeping cached values (unknown error)";
        co_return false;
    }
    if (!self) co_return false;
    if (m_accountEpoch != accountEpoch) {
        // Fetched under an account that is no longer in force.
        qCInfo(lcFlags).noquote() << "flags: refresh dropped, the account changed while fetching";
        co_return false;
    }

    const bool revisionChanged = set.rev != m_current.rev;
    const QDateTime now = m_clock.now();
    setCurrent(set, now);
    ++m_setEpoch;
    auto save = [store = m_cacheStore, set, identity, endpoint = m_endpoint, now] {
        store.save(set, identity, endpoint, now);
    };
    QFuture<void> saving = QtConcurrent::run(&m_io, std::move(save));
    co_await saving;
    if (revisionChanged && self) qCInfo(lcFlags).noquote() << "flags: updated rev=" + set.rev;
    co_return true;
}

QCoro::Task<void> FeatureFlagStore::signOut() {
    setIdentity(std::nullopt);
    ++m_accountEpoch;
    setCurrent(FeatureFlagSet::empty(), std::nullopt);
    ++m_setEpoch;
    auto clear = [store = m_cacheStore] { store.clear(); };
    QFuture<void> clearing = QtConcurrent::run(&m_io, std::move(clear));
    co_await clearing;
}

std::map<QString, QString> FeatureFlagStore::variantProperties() const {
    std::map<QString, QString> properties;
    for (const auto& [name, flag] : m_current.flags) {
        if (flag.variant) properties.emplace(QStringLiteral("flag_") + name, *flag.variant);
    }
    return properties;
}

void FeatureFlagStore::setCurrent(const FeatureFlagSet& set, const std::optional<QDateTime>& fetchedAt) {
    if (m_current != set) {
        m_current = set;
        emit currentChanged();
    }
    if (m_lastFetchedAt != fetchedAt) {
        m_lastFetchedAt = fetchedAt;
        emit lastFetchedAtChanged();
    }
}

void FeatureFlagStore::setIdentity(const std::optional<QString>& identity) {
    if (m_identity == identity) return;
    m_identity = identity;
    emit identityChanged();
}

} // namespace vesk
