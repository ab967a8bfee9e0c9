#include "VeskKit/Settings/SettingsTier.h"

namespace vesk {

QString rawValue(SettingsTier tier) {
    switch (tier) {
    case SettingsTier::account:
        return QStringLiteral("account");
    case SettingsTier::accountDevice:
        return QStringLiteral("accountDevice");
    case SettingsTier::deviceOnly:
        return QStringLiteral("deviceOnly");
    }
    return {};
}

template <>
std::optional<SettingsTier> fromRaw<SettingsTier>(QStringView raw) {
    for (const auto tier : settingsTier::allCases()) {
        if (raw == rawValue(tier)) return tier;
    }
    return std::nullopt;
}

namespace settingsTier {

const std::array<SettingsTier, 3>& allCases() {
    static constexpr std::array<SettingsTier, 3> cases{SettingsTier::account, SettingsTier::accountDevice,
                                                       SettingsTier::deviceOnly};
    return cases;
}

const QHash<QString, SettingsTier>& tierByKey() {
    using enum SettingsTier;
    static const QHash<QString, SettingsTier> table{
        {QStringLiteral("veskLanguageHint"), account},
        {QStringLiteral("veskAutoEditAfterDictation"), account},
        {QStringLiteral("veskIdleTimeoutMinutes"), account},
        {QStringLiteral("veskPersonalizationEvidenceEnabled"), account},
        {QStringLiteral("veskPrivacyMode"), account},
        {QStringLiteral("veskDataRetentionEnabled"), account},
        {QStringLiteral("veskDiagnosticsEnabled"), account},
        {QStringLiteral("veskDictationHotkey"), accountDevice},
        {QStringLiteral("veskEditHotkey"), accountDevice},
        {QStringLiteral("veskCasualHotkey"), accountDevice},
        {QStringLiteral("veskFormalHotkey"), accountDevice},
        {QStringLiteral("veskExpandHotkey"), accountDevice},
        {QStringLiteral("veskClipboardCopyHotkey"), accountDevice},
        {QStringLiteral("veskClipboardPasteHotkey"), accountDevice},
        {QStringLiteral("veskOrbVisibility"), accountDevice},
        {QStringLiteral("veskOrbVisible"), accountDevice},
        {QStringLiteral("flowOrbStyle"), accountDevice},
        {QStringLiteral("flowDefaultState"), accountDevice},
        {QStringLiteral("flowTooltips"), accountDevice},
        {QStringLiteral("flowReduceAnimation"), accountDevice},
        {QStringLiteral("flowHaptics"), accountDevice},
        {QStringLiteral("flowSounds"), accountDevice},
        {QStringLiteral("flowPasteVisibilityBox"), accountDevice},
        {QStringLiteral("veskAppearance"), accountDevice},
        {QStringLiteral("veskScreenContextEnabled"), accountDevice},
        {QStringLiteral("veskAppleEchoCancellationEnabled"), accountDevice},
        {QStringLiteral("veskPreferredMicDeviceUID"), deviceOnly},
        {QStringLiteral("flowMovable"), deviceOnly},
        {QStringLiteral("flowBarPosition"), deviceOnly},
        {QStringLiteral("flowPage"), deviceOnly},
        {QStringLiteral("veskClipboardHistoryEnabled"), deviceOnly},
        {QStringLiteral("veskEndpoint"), deviceOnly},
        {QStringLiteral("veskScreenContextDebugLogging"), deviceOnly},
        {QStringLiteral("veskSTTABDebugEnabled"), deviceOnly},
        {QStringLiteral("veskOnboarded"), deviceOnly},
        {QStringLiteral("veskRailCollapsed"), deviceOnly},
        {QStringLiteral("veskIncognitoMode"), deviceOnly},
    };
    return table;
}

} // namespace settingsTier

} // namespace vesk
