#pragma once

#include "Platform/Clock.h"
#include "Platform/Sim/SimKeychain.h"
#include "Platform/UserDefaults.h"
#include "VeskKit/Auth/KeychainStore.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/HTTPTransport.h"
#include "VeskKit/Telemetry/KeychainTelemetry.h"

#include <QThread>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

namespace vesk::test {

// A transport that records each request and answers from a script; with
// `hold` set it parks every exchange until release(), so callers can pile up.
class ScriptedHTTP final : public HTTPPerforming {
public:
    using HTTPPerforming::perform;
    QCoro::Task<HTTPResult> perform(HTTPRequest request, CancellationToken = {}) override {
        requests.push_back(request);
        threads.push_back(QThread::currentThread());
        if (hold) co_await Park{this};
        if (failure) std::rethrow_exception(failure);
        HTTPResult result;
        result.response.statusCode = status;
        result.response.url = request.url;
        result.data = body;
        co_return result;
    }
    void release() {
        auto parked = std::move(m_parked);
        for (auto h : parked) h.resume();
    }

    std::vector<HTTPRequest> requests;
    std::vector<QThread*> threads; // where each exchange was asked for
    int status = 200;
    QByteArray body;
    std::exception_ptr failure;
    bool hold = false;

private:
    struct Park {
        ScriptedHTTP* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { owner->m_parked.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_parked;
};

// A keychain store over the in-memory keychain, with its bus and clock.
struct KeychainFixture {
    std::vector<AppEvent> events(const QString& label) const {
        std::vector<AppEvent> matching;
        for (const auto& event : bus.recent(AppEventBus::ringCapacity)) {
            if (event.label == label) matching.push_back(event);
        }
        return matching;
    }

    std::shared_ptr<platform::SimKeychain> keychain = std::make_shared<platform::SimKeychain>();
    ManualClock clock;
    std::shared_ptr<platform::InMemoryUserDefaults> defaults = std::make_shared<platform::InMemoryUserDefaults>();
    AppEventBus bus{defaults, clock};
    KeychainTelemetry telemetry{std::make_shared<KeychainFailureJournal>(defaults, QStringLiteral("journal"),
                                                                         QStringLiteral("LAUNCH"))};
    KeychainStore store{keychain, bus, telemetry, QStringLiteral("dev.tarnel.vesk"), QStringLiteral("dev.tarnel.ostrel")};
};

} // namespace vesk::test
