#include "VeskKit/Core/Log.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <map>
#include <memory>
#include <mutex>

namespace vesk::log {

namespace {

struct Entry {
    QByteArray name; // QLoggingCategory keeps the pointer, so the bytes live here
    std::unique_ptr<QLoggingCategory> category;
};

const QByteArray& salt() {
    static const QByteArray value = [] {
        QByteArray bytes(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    return value;
}

} // namespace

const QLoggingCategory& category(const QString& name) {
    static std::mutex mutex;
    // Never destroyed: categories may be used by other static destructors.
    static auto* registry = new std::map<QString, Entry>();
    std::lock_guard lock(mutex);
    auto it = registry->find(name);
    if (it == registry->end()) {
        it = registry->emplace(name, Entry{}).first;
        it->second.name = "dev.tarnel.vesk." + name.toUtf8();
        it->second.category = std::make_unique<QLoggingCategory>(it->second.name.constData());
    }
    return *it->second.category;
}

QString Private::toString() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt());
    hash.addData(text.toUtf8());
    return QStringLiteral("<private:%1>").arg(QString::fromLatin1(hash.result().left(4).toHex()));
}

QString maskToken(const QString& secret) {
    // Below this length even four characters give away too much of it.
    constexpr qsizetype minimumForPrefix = 16;
    if (secret.isEmpty()) return QStringLiteral("<empty>");
    if (secret.size() < minimumForPrefix) return QStringLiteral("<%1 chars>").arg(secret.size());
    return QStringLiteral("%1…<%2 chars>").arg(secret.left(4)).arg(secret.size());
}

QString maskToken(const QByteArray& secret) {
    return maskToken(QString::fromUtf8(secret));
}

QDebug operator<<(QDebug debug, const Private& value) {
    QDebugStateSaver saver(debug);
    debug.noquote() << value.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const Public& value) {
    QDebugStateSaver saver(debug);
    debug.noquote() << value.text;
    return debug;
}

} // namespace vesk::log
