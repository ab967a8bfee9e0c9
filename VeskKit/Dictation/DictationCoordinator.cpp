#include "VeskKit/Dictation/DictationCoordinator.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Core/Text.h"
#include "VeskKit/Core/Time.h"
#include "VeskKit/Diagnostics/AppEventBus.h"
#include "VeskKit/OrgService/OrgJWTClaims.h"
#include "VeskKit/Service/ClientIdentity.h"
#include "VeskKit/Service/QtWebSocketTransport.h"
#include "VeskKit/Settings/SettingsStore.h"
#include "VeskKit/Styles/StylesPath.h"
#include "VeskKit/Telemetry/ClientTelemetryIdentity.h"
#include "VeskKit/Telemetry/W3CTraceContext.h"

#include <QDateTime>
#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace vesk {

VESK_LOGGING_CATEGORY(coordinatorLog, "DictationCoordinator")

namespace {

constexpr double evidenceAdoptionWindowMs = 2000;

QString endpointEnvironment(const VeskEndpoint& endpoint) {
    switch (endpoint.kind()) {
    case VeskEndpoint::Kind::qa:
        return QStringLiteral("qa");
    case VeskEndpoint::Kind::staging:
        return QStringLiteral("staging");
    case VeskEndpoint::Kind::prod:
        return QStringLiteral("production");
    case VeskEndpoint::Kind::local:
        return QStringLiteral("local");
    case VeskEndpoint::Kind::custom:
        return QStringLiteral("custom");
    }
    return QStringLiteral("custom");
}

QString kindName(TakeKind kind) {
    switch (kind) {
    case TakeKind::dictation:
        return QStringLiteral("dictation");
    case TakeKind::editInstruction:
        return QStringLiteral("editInstruction");
    case TakeKind::action:
        return QStringLiteral("action");
    }
    return QStringLiteral("dictation");
}

// At least two dot-separated labels of letters, digits and hyphens, none
// starting with a hyphen, at most 160 bytes.
QString reportableBundleID(const std::optional<QString>& bundleID) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9-]*(\\.[A-Za-z0-9][A-Za-z0-9-]*)+\\z"));
    if (!bundleID || bundleID->toUtf8().size() > 160 || !pattern.match(*bundleID).hasMatch())
        return QStringLiteral("none");
    return *bundleID;
}

} // namespace

QString rawValue(DictationCoordinator::SessionSource source) {
    return DictationCoordinator::sourceWord(source);
}

QString DictationCoordinator::sourceWord(SessionSource source) {
    switch (source) {
    case SessionSource::orb:
        return QStringLiteral("orb");
    case SessionSource::mainWindow:
        return QStringLiteral("mainWindow");
    case SessionSource::stylesPreview:
        return QStringLiteral("stylesPreview");
    }
    return QStringLiteral("orb");
}

std::shared_ptr<DictationCoordinator> DictationCoordinator::create(Dependencies dependencies) {
    return std::shared_ptr<DictationCoordinator>(new DictationCoordinator(std::move(dependencies)));
}

DictationCoordinator::DictationCoordinator(Dependencies dependencies) : m_deps(std::move(dependencies)) {
    if (!m_deps.clock) m_deps.clock = &Clock::system();
    if (!m_deps.styleCatalog) m_deps.styleCatalog = std::make_shared<StyleCatalog>();
    if (!m_deps.settings) m_deps.settings = &SettingsStore::shared();
    if (!m_deps.makeClient) {
        Clock* clock = m_deps.clock;
        m_deps.makeClient = [clock] {
            return VeskServiceClient::create(std::make_shared<QtWebSocketTransport>(*clock), *clock);
        };
    }
    if (!m_deps.requestMicPermission) m_deps.requestMicPermission = []() -> QCoro::Task<bool> { co_return true; };
    if (!m_deps.micPreauthorized) m_deps.micPreauthorized = [] { return true; };
    if (!m_deps.isLikelyOffline) m_deps.isLikelyOffline = [] { return false; };
    if (!m_deps.retainFailedTakeAudio) m_deps.retainFailedTakeAudio = [] { return true; };
    if (!m_deps.reportServiceAvailability) m_deps.reportServiceAvailability = [](bool, auto, auto) {};
    if (!m_deps.levelMeter) m_deps.levelMeter = &AudioLevelMeter::shared();
    if (!m_deps.ownerUserIDProvider) m_deps.ownerUserIDProvider = [] { return std::optional<QString>(); };
    if (!m_deps.tenantScopeProvider)
        m_deps.tenantScopeProvider = [] { return std::optional<CaptureTenantScope>(); };
    // Without an injected capture the take sends an empty screen context.
    m_screenContextCapture = [](bool) -> QCoro::Task<ScreenContextSnapshot> { co_return ScreenContextSnapshot{}; };
    // Without an injected mid-session capture the service's requests get no nodes.
    m_midSessionScreenCapture = [](std::int64_t, QString) -> QCoro::Task<QList<ScreenNodeWire>> {
        co_return QList<ScreenNodeWire>{};
    };
}

