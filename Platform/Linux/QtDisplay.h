#pragma once

#include "Platform/DisplayLink.h"
#include "Platform/SystemLoad.h"

#include <QPointer>
#include <QString>
#include <QWindow>

namespace vesk::platform {

// Display links for a Qt window: a precise timer at the preferred rate (Qt
// 6.4 gives a plain window no refresh callback of its own). Timestamps are
// seconds of the monotonic clock.
class QtDisplayLinkView final : public DisplayLinkView {
public:
    explicit QtDisplayLinkView(QWindow* window) : m_window(window) {}

    std::unique_ptr<DisplayLink> makeDisplayLink(Tick tick) override;
    bool hasWindow() const override { return !m_window.isNull(); }
    bool windowVisible() const override;
    bool windowConcealed() const override;

private:
    QPointer<QWindow> m_window;
};

// CPU counters from the first line of /proc/stat.
class ProcStatSystemLoad final : public SystemLoad {
public:
    explicit ProcStatSystemLoad(QString path = QStringLiteral("/proc/stat")) : m_path(std::move(path)) {}
    std::optional<CpuLoadCounters> sample() override;

    // The counters of a "cpu" line; nothing when it is not one.
    static std::optional<CpuLoadCounters> parse(const QByteArray& line);

private:
    QString m_path;
};

} // namespace vesk::platform
