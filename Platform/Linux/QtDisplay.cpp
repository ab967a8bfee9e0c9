#include "Platform/Linux/QtDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cmath>

namespace vesk::platform {

namespace {

class TimerDisplayLink final : public DisplayLink {
public:
    explicit TimerDisplayLink(DisplayLinkView::Tick tick) : m_tick(std::move(tick)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double timestamp = static_cast<double>(m_elapsed.nsecsElapsed()) / 1e9;
            DisplayLinkView::Tick tick = m_tick; // the tick may destroy this link
            tick(timestamp);
        });
        m_elapsed.start();
        setPreferredFrameRateRange({60, 60, 60});
    }

    void setPreferredFrameRateRange(const FrameRateRange& range) override {
        m_range = range;
        const double fps = range.preferred > 0 ? range.preferred : 60;
        m_timer.start(static_cast<int>(std::lround(1000.0 / fps)));
    }
    FrameRateRange preferredFrameRateRange() const override { return m_range; }
    void invalidate() override { m_timer.stop(); }

private:
    DisplayLinkView::Tick m_tick;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    FrameRateRange m_range;
};

} // namespace

std::unique_ptr<DisplayLink> QtDisplayLinkView::makeDisplayLink(Tick tick) {
    return std::make_unique<TimerDisplayLink>(std::move(tick));
}

bool QtDisplayLinkView::windowVisible() const {
    return m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
}

bool QtDisplayLinkView::windowConcealed() const {
    return m_window && m_window->opacity() <= 0.0;
}

std::optional<CpuLoadCounters> ProcStatSystemLoad::parse(const QByteArray& line) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5 || fields[0] != "cpu")
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const qulonglong value = fields[i + 1].toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        values[i] = static_cast<double>(value);
    }
    const double busy = values[0] + values[1] + values[2]; // user, nice, system
    return CpuLoadCounters{busy, busy + values[3]};
}

std::optional<CpuLoadCounters> ProcStatSystemLoad::sample() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readLine(4096));
}

} // namespace vesk::platform
