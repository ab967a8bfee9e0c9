#include "Platform/Sim/SimDisplay.h"

#include <algorithm>
#include <cmath>

namespace vesk::platform {

class SimDisplayLinkView::Link final : public DisplayLink {
public:
    Link(Clock& clock, Tick tick, std::shared_ptr<std::vector<Link*>> live)
        : m_clock(clock), m_tick(std::move(tick)), m_live(std::move(live)) {
        m_live->push_back(this);
    }
    ~Link() override { invalidate(); }

    void setPreferredFrameRateRange(const FrameRateRange& range) override {
        m_range = range;
        if (m_valid)
            arm();
    }
    FrameRateRange preferredFrameRateRange() const override { return m_range; }
    void invalidate() override {
        if (!m_valid)
            return;
        m_valid = false;
        m_timer.cancel();
        std::erase(*m_live, this);
    }

private:
    void arm() {
        m_timer.cancel();
        const double fps = m_range.preferred > 0 ? m_range.preferred : 60;
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / fps)));
        m_timer = m_clock.schedule(period, [this] {
            // The tick may destroy this link.
            Tick tick = m_tick;
            const double timestamp = std::chrono::duration<double>(m_clock.uptime()).count();
            arm();
            tick(timestamp);
        });
    }

    Clock& m_clock;
    Tick m_tick;
    std::shared_ptr<std::vector<Link*>> m_live;
    FrameRateRange m_range;
    TimerHandle m_timer;
    bool m_valid = true;
};

SimDisplayLinkView::SimDisplayLinkView(Clock& clock) : m_clock(clock) {}

SimDisplayLinkView::~SimDisplayLinkView() = default;

std::unique_ptr<DisplayLink> SimDisplayLinkView::makeDisplayLink(Tick tick) {
    ++m_linksMade;
    auto link = std::make_unique<Link>(m_clock, std::move(tick), m_live);
    link->setPreferredFrameRateRange({60, 60, 60});
    return link;
}

int SimDisplayLinkView::liveLinks() const {
    return static_cast<int>(m_live->size());
}

std::optional<FrameRateRange> SimDisplayLinkView::liveRange() const {
    if (m_live->empty())
        return std::nullopt;
    return m_live->back()->preferredFrameRateRange();
}

std::optional<CpuLoadCounters> SimSystemLoad::sample() {
    ++m_samples;
    if (m_fails)
        return std::nullopt;
    const double busy = std::clamp(m_fraction, 0.0, 1.0) * 100;
    m_counters.busy += busy;
    m_counters.total += 100;
    return m_counters;
}

} // namespace vesk::platform
