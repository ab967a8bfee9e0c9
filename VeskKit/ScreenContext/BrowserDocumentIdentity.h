#pragma once

// The web document around a field in a browser, by host and path, so that a
// field in one page is never taken for the same field in another page.

#include "Platform/Accessibility.h"
#include "Platform/Clock.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace vesk {

struct BrowserDocumentIdentity {
    QString host; // lower-case, never empty
    QString path; // possibly empty

    bool operator==(const BrowserDocumentIdentity&) const = default;

    static constexpr int maximumDepth = 24;
    static constexpr Duration walkBudget = std::chrono::milliseconds(150);

    // The browsers whose fields carry a document identity.
    static const QSet<QString>& browserBundleIDs();

    // Walks from the focused element up to the first element with an http(s)
    // URL, within 24 elements and 0.15 s of wall time.
    static std::optional<BrowserDocumentIdentity> capture(platform::Accessibility& accessibility, const Clock& clock,
                                                          const platform::AXElement& focused);

    template <typename Node>
    struct Walk {
        std::function<std::uint64_t(const Node&)> identity;
        std::function<std::pair<QString, std::optional<QString>>(const Node&)> read; // role, URL text
        std::function<std::optional<Node>(const Node&)> parent;
        int maximumDepth = BrowserDocumentIdentity::maximumDepth;
        std::function<bool()> shouldContinue;
    };
    template <typename Node>
    static std::optional<BrowserDocumentIdentity> resolveAncestorChain(const Node& start, const Walk<Node>& walk);

    // Host (lower-cased) and path of an http or https URL.
    static std::optional<BrowserDocumentIdentity> sanitized(const std::optional<QString>& url);

private:
    static bool endsWalk(const QString& role);
};

template <typename Node>
std::optional<BrowserDocumentIdentity> BrowserDocumentIdentity::resolveAncestorChain(const Node& start,
                                                                                     const Walk<Node>& walk) {
    QSet<std::uint64_t> seen;
    std::optional<Node> node = start;
    for (int depth = 0; depth < walk.maximumDepth && node; ++depth) {
        if (!walk.shouldContinue()) return std::nullopt;
        const std::uint64_t id = walk.identity(*node);
        if (seen.contains(id)) return std::nullopt;
        seen.insert(id);
        const auto [role, url] = walk.read(*node);
        if (auto identity = sanitized(url)) return identity;
        if (endsWalk(role)) return std::nullopt;
        node = walk.parent(*node);
    }
    return std::nullopt;
}

} // namespace vesk