DictationCoordinator::~DictationCoordinator() {
    if (!m_take) return;
    for (TaskHandle* task : {&m_take->driver, &m_take->audioStartTask, &m_take->captureTask, &m_take->eventTask,
                             &m_take->linkStatusTask, &m_take->stopDrainTask, &m_take->stoppedOpeningFallbackTask,
                             &m_take->screenContextStartTask, &m_take->screenContextCaptureTask})
        task->cancel();
}

void DictationCoordinator::setScreenContextCapture(ScreenContextCapture capture) {
    m_screenContextCapture = std::move(capture);
    m_screenContextCaptureWasInjected = true;
}

void DictationCoordinator::setMidSessionScreenCapture(MidSessionScreenCapture capture) {
    m_midSessionScreenCapture = std::move(capture);
}

void DictationCoordinator::TakeBox::markLate(const QString& name) const {
    const Clock& time = clock ? *clock : Clock::system();
    latencyTrace.markLate(name, std::chrono::duration<double, std::milli>(time.uptime()).count());
}

double DictationCoordinator::nowMs() const {
    return std::chrono::duration<double, std::milli>(clock().uptime()).count();
}

bool DictationCoordinator::isCurrent(const Box& box, std::int64_t gen) const {
    return m_take && m_take == box && box->generation == gen && !box->resolved;
}

bool DictationCoordinator::isCurrentClient(const Box& box, std::int64_t gen,
                                           const std::shared_ptr<VeskServiceClient>& client) const {
    return isCurrent(box, gen) && client && box->client == client;
}

void DictationCoordinator::mark(const Box& box, const QString& name) {
    box->latencyTrace.mark(name, nowMs());
}

void DictationCoordinator::markAt(const Box& box, const QString& name, double uptimeMs) {
    box->latencyTrace.mark(name, uptimeMs);
}

void DictationCoordinator::publish(const Box& box, AppEvent::Severity severity, const QString& label,
                                   const QString& detail, bool observation) {
    if (observation && box->latencyTrace.incognito) return;
    AppEventBus::shared().publish(AppEvent::Category::take, severity, label, detail);
}

QString DictationCoordinator::takeTail(const Box& box) const {
    return QStringLiteral("take=%1 logical_take=%2 trace=%3 socket_generation=%4")
        .arg(uuidString(box->takeID), box->latencyTrace.logicalTakeID, box->latencyTrace.traceID)
        .arg(box->socketGeneration);
}

// MARK: Start

void DictationCoordinator::noteFunctionInputEvidence(const FunctionInputEvidence& evidence) {
    m_pendingFunctionInputEvidence.push_back(evidence);
}

void DictationCoordinator::forceRecover(const Box& box, const QString& phase) {
    qCWarning(coordinatorLog) << "force-recovering a stale take" << box->generation << "phase" << phase;
    box->resolved = true;
    publish(box, AppEvent::Severity::warning, QStringLiteral("take.forceRecovered"),
            QStringLiteral("gen=%1 phase=%2").arg(box->generation).arg(phase), false);
    startTeardown(box);
}

