#include "Orb/Runtime/FlowRuntime.h"

#include "Platform/LaunchEnvironment.h"
#include "VeskKit/Auth/OrganisationTokenManager.h"
#include "VeskKit/Dictation/LiveDictationService.h"
#include "VeskKit/Dictation/LiveEditService.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/VeskRESTClient.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Styles/StyleCatalog.h"

namespace vesk::app {

namespace {

const QString liveKey = QStringLiteral("VESK_LIVE");

QCoro::Task<void> invalidateTokens(std::shared_ptr<TokenManagerLite> manager) {
    co_await manager->invalidate();
}

} // namespace

bool FlowRuntime::shouldUseLiveServices(const SettingsStore& settings, bool bypassAuth,
                                        const std::optional<VeskEndpoint>& lockedEndpoint,
                                        const platform::LaunchEnvironment& environment) {
    const VeskEndpoint configured = settings.endpoint();
    if (environment.environment(liveKey) == QStringLiteral("1") && configured.allowsAnonymous())
        return true;
    if (settings.defaults().boolValue(liveKey).value_or(false) || bypassAuth)
        return true;
    if (lockedEndpoint && lockedEndpoint->allowsAnonymous())
        return true;
    return !configured.allowsAnonymous();
}

bool FlowRuntime::installServices(SettingsStore& settings, AppContextProvider appContext, LiveServiceParts parts) {
    const platform::LaunchEnvironment environment =
        parts.environment ? *parts.environment : platform::LaunchEnvironment::fromProcess();
    if (!shouldUseLiveServices(settings, false, SettingsStore::lockedEndpoint(), environment))
        return false;

    AppEventBus& bus = parts.bus ? *parts.bus : AppEventBus::shared();
    const VeskEndpoint endpoint = settings.endpoint();
    std::optional<TokenProvider> tokenProvider;
    std::optional<TokenInvalidator> tokenInvalidator;
    if (!endpoint.allowsAnonymous() && parts.http) {
        auto manager = std::make_shared<TokenManagerLite>(
            TokenManagerLite::defaultOrgServiceURL(), parts.keychain ? *parts.keychain : KeychainStore::shared(),
            parts.http, bus, m_clock);
        tokenProvider = manager->provider();
        tokenInvalidator = [manager]() { return invalidateTokens(manager); };
        m_tokenManager = manager;
    }

    auto rest = std::make_shared<VeskRESTClient>(endpoint, tokenProvider, tokenInvalidator, parts.http,
                                                 ClientIdentity::current(), bus);
    auto styleCatalog = std::make_shared<StyleCatalog>();
    DictationCoordinator::Dependencies deps = std::move(parts.coordinator);
    deps.endpoint = endpoint;
    deps.styleCatalog = styleCatalog;
    deps.settings = &settings;
    // An anonymous endpoint keeps what the environment supplied (a loopback
    // service's local bearer); a signed-in one uses the organisation's tokens.
    if (tokenProvider) {
        deps.tokenProvider = tokenProvider;
        deps.tokenInvalidator = tokenInvalidator;
    }
    if (!deps.clock)
        deps.clock = &m_clock;
    installSharedServices(DictationCoordinator::create(std::move(deps)), std::move(rest), std::move(styleCatalog),
                          settings, std::move(appContext));
    return true;
}

void FlowRuntime::installSharedServices(std::shared_ptr<DictationCoordinator> coordinator,
                                        std::shared_ptr<VeskRESTClient> rest,
                                        std::shared_ptr<StyleCatalog> styleCatalog, SettingsStore& settings,
                                        AppContextProvider appContext, std::function<bool()> isLikelyOffline) {
    dictationCoordinator = coordinator;
    m_rest = rest;
    if (!appContext)
        appContext = [] { return std::optional<AppContextWire>(); };
    SettingsStore* store = &settings;
    auto dictation = std::make_shared<LiveDictationService>(
        coordinator, DictationCoordinator::SessionSource::orb, DictationCoordinator::SessionSink::hostApp,
        [store] { return store->autoEditAfterDictation(); },
        [store]() -> std::optional<QString> {
            const QString hint = store->languageHint().trimmed();
            return hint.isEmpty() ? std::nullopt : std::optional<QString>(hint);
        },
        appContext);
    auto edit = std::make_shared<LiveEditService>(std::move(rest), std::move(styleCatalog), std::move(appContext));
    if (isLikelyOffline)
        m_engine->isLikelyOffline = std::move(isLikelyOffline);
    m_engine->setServices(std::move(dictation), std::move(edit));
}

} // namespace vesk::app
