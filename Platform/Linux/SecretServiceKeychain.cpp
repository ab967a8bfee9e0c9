#include "Platform/Linux/SecretServiceKeychain.h"

// GLib names a struct member `signals`, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <memory>
#include <vector>

namespace vesk::platform {
namespace {

Q_LOGGING_CATEGORY(lcSecrets, "dev.tarnel.vesk.SecretService")

// The status a failure outside the listed ones reports: the platform's
// "internal component" code, so telemetry tells it from a missing service.
constexpr auto otherFailure = static_cast<KeychainStatus>(-2070);

const SecretSchema* schema() {
    static const SecretSchema schema = {
        "dev.tarnel.vesk.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"added", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
using Item = std::unique_ptr<SecretItem, ObjectUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

const char* kindName(KeychainKind kind) {
    return kind == KeychainKind::dataProtection ? "dataProtection" : "legacyLogin";
}

const char* accessibilityName(KeychainAccessibility accessibility) {
    switch (accessibility) {
    case KeychainAccessibility::whenUnlocked: return "whenUnlocked";
    case KeychainAccessibility::whenUnlockedThisDeviceOnly: return "whenUnlockedThisDeviceOnly";
    case KeychainAccessibility::afterFirstUnlock: return "afterFirstUnlock";
    case KeychainAccessibility::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    }
    return "afterFirstUnlock";
}

KeychainAccessibility accessibilityFrom(const QString& name) {
    for (auto a : {KeychainAccessibility::whenUnlocked, KeychainAccessibility::whenUnlockedThisDeviceOnly,
                   KeychainAccessibility::afterFirstUnlock, KeychainAccessibility::afterFirstUnlockThisDeviceOnly}) {
        if (name == QLatin1String(accessibilityName(a))) return a;
    }
    return KeychainAccessibility::afterFirstUnlock;
}

Attributes newAttributes() {
    return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void put(GHashTable* table, const char* name, const QString& value) {
    g_hash_table_replace(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
}

QString get(GHashTable* table, const char* name) {
    return QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(table, name)));
}

// Without a group the search spans every group; an item stored without
// one carries an empty group.
Attributes searchAttributes(KeychainKind kind, const QString& service, const std::optional<QString>& account,
                            const std::optional<QString>& group) {
    Attributes attributes = newAttributes();
    put(attributes.get(), "service", service);
    put(attributes.get(), "keychain", QString::fromLatin1(kindName(kind)));
    if (account) put(attributes.get(), "account", *account);
    if (group) put(attributes.get(), "group", *group);
    return attributes;
}

KeychainStatus statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return KeychainStatus::duplicateItem;
        default: return otherFailure;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return KeychainStatus::authFailed;
        default: return KeychainStatus::notAvailable;
        }
    }
    // A dismissed unlock prompt ends the call as cancelled.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return KeychainStatus::authFailed;
    if (error->domain == G_IO_ERROR) return KeychainStatus::notAvailable;
    return otherFailure;
}

KeychainStatus fail(const char* operation, GError* raw) {
    const Error error(raw);
    const KeychainStatus status = statusOf(error.get());
    qCWarning(lcSecrets).noquote() << operation << "failed:" << describe(status) << QString::fromUtf8(error->message);
    return status;
}

struct Found {
    KeychainStatus status = KeychainStatus::success;
    std::vector<Item> items; // oldest first
};

Found search(GHashTable* attributes, bool loadSecrets, bool allowUnlock) {
    Found found;
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    if (allowUnlock) flags |= SECRET_SEARCH_UNLOCK;
    GError* error = nullptr;
    GList* list = secret_service_search_sync(nullptr, schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                             nullptr, &error);
    if (error) {
        found.status = fail("search", error);
        return found;
    }
    for (GList* node = list; node; node = node->next) found.items.emplace_back(static_cast<SecretItem*>(node->data));
    g_list_free(list);
    const auto addedOf = [](const Item& item) {
        const Attributes attributes(secret_item_get_attributes(item.get()));
        return get(attributes.get(), "added").toLongLong();
    };
    std::stable_sort(found.items.begin(), found.items.end(),
                     [&](const Item& a, const Item& b) { return addedOf(a) < addedOf(b); });
    if (found.items.empty()) found.status = KeychainStatus::itemNotFound;
    return found;
}

std::optional<QByteArray> secretOf(SecretItem* item) {
    const Value value(secret_item_get_secret(item));
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

Value newValue(const QByteArray& data) {
    return Value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
}

} // namespace

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::connect() {
    GError* error = nullptr;
    // Opening a session is a real call: it starts an activatable service and
    // fails when nothing answers.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        const Error owned(error);
        qCInfo(lcSecrets).noquote() << "no Secret Service:" << (error ? QString::fromUtf8(error->message) : QString());
        return nullptr;
    }
    g_object_unref(service);
    return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain());
}