void DictationCoordinator::begin(const SessionRequest& request, DictationEventSink sink) {
    const double requestAtMs = nowMs();
    platform::UserDefaults& defaults = m_deps.settings->defaults();
    const bool incognito = defaults.boolValue(QStringLiteral("veskIncognitoMode")).value_or(false);

    // A take that stopped long ago, or listened for ten minutes, no longer
    // holds the coordinator.
    if (isBusy()) {
        const Box stale = m_take;
        const double since = stale->stopRequested && stale->eosAtMs ? *stale->eosAtMs : stale->startedAtMs;
        const double threshold = stale->stopRequested || !stale->audioSource ? staleTakeRecoveryMs : staleListeningTakeMs;
        if (requestAtMs - since < threshold) {
            if (!incognito)
                AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info,
                                              QStringLiteral("take.startupIntent"),
                                              QStringLiteral("schema_version=1 outcome=blocked reason=busy"));
            throw CoordinatorError(CoordinatorError::Kind::busy);
        }
        forceRecover(stale, stale->stopRequested ? QStringLiteral("stopChain") : QStringLiteral("listening"));
    }

    const std::optional<QString> owner = m_deps.ownerUserIDProvider();
    const std::optional<CaptureTenantScope> tenant = m_deps.tenantScopeProvider();
    if (m_deps.requiresTenantContext && (!owner || !tenant)) {
        if (!incognito)
            AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info,
                                          QStringLiteral("take.startupIntent"),
                                          QStringLiteral("schema_version=1 outcome=blocked reason=tenant"));
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::warning,
                                      QStringLiteral("take.tenantContextUnavailable"));
        throw CoordinatorError(CoordinatorError::Kind::tenantContextUnavailable);
    }

    const std::int64_t gen = ++m_generation;
    std::optional<QString> languageHint = request.languageHint;
    if (!languageHint) {
        const auto stored = defaults.string(QStringLiteral("veskLanguageHint"));
        if (stored && !stored->isEmpty()) languageHint = stored;
    }
    const double startMs = nowMs();
    const QUuid takeID = QUuid::createUuid();

    DictationLatencyTrace::Params params;
    params.traceID = uuidString(QUuid::createUuid());
    params.clientRootSpanID = W3CTraceContext::randomSpanIDHex();
    params.launchID = ClientTelemetryIdentity::launchID();
    params.clientTakeID = uuidLowerString(takeID);
    params.flow = kindName(request.kind);
    params.clientStartWallMs = clock().now().toMSecsSinceEpoch();
    params.baseMonotonicMs = startMs;
    params.clientPlatform = ClientIdentity::current().platform;
    params.clientVersion = ClientIdentity::current().version;
    params.osVersion = QSysInfo::productVersion();
    if (request.appContext) {
        params.appBundleID = request.appContext->bundleID;
        params.targetApp = request.appContext->appName;
    }
    params.languageCode = languageHint;
    params.incognito = incognito;

    auto box = std::make_shared<TakeBox>();
    box->generation = gen;
    box->clock = m_deps.clock;
    box->takeID = takeID;
    box->ownerUserId = owner;
    box->tenantScope = tenant;
    box->autoEdit = request.autoEdit;
    box->kind = request.kind;
    box->source = request.source;
    box->appContext = request.appContext;
    box->languageHint = languageHint;
    box->sink = std::move(sink);
    box->startedAtMs = startMs;
    box->latencyTrace = DictationLatencyTrace(params);
    DictationLatencyTrace& trace = box->latencyTrace;
    trace.stringMetadata[QStringLiteral("endpoint_environment")] = endpointEnvironment(m_deps.endpoint);
    trace.stringMetadata[QStringLiteral("endpoint_host")] = m_deps.endpoint.telemetryHost();
    if (request.appContext && request.appContext->bundleID && !request.appContext->bundleID->isEmpty())
        trace.stringMetadata[QStringLiteral("original_app_bundle_id")] = request.appContext->bundleID->left(128);
    trace.stringMetadata[QStringLiteral("startup_telemetry_schema")] = QStringLiteral("1");
    trace.stringMetadata[QStringLiteral("startup_source")] = sourceWord(request.source);
    trace.stringMetadata[QStringLiteral("startup_stage")] = QStringLiteral("context_preparation");
    trace.stringMetadata[QStringLiteral("client_take_id")] = uuidLowerString(takeID);
    trace.setCount(QStringLiteral("startup_request_to_take_ms"), std::int64_t(std::max(0.0, startMs - requestAtMs)));
    trace.mark(QStringLiteral("take_started"), startMs);

    // Key presses of the last two seconds belong to this take.
    for (const FunctionInputEvidence& evidence : std::exchange(m_pendingFunctionInputEvidence, {})) {
        if (startMs - evidence.monotonicMs > evidenceAdoptionWindowMs) continue;
        trace.incrementCount(QStringLiteral("function_input_evidence"));
        trace.stringMetadata[QStringLiteral("function_input_last_gesture_id")] = evidence.gestureID;
        if (evidence.edge == QLatin1String("fnDown")) box->pressAtMs = evidence.monotonicMs;
    }

    m_take = box;

    if (m_deps.armEarlyCapture) {
        const Weak weakSelf = weak_from_this();
        const std::weak_ptr<TakeBox> weakBox = box;
        m_deps.armEarlyCapture([weakSelf, weakBox] {
            postToMain([weakSelf, weakBox] {
                const auto self = weakSelf.lock();
                const auto armedBox = weakBox.lock();
                if (self && armedBox) self->publishAudioReady(armedBox);
            });
        });
    }

    if (!incognito)
        AppEventBus::shared().publish(
            AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("take.startupIntent"),
            QStringLiteral("schema_version=1 outcome=accepted source=%1 bundle=%2")
                .arg(sourceWord(request.source),
                     reportableBundleID(request.appContext ? request.appContext->bundleID : std::nullopt)));
    AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("take.started"),
                                  QStringLiteral("gen=%1 kind=%2 source=%3")
                                      .arg(gen)
                                      .arg(kindName(request.kind), sourceWord(request.source)));

    if (request.kind == TakeKind::dictation && m_deps.ledger) {
        const std::optional<QString> bundle = request.appContext ? request.appContext->bundleID : std::nullopt;
        m_deps.ledger->append(TakeLedger::Event::openedScoped(sourceWord(request.source), request.kind, bundle,
                                                              languageHint, owner,
                                                              tenant ? std::optional(tenant->orgId) : std::nullopt,
                                                              tenant ? std::optional(tenant->workspaceId) : std::nullopt),
                              takeID);
    }

    startScreenContextCaptureIfNeeded(box, gen);

    mark(box, QStringLiteral("startup_context_started"));
    ContextMessage context =
        buildContext(request, request.appContext, trace.traceID, trace.clientRootSpanID, takeID);
    mark(box, QStringLiteral("startup_context_completed"));
    box->styleScope = context.styleScope;
    context.socketGeneration = ++box->socketGeneration;

    const bool suppressPersistence =
        incognito || !defaults.boolValue(QStringLiteral("veskDataRetentionEnabled")).value_or(true);
    trace.stringMetadata[QStringLiteral("startup_permission_outcome")] = QStringLiteral("not_checked");
    trace.stringMetadata[QStringLiteral("startup_capture_outcome")] = QStringLiteral("not_started");
    trace.stringMetadata[QStringLiteral("startup_connection_outcome")] = QStringLiteral("not_attempted");
    if (m_deps.telemetryUploader)
        m_deps.telemetryUploader->dictationAttemptStarted(trace.traceID, trace.clientTakeID, trace.incognito);

    const Weak weak = weak_from_this();
    box->driver = spawn([weak, box, gen, context, suppressPersistence](CancellationToken token) {
        return runTakeDriver(weak, box, gen, context, suppressPersistence, token);
    });
}

