#include "VeskKit/Clipboard/ClipboardPersistence.h"

#include "VeskKit/Core/BackupExclusion.h"
#include "VeskKit/Core/Files.h"
#include "VeskKit/Core/Json.h"
#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vesk {

namespace {
VESK_LOGGING_CATEGORY(lcClipboardPersistence, "ClipboardPersistence")
} // namespace

std::optional<ClipboardPersistence> ClipboardPersistence::inApplicationSupport() {
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (directory.isEmpty()) return std::nullopt;
    return ClipboardPersistence(directory);
}

QString ClipboardPersistence::filePath() const {
    return QDir(m_directory).filePath(fileName);
}

QByteArray ClipboardPersistence::encode(const std::vector<ClipboardEntry>& entries) {
    nlohmann::json array = nlohmann::json::array();
    const auto count = std::min<std::size_t>(entries.size(), maxPersistedEntries);
    for (std::size_t i = 0; i < count; ++i) {
        const ClipboardEntry& entry = entries[i];
        array.push_back({{"id", uuidString(entry.id).toStdString()},
                         {"text", entry.text.toStdString()},
                         {"source", rawValue(entry.source).toStdString()},
                         {"createdAt", toReferenceSeconds(entry.createdAt)}});
    }
    return encodeJson(array);
}

std::vector<ClipboardEntry> ClipboardPersistence::decode(const QByteArray& bytes) {
    const nlohmann::json root = decodeJson(bytes);
    if (!root.is_array()) throw JsonDecodeError(JsonDecodeError::Kind::wrongType, "", "expected an array");
    std::vector<ClipboardEntry> entries;
    entries.reserve(root.size());
    for (const auto& element : root) {
        const QString idText = requireString(element, "id");
        const auto id = parseUuid(idText);
        if (!id) throw JsonDecodeError(JsonDecodeError::Kind::invalidValue, "id", "not a UUID");
        ClipboardEntry entry;
        entry.id = *id;
        entry.text = requireString(element, "text");
        entry.source = clipboardSourceFromRaw(requireString(element, "source"));
        entry.createdAt = fromReferenceSeconds(requireDouble(element, "createdAt"));
        if (!entry.createdAt.isValid())
            throw JsonDecodeError(JsonDecodeError::Kind::outOfRange, "createdAt", "not a representable time");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<ClipboardEntry> ClipboardPersistence::load() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {};
    try {
        return decode(bytes);
    } catch (const std::exception& error) {
        qCCritical(lcClipboardPersistence) << "clipboard history load failed:" << error.what();
        return {};
    }
}

void ClipboardPersistence::save(const std::vector<ClipboardEntry>& entries) const {
    try {
        if (!QDir().mkpath(m_directory))
            throw FileError(FileError::Kind::CreateDirectory, m_directory, QStringLiteral("cannot create the folder"));
        const QString path = filePath();
        writeOwnerOnlyAtomically(encode(entries), path);
        ::chmod(QFile::encodeName(path).constData(), 0600);
        if (const int error = excludeFromBackup(path); error != 0) throw FileError(FileError::Kind::Write, path, error);
    } catch (const std::exception& error) {
        qCCritical(lcClipboardPersistence) << "clipboard history save failed:" << error.what();
    }
}

bool ClipboardPersistence::clearReportingSuccess() const {
    const QString path = filePath();
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) return true;
    if (::unlink(native.constData()) == 0) return true;
    qCCritical(lcClipboardPersistence) << "clipboard history clear failed:" << std::strerror(errno);
    return false;
}

void ClipboardPersistence::writeOwnerOnlyAtomically(const QByteArray& data, const QString& path) {
    atomicWrite(path, data);
}

} // namespace vesk
