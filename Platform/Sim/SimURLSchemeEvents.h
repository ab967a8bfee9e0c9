#pragma once

#include "Platform/URLSchemeEvents.h"

namespace vesk::platform {

// URLs opened on demand for tests. Call open() from the main thread: the
// handler runs synchronously inside it.
class SimURLSchemeEvents final : public URLSchemeEvents {
public:
    void setHandler(Handler handler) override;

    // Hands `url` to the handler; false when none is installed.
    bool open(const QUrl& url);

private:
    Handler m_handler;
};

} // namespace vesk::platform
