#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace vesk::platform {

// The frame rates a link asks the display for, in frames per second.
struct FrameRateRange {
    double minimum = 0;
    double maximum = 0;
    double preferred = 0;
    bool operator==(const FrameRateRange&) const = default;
};

// A per-refresh callback. It calls back on the thread that made it with the
// time of the refresh in seconds (monotonic) until it is invalidated or
// destroyed.
class DisplayLink {
public:
    virtual ~DisplayLink() = default;
    virtual void setPreferredFrameRateRange(const FrameRateRange& range) = 0;
    virtual FrameRateRange preferredFrameRateRange() const = 0;
    virtual void invalidate() = 0;
};

// The view a display link is made on, with what its window shows of it.
class DisplayLinkView {
public:
    using Tick = std::function<void(double timestamp)>;

    virtual ~DisplayLinkView() = default;
    virtual std::unique_ptr<DisplayLink> makeDisplayLink(Tick tick) = 0;
    // A view outside any window counts as shown.
    virtual bool hasWindow() const = 0;
    virtual bool windowVisible() const = 0;
    // Ordered in but hidden from the user, e.g. a panel faded out.
    virtual bool windowConcealed() const = 0;
};

} // namespace vesk::platform
