#include "App/Environment/AppNavigation.h"

namespace vesk::app {

namespace {

using S = AppSection;
constexpr vesk::detail::RawTable<S, 11> kSections{{
    {S::record, "record"},
    {S::history, "history"},
    {S::clipboard, "clipboard"},
    {S::styles, "styles"},
    {S::presets, "presets"},
    {S::memory, "memory"},
    {S::shortcuts, "shortcuts"},
    {S::analytics, "analytics"},
    {S::sharedTerms, "sharedTerms"},
    {S::leaderboard, "leaderboard"},
    {S::settings, "settings"},
}};

} // namespace

QString rawValue(AppSection section) {
    return vesk::detail::rawOf(kSections, section);
}

void AppNavigation::show(AppSection section, ShellTelemetry::Via via) {
    if (m_section == section) return;
    assign(m_section, section);
    if (onSectionChange) onSectionChange(section, via);
}

std::optional<FilterPayload> AppNavigation::consumePendingFilter(AppSection section) {
    if (!m_pendingFilter || m_pendingFilter->section != section) return std::nullopt;
    FilterPayload payload = m_pendingFilter->payload;
    assign(m_pendingFilter, std::optional<PendingFilter>());
    return payload;
}

} // namespace vesk::app

namespace vesk {

template <>
std::optional<app::AppSection> fromRaw<app::AppSection>(QStringView raw) {
    return detail::parseRaw(app::kSections, raw);
}

} // namespace vesk