ContextMessage DictationCoordinator::buildContext(const SessionRequest& request,
                                                  const std::optional<AppContextWire>& appContext,
                                                  const QString& traceID, const QString& clientRootSpanID,
                                                  const QUuid& takeID) const {
    platform::UserDefaults& defaults = m_deps.settings->defaults();
    ContextMessage context;
    context.languageHint = request.languageHint;
    if (!context.languageHint) {
        const auto stored = defaults.string(QStringLiteral("veskLanguageHint"));
        if (stored && !stored->isEmpty()) context.languageHint = stored;
    }
    const bool ownerApplied = StylesPath::isOn();
    const std::optional<QString> bundleID = appContext ? appContext->bundleID : std::nullopt;
    const StyleCatalog::TakeFormatPrefs prefs = m_deps.styleCatalog->clientFormatPrefs(bundleID);
    const StyleCatalog::PreparedCache cache = m_deps.styleCatalog->preparedCache();

    QMap<QString, ClientFormatPrefsWire> personas = ownerApplied ? prefs.personas : cache.personas;
    if (!request.autoEdit) {
        personas = {{QStringLiteral("global"), ClientFormatPrefsWire::verbatim()}};
        context.selectedPersonaSlug = QStringLiteral("global");
    }
    if (!ownerApplied)
        for (auto& persona : personas) persona.personaName.reset();

    const QString trimmedBundle = bundleID ? bundleID->trimmed() : QString();
    const bool screenContextEnabled =
        defaults.boolValue(QStringLiteral("veskScreenContextEnabled")).value_or(true) && !trimmedBundle.isEmpty();

    context.transcriptionMode =
        request.kind == TakeKind::action ? QStringLiteral("action") : QStringLiteral("codemix");
    context.formattingEnabled = request.kind != TakeKind::editInstruction;
    context.runBothModels = false;
    context.sessionID = uuidString(QUuid::createUuid());
    context.clientTakeID = uuidLowerString(takeID);
    context.traceID = traceID;
    context.traceparent = W3CTraceContext::traceparent(QStringView(traceID), QStringView(clientRootSpanID));
    context.frontmostApp = appContext ? appContext->appName : std::nullopt;
    context.appContext = appContext;
    context.autoPersonaResolution = request.autoEdit;
    context.userAppAssignments = cache.assignments;
    context.clientFormatPrefs = personas;
    if (request.autoEdit && ownerApplied) {
        context.cachedRulesPersonaSlug = prefs.cachedRulesPersonaSlug;
        context.everywhereRulesCompiled = prefs.everywhereRulesCompiled;
        context.appRulesCompiled = prefs.appRulesCompiled;
        context.excludedRuleIDs = prefs.excludedRuleIDs;
    }
    context.clientCapabilities = ClientCapabilitiesWire{true, screenContextEnabled, true};
    context.supportsFormattingProgress = true;
    context.idleTimeoutSecs = std::int64_t(m_deps.settings->idleTimeoutMinutes()) * 60;
    context.incognito = defaults.boolValue(QStringLiteral("veskIncognitoMode")).value_or(false);
    context.stylesV3 = ownerApplied;
    context.styleScope = StylesPath::styleScope(ownerApplied);
    return context;
}

