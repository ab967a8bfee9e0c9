#pragma once

#include "App/Settings/SettingsPaneID.h"
#include "VeskKit/Core/RawValue.h"
#include "VeskKit/Search/VeskQuery.h"
#include "VeskKit/Telemetry/ShellTelemetry.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace vesk::app {

enum class AppSection {
    record,
    history,
    clipboard,
    styles,
    presets,
    memory,
    shortcuts,
    analytics,
    sharedTerms,
    leaderboard,
    settings,
};

QString rawValue(AppSection section);

struct FilterPayload {
    std::optional<QString> appBundleID;
    std::optional<QString> searchText;
    std::optional<VeskQuery::TimeRange> timeRange;
    bool operator==(const FilterPayload&) const = default;
};

struct StylesIntent {
    struct EditPersona {
        QString personaID;
        bool operator==(const EditPersona&) const = default;
    };
    struct NewStyle {
        bool operator==(const NewStyle&) const = default;
    };
    std::variant<EditPersona, NewStyle> value;
    bool operator==(const StylesIntent&) const = default;
};

struct PresetsIntent {
    struct EditPreset {
        QString presetID;
        bool operator==(const EditPreset&) const = default;
    };
    struct Create {
        bool operator==(const Create&) const = default;
    };
    std::variant<EditPreset, Create> value;
    bool operator==(const PresetsIntent&) const = default;
};

struct PendingFilter {
    AppSection section = AppSection::history;
    FilterPayload payload;
    bool operator==(const PendingFilter&) const = default;
};

// The main window's section and the one-shot hand-overs to its pages: a
// producer writes a pending value, then shows the section; the page takes the
// value and clears it. Main thread only; a write of an equal value notifies
// nobody.
class AppNavigation : public QObject {
    Q_OBJECT
public:
    explicit AppNavigation(QObject* parent = nullptr) : QObject(parent) {}

    AppSection section() const { return m_section; }
    void show(AppSection section, ShellTelemetry::Via via);

    const std::optional<QUuid>& pendingCaptureID() const { return m_pendingCaptureID; }
    void setPendingCaptureID(std::optional<QUuid> v) { assign(m_pendingCaptureID, std::move(v)); }
    const std::optional<QString>& pendingHistorySearch() const { return m_pendingHistorySearch; }
    void setPendingHistorySearch(std::optional<QString> v) { assign(m_pendingHistorySearch, std::move(v)); }
    const std::optional<QString>& pendingClipboardSearch() const { return m_pendingClipboardSearch; }
    void setPendingClipboardSearch(std::optional<QString> v) { assign(m_pendingClipboardSearch, std::move(v)); }
    const std::optional<StylesIntent>& pendingStylesIntent() const { return m_pendingStylesIntent; }
    void setPendingStylesIntent(std::optional<StylesIntent> v) { assign(m_pendingStylesIntent, std::move(v)); }
    const std::optional<PresetsIntent>& pendingPresetsIntent() const { return m_pendingPresetsIntent; }
    void setPendingPresetsIntent(std::optional<PresetsIntent> v) { assign(m_pendingPresetsIntent, std::move(v)); }
    const std::optional<QString>& pendingShortcutReplacement() const { return m_pendingShortcutReplacement; }
    void setPendingShortcutReplacement(std::optional<QString> v) { assign(m_pendingShortcutReplacement, std::move(v)); }
    bool pendingDictionaryAdd() const { return m_pendingDictionaryAdd; }
    void setPendingDictionaryAdd(bool v) { assign(m_pendingDictionaryAdd, v); }
    const std::optional<QString>& pendingMainBoxText() const { return m_pendingMainBoxText; }
    void setPendingMainBoxText(std::optional<QString> v) { assign(m_pendingMainBoxText, std::move(v)); }
    const std::optional<PendingFilter>& pendingFilter() const { return m_pendingFilter; }
    void setPendingFilter(std::optional<PendingFilter> v) { assign(m_pendingFilter, std::move(v)); }
    const std::optional<SettingsPaneID>& pendingSettingsPane() const { return m_pendingSettingsPane; }
    void setPendingSettingsPane(std::optional<SettingsPaneID> v) { assign(m_pendingSettingsPane, std::move(v)); }

    std::optional<QString> consumePendingHistorySearch() { return consume(m_pendingHistorySearch); }
    std::optional<QString> consumePendingClipboardSearch() { return consume(m_pendingClipboardSearch); }
    std::optional<QString> consumePendingShortcutReplacement() { return consume(m_pendingShortcutReplacement); }
    // Only the filter meant for `section`; another page's filter stays.
    std::optional<FilterPayload> consumePendingFilter(AppSection section);

    // Told every change of section and how it was reached; not observed.
    std::function<void(AppSection, ShellTelemetry::Via)> onSectionChange;

signals:
    // One signal for every observed property: views re-read what they show.
    void changed();

private:
    template <typename T>
    void assign(T& slot, T value) {
        if (slot == value) return;
        slot = std::move(value);
        emit changed();
    }
    template <typename T>
    std::optional<T> consume(std::optional<T>& slot) {
        std::optional<T> value = slot;
        if (slot) assign(slot, std::optional<T>());
        return value;
    }

    AppSection m_section = AppSection::record;
    std::optional<QUuid> m_pendingCaptureID;
    std::optional<QString> m_pendingHistorySearch;
    std::optional<QString> m_pendingClipboardSearch;
    std::optional<StylesIntent> m_pendingStylesIntent;
    std::optional<PresetsIntent> m_pendingPresetsIntent;
    std::optional<QString> m_pendingShortcutReplacement;
    bool m_pendingDictionaryAdd = false;
    std::optional<QString> m_pendingMainBoxText;
    std::optional<PendingFilter> m_pendingFilter;
    std::optional<SettingsPaneID> m_pendingSettingsPane;
};

} // namespace vesk::app

namespace vesk {
template <>
std::optional<app::AppSection> fromRaw<app::AppSection>(QStringView raw);
} // namespace vesk
