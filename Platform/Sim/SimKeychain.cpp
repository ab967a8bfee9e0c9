#include "Platform/Sim/SimKeychain.h"

#include <algorithm>

namespace vesk::platform {

namespace {

bool matches(const KeychainItem& item, const KeychainQuery& query) {
    return item.keychain == query.keychain && item.service == query.service && item.account == query.account &&
           (!query.accessGroup || item.accessGroup == query.accessGroup);
}

} // namespace

std::optional<KeychainStatus> SimKeychain::takeInjectionLocked(KeychainOperation operation, KeychainKind keychain) {
    auto it = std::find_if(m_injections.begin(), m_injections.end(), [&](const Injection& i) {
        return i.operation == operation && (!i.keychain || *i.keychain == keychain);
    });
    if (it == m_injections.end()) return std::nullopt;
    const auto status = it->status;
    if (--it->remaining <= 0) m_injections.erase(it);
    return status;
}

std::optional<KeychainStatus> SimKeychain::refusalLocked(KeychainOperation operation, const KeychainQuery& query) {
    if (auto injected = takeInjectionLocked(operation, query.keychain)) return injected;
    if (query.service.isEmpty() || (operation != KeychainOperation::list && query.account.isEmpty()))
        return KeychainStatus::param;
    if (query.accessGroup && m_entitledGroups && !m_entitledGroups->contains(*query.accessGroup))
        return KeychainStatus::missingEntitlement;
    return std::nullopt;
}

KeychainStatus SimKeychain::recordLocked(KeychainOperation operation, const KeychainQuery& query,
                                         std::optional<KeychainAttributes> attributes, KeychainStatus status) {
    m_calls.push_back(KeychainCall{operation, query, std::move(attributes), status});
    return status;
}

KeychainCopyResult SimKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(m_mutex);
    if (auto refused = refusalLocked(KeychainOperation::copyMatching, query))
        return {recordLocked(KeychainOperation::copyMatching, query, {}, *refused), std::nullopt};
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const KeychainItem& i) { return matches(i, query); });
    if (it == m_items.end())
        return {recordLocked(KeychainOperation::copyMatching, query, {}, KeychainStatus::itemNotFound), std::nullopt};
    return {recordLocked(KeychainOperation::copyMatching, query, {}, KeychainStatus::success), it->data};
}

KeychainStatus SimKeychain::update(const KeychainQuery& query, const KeychainAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    if (auto refused = refusalLocked(KeychainOperation::update, query))
        return recordLocked(KeychainOperation::update, query, attributes, *refused);
    bool found = false;
    for (auto& item : m_items) {
        if (!matches(item, query)) continue;
        item.data = attributes.data;
        item.accessibility = attributes.accessibility;
        found = true;
    }
    return recordLocked(KeychainOperation::update, query, attributes,
                        found ? KeychainStatus::success : KeychainStatus::itemNotFound);
}

KeychainStatus SimKeychain::add(const KeychainQuery& query, const KeychainAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    if (auto refused = refusalLocked(KeychainOperation::add, query))
        return recordLocked(KeychainOperation::add, query, attributes, *refused);
    const bool exists = std::any_of(m_items.begin(), m_items.end(), [&](const KeychainItem& i) {
        return i.keychain == query.keychain && i.service == query.service && i.account == query.account &&
               i.accessGroup == query.accessGroup;
    });
    if (exists) return recordLocked(KeychainOperation::add, query, attributes, KeychainStatus::duplicateItem);
    m_items.push_back(KeychainItem{query.service, query.account, query.accessGroup, query.keychain, attributes.data,
                                   attributes.accessibility});
    return recordLocked(KeychainOperation::add, query, attributes, KeychainStatus::success);
}

KeychainStatus SimKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(m_mutex);
    if (auto refused = refusalLocked(KeychainOperation::remove, query))
        return recordLocked(KeychainOperation::remove, query, {}, *refused);
    const auto removed = std::erase_if(m_items, [&](const KeychainItem& i) { return matches(i, query); });
    return recordLocked(KeychainOperation::remove, query, {},
                        removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound);
}

KeychainListResult SimKeychain::list(KeychainKind keychain, const QString& service,
                                     const std::optional<QString>& accessGroup) {
    std::lock_guard lock(m_mutex);
    const KeychainQuery query{service, QString(), accessGroup, keychain};
    if (auto refused = refusalLocked(KeychainOperation::list, query))
        return {recordLocked(KeychainOperation::list, query, {}, *refused), {}};
    KeychainListResult result;
    for (const auto& item : m_items) {
        if (item.keychain == keychain && item.service == service && (!accessGroup || item.accessGroup == accessGroup))
            result.items.push_back(item);
    }
    result.status = recordLocked(KeychainOperation::list, query, {},
                                 result.items.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success);
    return result;
}

void SimKeychain::failNext(KeychainOperation operation, KeychainStatus status, int count,
                           std::optional<KeychainKind> keychain) {
    if (count <= 0) return;
    std::lock_guard lock(m_mutex);
    m_injections.push_back(Injection{operation, keychain, status, count});
}

void SimKeychain::setEntitledAccessGroups(std::optional<std::set<QString>> groups) {
    std::lock_guard lock(m_mutex);
    m_entitledGroups = std::move(groups);
}

std::vector<KeychainItem> SimKeychain::items() const {
    std::lock_guard lock(m_mutex);
    return m_items;
}

std::vector<KeychainCall> SimKeychain::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void SimKeychain::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

} // namespace vesk::platform