// MARK: Delivery

void DictationCoordinator::deliver(const DictationEvent& event, std::int64_t gen) {
    if (!m_take || m_take->generation != gen) return;
    const Box box = m_take;
    if (event.as<DictationEvent::Final>() || event.as<DictationEvent::Failure>()) {
        const QString outcome = event.as<DictationEvent::Final>()
                                    ? QStringLiteral("final")
                                    : event.as<DictationEvent::Failure>()->failure.label();
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info, QStringLiteral("take.ended"),
                                      QStringLiteral("gen=%1 outcome=%2").arg(gen).arg(outcome));
    } else if (const auto* link = event.as<DictationEvent::LinkStatus>()) {
        const auto kind = link->status.kind();
        const QString label = kind == DictationLinkStatus::Kind::lost          ? QStringLiteral("take.linkLost")
                              : kind == DictationLinkStatus::Kind::interrupted ? QStringLiteral("take.pathInterrupted")
                                                                               : QStringLiteral("take.linkRestored");
        AppEventBus::shared().publish(AppEvent::Category::take, AppEvent::Severity::info, label,
                                      QStringLiteral("gen=%1").arg(gen));
    }
    if (box->sink) box->sink(event);
}

void DictationCoordinator::publishAudioReady(const Box& box) {
    if (box->isReplay || box->hasPublishedAudioReady || box->stopRequested || box->resolved) return;
    box->hasPublishedAudioReady = true;
    mark(box, QStringLiteral("audio_ready_published"));
    publish(box, AppEvent::Severity::info, QStringLiteral("take.startupProgress"),
            QStringLiteral("schema_version=1 phase=audio_ready take=%1 trace=%2")
                .arg(uuidLowerString(box->takeID), box->latencyTrace.traceID.toLower()),
            true);
    deliver(DictationEvent::AudioReady{}, box->generation);
}

