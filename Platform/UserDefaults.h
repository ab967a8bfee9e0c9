#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace vesk::platform {

// One stored setting. Each kind reads back only as itself: a stored string
// "true" is not a bool, an integer is not a double.
using DefaultsValue = std::variant<bool, qint64, double, QString, QByteArray, QStringList, QVariantMap>;

// A suite of user settings by key. Every read and write goes to the backing
// store (no caching above it), so several holders of one suite always agree.
// Thread-safe; `changed` is emitted on the writing thread after the write,
// once per key whose stored value actually changed.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    ~UserDefaults() override = default;

    virtual std::optional<DefaultsValue> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const DefaultsValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).has_value(); }

    // Absent, or stored as another kind: nothing.
    std::optional<bool> boolValue(const QString& key) const { return as<bool>(key); }
    std::optional<qint64> integer(const QString& key) const { return as<qint64>(key); }
    std::optional<double> doubleValue(const QString& key) const { return as<double>(key); }
    std::optional<QString> string(const QString& key) const { return as<QString>(key); }
    std::optional<QByteArray> data(const QString& key) const { return as<QByteArray>(key); }
    std::optional<QStringList> stringArray(const QString& key) const { return as<QStringList>(key); }
    std::optional<QVariantMap> dictionary(const QString& key) const { return as<QVariantMap>(key); }

    void setBool(const QString& key, bool v) { setValue(key, DefaultsValue(v)); }
    void setInteger(const QString& key, qint64 v) { setValue(key, DefaultsValue(v)); }
    void setDouble(const QString& key, double v) { setValue(key, DefaultsValue(v)); }
    void setString(const QString& key, const QString& v) { setValue(key, DefaultsValue(v)); }
    void setData(const QString& key, const QByteArray& v) { setValue(key, DefaultsValue(v)); }
    void setStringArray(const QString& key, const QStringList& v) { setValue(key, DefaultsValue(v)); }
    void setDictionary(const QString& key, const QVariantMap& v) { setValue(key, DefaultsValue(v)); }

signals:
    void changed(const QString& key);

protected:
    explicit UserDefaults(QObject* parent = nullptr) : QObject(parent) {}

private:
    template <typename T>
    std::optional<T> as(const QString& key) const {
        auto stored = value(key);
        if (!stored) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*stored)) return std::move(*typed);
        return std::nullopt;
    }
};

// Settings held in memory only, for tests and throwaway suites.
class InMemoryUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    explicit InMemoryUserDefaults(QObject* parent = nullptr) : UserDefaults(parent) {}

    std::optional<DefaultsValue> value(const QString& key) const override;
    void setValue(const QString& key, const DefaultsValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

private:
    mutable std::mutex m_mutex;
    std::map<QString, DefaultsValue> m_values;
};

} // namespace vesk::platform
