#include "Platform/LaunchEnvironment.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace vesk::platform {

LaunchEnvironment::LaunchEnvironment(QStringList arguments, QHash<QString, QString> environment)
    : m_arguments(std::move(arguments)), m_environment(std::move(environment)) {}

LaunchEnvironment LaunchEnvironment::fromProcess() {
    QHash<QString, QString> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) environment.insert(name, system.value(name));
    return LaunchEnvironment(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList(),
                             std::move(environment));
}

bool LaunchEnvironment::hasArgument(const QString& argument) const {
    return m_arguments.contains(argument);
}

std::optional<QString> LaunchEnvironment::argumentValue(const QString& flag) const {
    const auto index = m_arguments.indexOf(flag);
    if (index < 0 || index + 1 >= m_arguments.size()) return std::nullopt;
    return m_arguments.at(index + 1);
}

std::optional<QString> LaunchEnvironment::environment(const QString& name) const {
    const auto it = m_environment.constFind(name);
    if (it == m_environment.constEnd()) return std::nullopt;
    return *it;
}

} // namespace vesk::platform
