#include "VeskKit/Paste/SecureInputOwner.h"

#include "VeskKit/Core/Log.h"
#include "VeskKit/Diagnostics/AppEventBus.h"

#include <algorithm>

namespace vesk {

VESK_LOGGING_CATEGORY(lcSecureInput, "SecureInputOwner")

SecureInputOwner::SecureInputOwner(platform::Input& input, platform::Workspace& workspace, AppEventBus& bus)
    : m_input(input), m_workspace(workspace), m_bus(bus) {}

void SecureInputOwner::setOnObservation(ObservationSink sink) {
    std::lock_guard guard(m_sinkLock);
    m_sink = std::move(sink);
}

bool SecureInputOwner::matches(std::optional<std::int32_t> holder, std::optional<std::int32_t> targetPID,
                               const std::optional<QString>& holderBundleID,
                               const std::optional<QString>& targetBundleID) {
    if (!holder || *holder <= 0) return false;
    if (targetPID && *targetPID > 0) return *targetPID == *holder;
    if (holderBundleID && targetBundleID) return *holderBundleID == *targetBundleID;
    return false;
}

std::int64_t SecureInputOwner::holdSeconds(std::optional<std::int32_t> holder, Duration now) {
    std::lock_guard guard(m_holdLock);
    const std::int32_t current = holder.value_or(0);
    if (current != m_heldPID || !m_firstSeen) {
        m_heldPID = current;
        m_firstSeen = now;
    }
    if (!holder) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *m_firstSeen).count();
    return std::max<std::int64_t>(0, seconds);
}

SecureInputOwner::Observation SecureInputOwner::observe(const std::optional<QString>& targetBundleID,
                                                        std::optional<std::int32_t> targetPID, Duration now) {
    std::optional<std::int32_t> holder = m_input.secureInputPid();
    if (holder && *holder <= 0) holder.reset();
    const std::int64_t held = holdSeconds(holder, now);
    if (!holder) return Observation{std::nullopt, std::nullopt, targetBundleID, false, 0};

    std::optional<QString> holderBundleID;
    if (const auto app = m_workspace.application(*holder)) holderBundleID = app->bundleIdentifier;
    const bool holderIsTarget = matches(holder, targetPID, holderBundleID, targetBundleID);
    const QString holderText = holderBundleID.value_or(QStringLiteral("unknown"));
    const QString targetText = targetBundleID.value_or(QStringLiteral("unknown"));

    qCInfo(lcSecureInput).nospace() << "secure input observed holder=" << holderText << " target=" << targetText
                                    << " holder_is_target=" << holderIsTarget << " held_for_s=" << held
                                    << " — pasting anyway (observe-only)";
    m_bus.publish(AppEvent::Category::app, AppEvent::Severity::info, QStringLiteral("paste.secureInputObserved"),
                  QStringLiteral("holder=%1 target=%2 holder_is_target=%3 held_for_s=%4")
                      .arg(holderText, targetText, holderIsTarget ? QStringLiteral("1") : QStringLiteral("0"))
                      .arg(held));
    m_bus.incrementCounter(holderIsTarget ? QStringLiteral("paste.secureInput.holderIsTarget")
                                          : QStringLiteral("paste.secureInput.unrelatedHolder"));

    const Observation observation{holder, holderBundleID, targetBundleID, holderIsTarget, held};
    ObservationSink sink;
    {
        std::lock_guard guard(m_sinkLock);
        sink = m_sink;
    }
    if (sink) sink(observation);
    return observation;
}

} // namespace vesk