void DictationCoordinator::startScreenContextCaptureIfNeeded(const Box& box, std::int64_t gen) {
    platform::UserDefaults& defaults = m_deps.settings->defaults();
    if (box->kind != TakeKind::dictation || m_accessibilityWorkSuspended ||
        !defaults.boolValue(QStringLiteral("veskScreenContextEnabled")).value_or(true)) {
        box->screenContextStartFinished = true;
        return;
    }
    mark(box, QStringLiteral("screen_context_capture_started"));
    const bool debugLogging = defaults.boolValue(QStringLiteral("veskScreenContextDebugLogging")).value_or(false);
    ScreenContextCapture capture = m_screenContextCapture;
    const Weak weak = weak_from_this();
    box->screenContextStartTask = spawn([capture, debugLogging, box, weak, gen](CancellationToken) -> QCoro::Task<void> {
        return [](ScreenContextCapture capture, bool debugLogging, Box box, Weak weak,
                  std::int64_t gen) -> QCoro::Task<void> {
            std::optional<ScreenContextSnapshot> snapshot;
            try {
                snapshot = co_await capture(debugLogging);
            } catch (const std::exception& error) {
                qCWarning(coordinatorLog) << "screen context capture failed:" << error.what();
            }
            const auto self = weak.lock();
            // A suspension meanwhile has given up on it.
            if (!self || box->generation != gen || self->m_accessibilityWorkSuspended) co_return;
            box->startScreenContext = std::move(snapshot);
            box->screenContextStartFinished = true;
        }(capture, debugLogging, box, weak, gen);
    });
}

void DictationCoordinator::resyncRender() {
    if (!isBusy()) return;
    const Box box = m_take;
    for (const auto& [index, text] : box->segments)
        deliver(DictationEvent::Segment{index, text}, box->generation);
}

// MARK: Helpers

TakeFailure DictationCoordinator::failureFor(const ServiceErrorCode& code, double takeSeconds) {
    using Kind = ServiceErrorCode::Kind;
    switch (code.kind()) {
    case Kind::serviceBusy:
        return TakeFailure::busy();
    case Kind::usageLimitExceeded:
    case Kind::usagePreflightUnavailable:
        return TakeFailure::usageLimit();
    case Kind::sttNoResult:
        return takeSeconds < 60 ? TakeFailure::empty() : TakeFailure::server(code.wireValue());
    case Kind::emptyTranscript:
        return TakeFailure::empty();
    case Kind::unauthorized:
        return TakeFailure::unauthorized();
    case Kind::idleTimeout:
        return TakeFailure::idleTimeout();
    default:
        return TakeFailure::server(code.wireValue());
    }
}

bool DictationCoordinator::isAuthRejection(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        if (e.kind() == ClientError::Kind::unauthorizedUpgrade) return true;
        if (e.kind() == ClientError::Kind::serverError)
            return ServiceErrorCode::fromWire(e.code()).kind() == ServiceErrorCode::Kind::unauthorized;
    } catch (...) {
    }
    return false;
}

bool DictationCoordinator::isTransientOpenFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& e) {
        switch (e.kind()) {
        case ClientError::Kind::transportClosed:
        case ClientError::Kind::connectTimeout:
        case ClientError::Kind::ackTimeout:
        case ClientError::Kind::readyTimeout:
            return true;
        default:
            return false;
        }
    } catch (...) {
    }
    return false;
}

