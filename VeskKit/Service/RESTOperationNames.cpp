#include "VeskKit/Service/VeskRESTClient.h"

#include "VeskKit/Styles/StylesPath.h"

#include <QHash>

namespace vesk {

namespace {
const QHash<QString, QString>& exactNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("v1/memory-forest"), QStringLiteral("memory_forest")},
        {QStringLiteral("v1/spoken-shortcuts"), QStringLiteral("spoken_shortcuts")},
        {QStringLiteral("v1/shared-terms"), QStringLiteral("shared_terms")},
        {QStringLiteral("v1/data-imports/status"), QStringLiteral("data_import_status")},
        {QStringLiteral("v1/data-imports"), QStringLiteral("data_import")},
        {QStringLiteral("v1/account-memory/bootstrap"), QStringLiteral("account_memory_bootstrap")},
        {QStringLiteral("v1/format-preview"), QStringLiteral("format_preview")},
        {QStringLiteral("v1/dictation/recover"), QStringLiteral("dictation_recovery")},
        {QStringLiteral("ready"), QStringLiteral("service_readiness")},
        {QStringLiteral("v1/edit"), QStringLiteral("edit")},
        {QStringLiteral("v1/compile-custom-instructions"), QStringLiteral("compile_custom_instructions")},
        {QStringLiteral("v1/personas"), QStringLiteral("personas")},
        {QStringLiteral("v1/personas/apps"), QStringLiteral("persona_apps")},
        {QStringLiteral("v1/personas/apps/assignment"), QStringLiteral("persona_app_assignment")},
        {QStringLiteral("v1/preset-marketplace"), QStringLiteral("preset_marketplace")},
        {QStringLiteral("v1/transform-presets"), QStringLiteral("transform_presets")},
        {QStringLiteral("v1/persona-cosmetic-styles"), QStringLiteral("persona_cosmetic_styles")},
        {QStringLiteral("v1/persona-app-style-overrides"), QStringLiteral("persona_app_style_overrides")},
        {QStringLiteral("v1/persona-app-style-overrides/apply-to-persona"), QStringLiteral("persona_app_style_apply")},
        {QStringLiteral("v1/persona-styles"), QStringLiteral("persona_styles")},
        {QStringLiteral("v1/persona-styles/app"), QStringLiteral("persona_styles_app")},
        {QStringLiteral("v1/persona-styles/script"), QStringLiteral("persona_styles_script")},
        {QStringLiteral("v1/persona-styles/apps/place"), QStringLiteral("persona_styles_apps_place")},
        {QStringLiteral("v1/persona-styles/rules"), QStringLiteral("persona_styles_rules")},
        {QStringLiteral("v3/persona-styles/import"), QStringLiteral("persona_styles_import_v3")},
        {QStringLiteral("v3/persona-styles/import/preview"), QStringLiteral("persona_styles_import_preview_v3")},
    };
    return names;
}

const QHash<QString, QString>& secondGenerationNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("v2/persona-styles"), QStringLiteral("persona_styles_v2")},
        {QStringLiteral("v2/persona-styles/app"), QStringLiteral("persona_styles_app_v2")},
        {QStringLiteral("v2/persona-styles/app/undo-reset"), QStringLiteral("persona_styles_app_undo_v2")},
        {QStringLiteral("v2/persona-styles/app/apply-to-style"), QStringLiteral("persona_styles_app_apply_v2")},
        {QStringLiteral("v2/persona-styles/script"), QStringLiteral("persona_styles_script_v2")},
        {QStringLiteral("v2/persona-styles/apps/place"), QStringLiteral("persona_styles_apps_place_v2")},
        {QStringLiteral("v2/persona-styles/apps/assignment"), QStringLiteral("persona_styles_assignment_v2")},
        {QStringLiteral("v2/persona-styles/rules"), QStringLiteral("persona_styles_rules_v2")},
    };
    return names;
}

