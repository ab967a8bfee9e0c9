#include "Platform/Linux/SettingsUserDefaults.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSettings>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

Q_LOGGING_CATEGORY(lcDefaults, "dev.tarnel.vesk.UserDefaults")

constexpr auto streamVersion = QDataStream::Qt_6_0;

QByteArray serialize(const QVariantMap& map) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << map;
    return bytes;
}

std::optional<QVariantMap> deserialize(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(streamVersion);
    QVariantMap map;
    in >> map;
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return map;
}

struct Tagged {
    QStringView tag;
    QStringView payload;
};

std::optional<Tagged> split(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    return Tagged{QStringView(text).left(colon), QStringView(text).mid(colon + 1)};
}

void reportStatus(const QSettings& settings) {
    if (settings.status() != QSettings::NoError)
        qCWarning(lcDefaults) << "could not write settings file" << settings.fileName() << settings.status();
}

} // namespace

SettingsUserDefaults::SettingsUserDefaults(QString iniPath, QObject* parent)
    : UserDefaults(parent), m_path(std::move(iniPath)) {
    prepareFile();
}

QString SettingsUserDefaults::suitePath(const QString& suiteName) {
    const QString application =
        suiteName.isEmpty() ? QCoreApplication::applicationName() : suiteName;
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(), application)
        .fileName();
}

// QSettings replaces the file through a save file that keeps the old file's
// mode, so creating it owner-only up front keeps it owner-only. On a first
// launch even ~/.config may be missing: every folder made here is
// owner-only too, where QSettings would make them 0755.
void SettingsUserDefaults::prepareFile() const {
    const QString dir = QFileInfo(m_path).absolutePath();
    for (qsizetype slash = dir.indexOf(QLatin1Char('/'), 1); ; slash = dir.indexOf(QLatin1Char('/'), slash + 1)) {
        const QByteArray level = QFile::encodeName(slash < 0 ? dir : dir.left(slash));
        struct stat st {};
        if (::stat(level.constData(), &st) != 0 && ::mkdir(level.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcDefaults) << "could not create settings folder" << QFile::decodeName(level);
            return;
        }
        if (slash < 0) break;
    }
    const QByteArray file = QFile::encodeName(m_path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        ::close(fd);
    }
}

QString SettingsUserDefaults::encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
            } else if constexpr (std::is_same_v<T, qint64>) {
                return QStringLiteral("int:") + QString::number(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Shortest text that reads back to the same bits ("-0", "inf").
                char buffer[32];
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
                return QStringLiteral("double:") + QString::fromLatin1(buffer, end - buffer);
            } else if constexpr (std::is_same_v<T, QString>) {
                return QStringLiteral("string:") + v;
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QStringLiteral("data:") + QString::fromLatin1(v.toBase64());
            } else if constexpr (std::is_same_v<T, QStringList>) {
                const QJsonArray array = QJsonArray::fromStringList(v);
                return QStringLiteral("array:") + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
            } else {
                return QStringLiteral("dict:") + QString::fromLatin1(serialize(v).toBase64());
            }
        },
        value);
}

std::optional<DefaultsValue> SettingsUserDefaults::decode(const QString& text) {
    const auto tagged = split(text);
    if (!tagged) return std::nullopt;
    const QStringView tag = tagged->tag;
    const QStringView payload = tagged->payload;
    if (tag == u"bool") {
        if (payload == u"true") return DefaultsValue(true);
        if (payload == u"false") return DefaultsValue(false);
        return std::nullopt;
    }
    if (tag == u"int") {
        bool ok = false;
        const qint64 v = payload.toLongLong(&ok);
        if (ok) return DefaultsValue(v);
        return std::nullopt;
    }
    if (tag == u"double") {
        const QByteArray latin = payload.toLatin1();
        double v = 0;
        const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), v);
        if (error == std::errc() && end == latin.constData() + latin.size()) return DefaultsValue(v);
        return std::nullopt;
    }
    if (tag == u"string") return DefaultsValue(payload.toString());
    const auto base64 = [](QStringView p) {
        return QByteArray::fromBase64Encoding(p.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    if (tag == u"data") {
        auto decoded = base64(payload);
        if (decoded) return DefaultsValue(*decoded);
        return std::nullopt;
    }
    if (tag == u"array") {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
        QStringList list;
        for (const auto& item : document.array()) {
            if (!item.isString()) return std::nullopt;
            list.append(item.toString());
        }
        return DefaultsValue(list);
    }
    if (tag == u"dict") {
        auto decoded = base64(payload);
        if (!decoded) return std::nullopt;
        auto map = deserialize(*decoded);
        if (map) return DefaultsValue(*map);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DefaultsValue> SettingsUserDefaults::valueLocked(const QString& key) const {
    QSettings settings(m_path, QSettings::IniFormat);
    const QVariant stored = settings.value(key);
    // Only text we wrote ourselves; QSettings turns an unquoted "a,b" of a
    // hand-edited file into a list, which is not ours.
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    return decode(stored.toString());
}

std::optional<DefaultsValue> SettingsUserDefaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return valueLocked(key);
}

void SettingsUserDefaults::setValue(const QString& key, const DefaultsValue& value) {
    {
        std::lock_guard lock(m_mutex);
        if (valueLocked(key) == value) return;
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(key, encode(value));
        settings.sync();
        reportStatus(settings);
    }
    emit changed(key);
}

void SettingsUserDefaults::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        QSettings settings(m_path, QSettings::IniFormat);
        if (!settings.contains(key)) return;
        settings.remove(key);
        settings.sync();
        reportStatus(settings);
    }
    emit changed(key);
}

QStringList SettingsUserDefaults::keys() const {
    std::lock_guard lock(m_mutex);
    QSettings settings(m_path, QSettings::IniFormat);
    QStringList result;
    for (const QString& key : settings.allKeys()) {
        const QVariant stored = settings.value(key);
        if (stored.typeId() == QMetaType::QString && decode(stored.toString())) result.append(key);
    }
    return result;
}

} // namespace vesk::platform