std::optional<CaptureTenantScope> DictationCoordinator::tenantScope(const QString& jwt) {
    const OrgJWTClaims claims = OrgJWTClaims::extract(jwt);
    if (!claims.orgID || !claims.workspaceID) return std::nullopt;
    return CaptureTenantScope{*claims.orgID, *claims.workspaceID};
}

TokenProvider DictationCoordinator::pinnedTokenProvider(std::optional<AuthToken> token) {
    return [token]() -> QCoro::Task<std::optional<AuthToken>> { co_return std::optional<AuthToken>(token); };
}

std::optional<QString> DictationCoordinator::nonEmpty(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    qsizetype start = 0, end = text->size();
    while (start < end && (text->at(start) == u' ' || text->at(start) == u'\t')) ++start;
    while (end > start && (text->at(end - 1) == u' ' || text->at(end - 1) == u'\t')) --end;
    if (start == end) return std::nullopt;
    return text;
}

QStringList DictationCoordinator::splitSegments(const QString& rawTranscript) {
    const QString trimmed = rawTranscript.trimmed();
    return trimmed.isEmpty() ? QStringList{} : QStringList{trimmed};
}

std::optional<std::int64_t> DictationCoordinator::boundedMilliseconds(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return std::int64_t(std::min(roundHalfAwayFromZero(*value), 300000.0));
}

EndOfSpeechMessage DictationCoordinator::buildEndOfSpeech(const QString& traceID,
                                                          const std::optional<QString>& languageHint,
                                                          const MergedScreenContext& screenContext,
                                                          bool evidenceCaptureEnabled,
                                                          const std::optional<CursorContextWire>& cursorContext) const {
    EndOfSpeechMessage message;
    message.cursorContext = cursorContext;
    message.traceID = traceID;
    message.languageHint = languageHint;
    if (screenContext.screenNodes) message.screenNodes = screenContext.screenNodes->mid(0, EndOfSpeechMessage::maxScreenNodes);
    if (!screenContext.isEmpty()) {
        QList<ScreenTermWire> terms;
        for (const ScreenTerm& term : screenContext.terms) terms.push_back({wireCategory(term.category), term.term});
        message.screenTerms = terms;
        message.screenSummary = screenContext.summary;
    }
    message.focusedField = screenContext.focusedField;
    message.primarySurfaceID = screenContext.primarySurfaceID;
    message.surfaceContexts = screenContext.surfaceContexts;
    message.evidenceCaptureEnabled = evidenceCaptureEnabled;
    return message;
}

std::optional<CursorContextWire> DictationCoordinator::cursorContextWire(const std::optional<PrePasteSnapshot>& snapshot) {
    if (!snapshot || !snapshot->fullValueBefore) return std::nullopt;
    const std::optional<TextRange> range = snapshot->selectedRangeBefore ? snapshot->selectedRangeBefore
                                                                         : snapshot->caretRangeBefore;
    if (!range) return std::nullopt;
    const QString& value = *snapshot->fullValueBefore;
    const qsizetype length = value.size();
    const qsizetype start = std::clamp<qsizetype>(range->location, 0, length);
    const qsizetype end = std::clamp<qsizetype>(std::max<qsizetype>(start, qsizetype(range->location) + range->length),
                                                0, length);
    // The characters nearest the range: the last ones before it, the first after.
    QString before = value.left(start);
    const qsizetype beforeCount = graphemeCount(before);
    if (beforeCount > cursorContextMaxCharacters)
        before = before.mid(graphemePrefix(before, beforeCount - cursorContextMaxCharacters).size());
    const QString after = graphemePrefix(QStringView(value).mid(end), cursorContextMaxCharacters);
    CursorContextWire wire;
    if (!before.isEmpty()) wire.textBefore = before;
    if (!after.isEmpty()) wire.textAfter = after;
    if (!wire.textBefore && !wire.textAfter) return std::nullopt;
    return wire;
}

} // namespace vesk
