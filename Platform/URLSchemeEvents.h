#pragma once

#include <QUrl>

#include <functional>

namespace vesk::platform {

// The URLs the desktop opens with this program (links of its registered
// scheme, such as sign-in callbacks). The handler runs on the main thread,
// one URL at a time, in arrival order.
class URLSchemeEvents {
public:
    using Handler = std::function<void(const QUrl&)>;

    virtual ~URLSchemeEvents() = default;

    // Installs the one handler, replacing any earlier one; an empty handler
    // removes it. A URL that arrives while none is installed is dropped.
    virtual void setHandler(Handler handler) = 0;
};

} // namespace vesk::platform
