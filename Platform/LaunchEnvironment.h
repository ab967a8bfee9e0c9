#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::platform {

// What the process was started with: its arguments (the program path first)
// and its environment. Read from the real process once at launch, or built by
// a test.
class LaunchEnvironment {
public:
    LaunchEnvironment() = default;
    LaunchEnvironment(QStringList arguments, QHash<QString, QString> environment);

    // QCoreApplication's arguments (or an empty list before one exists) and the system environment.
    static LaunchEnvironment fromProcess();

    const QStringList& arguments() const { return m_arguments; }
    // Exact element match: "-VeskAXProbe=1" is not "-VeskAXProbe".
    bool hasArgument(const QString& argument) const;
    // The element after the first exact `flag`, for flags that take a value.
    std::optional<QString> argumentValue(const QString& flag) const;

    // Absent when unset; a variable set to the empty string is present and empty.
    std::optional<QString> environment(const QString& name) const;
    const QHash<QString, QString>& environmentVariables() const { return m_environment; }

private:
    QStringList m_arguments;
    QHash<QString, QString> m_environment;
};

} // namespace vesk::platform