const QHash<QString, QString>& laterNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("v1/persona-preset-selections"), QStringLiteral("persona_preset_selections")},
        {QStringLiteral("v1/preset-suggestions"), QStringLiteral("preset_suggestions")},
        {QStringLiteral("v1/format-preferences"), QStringLiteral("format_preferences")},
        {QStringLiteral("v1/usage"), QStringLiteral("usage")},
        {QStringLiteral("v1/org/workspace-usage"), QStringLiteral("workspace_usage")},
        {QStringLiteral("v1/workspace-data/migrate"), QStringLiteral("workspace_data_migrate")},
        {QStringLiteral("v1/usage/analytics"), QStringLiteral("usage_analytics")},
        {QStringLiteral("v1/leaderboard"), QStringLiteral("leaderboard")},
        {QStringLiteral("v1/privacy-settings"), QStringLiteral("privacy_settings")},
        {QStringLiteral("v1/privacy-settings/deletion-request"), QStringLiteral("deletion_request")},
        {QStringLiteral("v1/privacy-settings/purge-content"), QStringLiteral("purge_content")},
        {QStringLiteral("v1/org/privacy-policy"), QStringLiteral("org_privacy_policy")},
        {QStringLiteral("v1/memory/learn-ephemeral"), QStringLiteral("memory_learn_ephemeral")},
        {QStringLiteral("v1/feedback"), QStringLiteral("feedback")},
        {QStringLiteral("v1/reports"), QStringLiteral("history_report")},
    };
    return names;
}

std::optional<QString> lookup(const QHash<QString, QString>& names, const QString& path) {
    auto it = names.constFind(path);
    if (it == names.constEnd()) return std::nullopt;
    return *it;
}
} // namespace

// The rules run in a fixed order; paths with ids in them match by prefix so
// that an id never reaches a name.
std::optional<QString> VeskRESTClient::observedRESTOperation(const QString& path) {
    const auto starts = [&](QLatin1String prefix) { return path.startsWith(prefix); };
    const auto ends = [&](QLatin1String suffix) { return path.endsWith(suffix); };

    if (path == QLatin1String("v1/memory-forest")) return QStringLiteral("memory_forest");
    if (starts(QLatin1String("v1/memory-forest/objects/"))) {
        if (ends(QLatin1String("/aliases"))) return QStringLiteral("memory_aliases");
        if (ends(QLatin1String("/learning-enabled"))) return QStringLiteral("memory_learning");
        return QStringLiteral("memory_object");
    }
    if (starts(QLatin1String("v1/memory-forest/tombstones/")) && ends(QLatin1String("/restore")))
        return QStringLiteral("memory_tombstone_restore");
    if (path == QLatin1String("v1/spoken-shortcuts")) return QStringLiteral("spoken_shortcuts");
    if (starts(QLatin1String("v1/spoken-shortcuts/"))) return QStringLiteral("spoken_shortcut");
    if (path == QLatin1String("v1/shared-terms")) return QStringLiteral("shared_terms");
    if (starts(QLatin1String("v1/shared-terms/"))) return QStringLiteral("shared_term");
    if (auto name = lookup(exactNames(), path)) return name;
    if (starts(QLatin1String("v1/persona-styles/personas/"))) return QStringLiteral("persona_styles_persona");

    if (starts(QLatin1String("v3/persona-styles"))) {
        auto name = observedRESTOperation(QStringLiteral("v2") + path.mid(2));
        if (!name) return std::nullopt;
        return name->replace(QLatin1String("_v2"), QLatin1String("_v3"));
    }
    if (starts(QLatin1String("v3/"))) {
        const QString legacy = QStringLiteral("v1") + path.mid(2);
        if (StylesPath::isLegacyStylesPath(legacy)) {
            auto name = observedRESTOperation(legacy);
            if (!name) return std::nullopt;
            return *name + QStringLiteral("_v3");
        }
    }

    if (auto name = lookup(secondGenerationNames(), path)) return name;
    if (starts(QLatin1String("v2/persona-styles/personas/"))) return QStringLiteral("persona_styles_persona_v2");
    return lookup(laterNames(), path);
}

} // namespace vesk
