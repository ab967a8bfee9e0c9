#pragma once

#include "VeskKit/Core/ModelStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk {

// Seals and opens a user's private data (AES-GCM under that user's key).
// The keychain-backed store of the sign-in area implements it.
class SealedDataProviding {
public:
    virtual ~SealedDataProviding() = default;
    // Nothing when no key can be had for the user or sealing failed.
    virtual std::optional<QByteArray> seal(const QByteArray& plain, const std::optional<QString>& userId) = 0;
    // The plaintext of a sealed box the user's key opens; the bytes
    // unchanged in every other case.
    virtual QByteArray open(const QByteArray& data, const std::optional<QString>& userId) = 0;
};

// A memory object as the dictation stream and the memory service carry it.
struct LocalMemoryObjectWire {
    QString id;
    QString kind;
    QString personaSlug;
    std::map<QString, QString> content;
    QString status;
    QString origin;

    bool operator==(const LocalMemoryObjectWire&) const = default;
    nlohmann::json toJson() const;
    static LocalMemoryObjectWire fromJson(const nlohmann::json& json);
};

// One personal memory object on the device, its content sealed for the
// owner. Who owns it is a LocalMemoryOwnership record.
class LocalMemoryObject : public ModelOf<LocalMemoryObject> {
public:
    QString id;
    QString kind;
    QString personaSlug;
    std::optional<QString> parentEntityId;
    QByteArray contentJSON;
    QString status;
    QString origin;
    QDateTime updatedAt;

    static const Entity& schema();

    // String members of the content only; content that cannot be opened or
    // is not a JSON object gives an empty map.
    LocalMemoryObjectWire asWire(SealedDataProviding& sealer, const std::optional<QString>& userId) const;
    // Seals and stores new content; false (and nothing changed) when it
    // cannot be sealed.
    bool setContentJSON(const QByteArray& json, SealedDataProviding& sealer, const std::optional<QString>& userId);
};

class LocalMemoryOwnership : public ModelOf<LocalMemoryOwnership> {
public:
    QString objectId;
    QString ownerUserId;
    QDateTime updatedAt;

    static const Entity& schema();
};

} // namespace vesk
