#pragma once

// Which part of an application's windows the user can see. Every rectangle
// is in global points with the origin at the top left of the main display:
// the space of the accessibility frames, of the window list and of the
// platform's screen frames alike (Platform/Workspace.h).

#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QRectF>

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk {

// How one node's frame relates to the visible rectangle handed down to it.
struct ClipDecision {
    enum class Kind { clipped, passthrough, pruned };
    Kind kind = Kind::passthrough;
    // clipped: the visible part of the frame; passthrough: the inherited
    // rectangle, absent when none was inherited; pruned: none.
    std::optional<QRectF> rect{};

    static ClipDecision clipped(const QRectF& rect) { return {Kind::clipped, rect}; }
    static ClipDecision passthrough(std::optional<QRectF> rect) { return {Kind::passthrough, rect}; }
    static ClipDecision pruned() { return {Kind::pruned, std::nullopt}; }
    bool operator==(const ClipDecision&) const = default;
};

// Windows (depth 0), nodes without a frame and nodes below a window without
// a visible rectangle are never clipped.
ClipDecision clipFrame(const std::optional<QRectF>& inheritedVisibleRect, const std::optional<QRectF>& elementFrame,
                       std::int64_t depth, double minSize);

// One ordinary on-screen window; `zOrder` counts every on-screen window in
// front of it, also those the list leaves out.
struct WindowZInfo {
    std::int32_t pid = 0;
    QRectF frame;
    std::int64_t zOrder = 0;
    bool operator==(const WindowZInfo&) const = default;
};

namespace visibleRegion {

// Layer-0 windows wider and higher than 10 points, front to back.
std::vector<WindowZInfo> onScreenWindowZOrder(platform::Workspace& workspace);
// "AXFullScreen", else a frame within 5 points of a screen's frame.
bool isFullScreenWindow(platform::Accessibility& accessibility, platform::Workspace& workspace,
                        const platform::AXElement& window, const std::optional<QRectF>& axFrame);
// What the windows in front leave visible of this window; the frame itself
// when the window is not in the list, none when nothing usable is left.
std::optional<QRectF> zOrderVisibleRect(const std::optional<QRectF>& axFrame, std::int32_t pid,
                                        const std::vector<WindowZInfo>& zOrderWindows);
// Coarse occlusion: only a band across at least 95% of the visible width or
// height, reaching within 2 points of an edge, trims it.
std::optional<QRectF> computeVisibleRect(const WindowZInfo& target, const std::vector<WindowZInfo>& aboveWindows);
// The window of the list that a frame belongs to (same owner, origin within 5 points).
const WindowZInfo* matchWindow(const QRectF& axFrame, std::int32_t pid, const std::vector<WindowZInfo>& windows);

// The overlap of two rectangles; rectangles that only touch overlap in a
// rectangle of width or height 0, disjoint ones not at all.
std::optional<QRectF> intersection(const QRectF& a, const QRectF& b);

} // namespace visibleRegion

} // namespace vesk
