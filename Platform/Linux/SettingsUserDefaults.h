#pragma once

#include "Platform/UserDefaults.h"

#include <mutex>

namespace vesk::platform {

// User defaults in an INI file through QSettings. INI keeps only text, so each
// value is stored with its kind ("bool:true", "int:42", "data:<base64>", ...)
// and reads back exactly as written. Values of another shape (a hand edit)
// read as absent. The file and a directory created for it are owner-only.
// Every call opens the file through QSettings, which shares one in-process
// cache per path and re-reads the file when another process changed it; a
// write reaches the disk before the call returns.
// Keys use '/' as a group separator: a backslash in a key becomes '/', and
// removing "a" also removes "a/b".
class SettingsUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    explicit SettingsUserDefaults(QString iniPath, QObject* parent = nullptr);

    // Where a suite of the running application lives: the application's own
    // file for an empty name, else one file per suite beside it.
    static QString suitePath(const QString& suiteName = {});

    const QString& path() const { return m_path; }

    std::optional<DefaultsValue> value(const QString& key) const override;
    void setValue(const QString& key, const DefaultsValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    // The stored text of a value, and back (exposed for tests of the format).
    static QString encode(const DefaultsValue& value);
    static std::optional<DefaultsValue> decode(const QString& text);

private:
    std::optional<DefaultsValue> valueLocked(const QString& key) const;
    void prepareFile() const;

    QString m_path;
    mutable std::mutex m_mutex;
};

} // namespace vesk::platform
