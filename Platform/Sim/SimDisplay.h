#pragma once

#include "Platform/Clock.h"
#include "Platform/DisplayLink.h"
#include "Platform/SystemLoad.h"

#include <memory>
#include <vector>

namespace vesk::platform {

// A view whose display links fire on the clock at their preferred rate, with
// the clock's uptime as timestamp; the window's state is set by the test.
class SimDisplayLinkView final : public DisplayLinkView {
public:
    explicit SimDisplayLinkView(Clock& clock);
    ~SimDisplayLinkView() override;

    std::unique_ptr<DisplayLink> makeDisplayLink(Tick tick) override;
    bool hasWindow() const override { return m_hasWindow; }
    bool windowVisible() const override { return m_visible; }
    bool windowConcealed() const override { return m_concealed; }

    void setHasWindow(bool on) { m_hasWindow = on; }
    void setWindowVisible(bool on) { m_visible = on; }
    void setWindowConcealed(bool on) { m_concealed = on; }

    // How many links were made, and how many are live now.
    int linksMade() const { return m_linksMade; }
    int liveLinks() const;
    // The range of the newest live link, if any.
    std::optional<FrameRateRange> liveRange() const;

    class Link;

private:
    Clock& m_clock;
    bool m_hasWindow = true;
    bool m_visible = true;
    bool m_concealed = false;
    int m_linksMade = 0;
    std::shared_ptr<std::vector<Link*>> m_live = std::make_shared<std::vector<Link*>>();
};

// CPU counters that move by 100 ticks per sample at the busy fraction the
// test sets; `setFails` makes samples fail.
class SimSystemLoad final : public SystemLoad {
public:
    std::optional<CpuLoadCounters> sample() override;

    void setBusyFraction(double fraction) { m_fraction = fraction; }
    void setFails(bool on) { m_fails = on; }
    int samples() const { return m_samples; }

private:
    double m_fraction = 0.1;
    bool m_fails = false;
    int m_samples = 0;
    CpuLoadCounters m_counters;
};

} // namespace vesk::platform