KeychainCopyResult SecretServiceKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(m_mutex);
    const Attributes attributes = searchAttributes(query.keychain, query.service, query.account, query.accessGroup);
    Found found = search(attributes.get(), true, query.allowUserInteraction);
    if (found.status != KeychainStatus::success) return {found.status, std::nullopt};
    SecretItem* first = found.items.front().get();
    if (secret_item_get_locked(first)) return {KeychainStatus::interactionNotAllowed, std::nullopt};
    std::optional<QByteArray> data = secretOf(first);
    if (!data) return {otherFailure, std::nullopt};
    return {KeychainStatus::success, std::move(data)};
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const KeychainAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    const Attributes search_ = searchAttributes(query.keychain, query.service, query.account, query.accessGroup);
    Found found = search(search_.get(), false, query.allowUserInteraction);
    if (found.status != KeychainStatus::success) return found.status;
    const Value value = newValue(attributes.data);
    const QString accessibility = QString::fromLatin1(accessibilityName(attributes.accessibility));
    for (const Item& item : found.items) {
        if (secret_item_get_locked(item.get())) return KeychainStatus::interactionNotAllowed;
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, &error)) return fail("update", error);
        const Attributes current(secret_item_get_attributes(item.get()));
        if (get(current.get(), "accessibility") != accessibility) {
            put(current.get(), "accessibility", accessibility);
            if (!secret_item_set_attributes_sync(item.get(), schema(), current.get(), nullptr, &error)) {
                return fail("update", error);
            }
        }
    }
    return KeychainStatus::success;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, const KeychainAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    const QString group = query.accessGroup.value_or(QString());
    Attributes item = searchAttributes(query.keychain, query.service, query.account, group);
    const Found existing = search(item.get(), false, false);
    if (existing.status == KeychainStatus::success) return KeychainStatus::duplicateItem;
    if (existing.status != KeychainStatus::itemNotFound) return existing.status;

    put(item.get(), "accessibility", QString::fromLatin1(accessibilityName(attributes.accessibility)));
    put(item.get(), "added", QString::number(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray label = QStringLiteral("%1 (%2)").arg(query.account, query.service).toUtf8();
    const Value value = newValue(attributes.data);
    GError* error = nullptr;
    if (!secret_service_store_sync(nullptr, schema(), item.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                   value.get(), nullptr, &error)) {
        return fail("add", error);
    }
    return KeychainStatus::success;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(m_mutex);
    const Attributes attributes = searchAttributes(query.keychain, query.service, query.account, query.accessGroup);
    GError* error = nullptr;
    if (secret_service_clear_sync(nullptr, schema(), attributes.get(), nullptr, &error)) return KeychainStatus::success;
    return error ? fail("remove", error) : KeychainStatus::itemNotFound;
}

KeychainListResult SecretServiceKeychain::list(KeychainKind keychain, const QString& service,
                                               const std::optional<QString>& accessGroup) {
    std::lock_guard lock(m_mutex);
    const Attributes attributes = searchAttributes(keychain, service, std::nullopt, accessGroup);
    Found found = search(attributes.get(), true, true);
    KeychainListResult result;
    result.status = found.status;
    if (found.status != KeychainStatus::success) return result;
    for (const Item& item : found.items) {
        std::optional<QByteArray> data = secret_item_get_locked(item.get()) ? std::nullopt : secretOf(item.get());
        if (!data) return {KeychainStatus::interactionNotAllowed, {}};
        const Attributes stored(secret_item_get_attributes(item.get()));
        const QString group = get(stored.get(), "group");
        result.items.push_back({
            .service = service,
            .account = get(stored.get(), "account"),
            .accessGroup = group.isEmpty() ? std::nullopt : std::optional<QString>(group),
            .keychain = keychain,
            .data = std::move(*data),
            .accessibility = accessibilityFrom(get(stored.get(), "accessibility")),
        });
    }
    return result;
}

} // namespace vesk::platform
