#include "Orb/Models/FlowModels.h"

namespace vesk {

namespace {

const detail::RawTable<app::FlowPhase, 11> phaseRaw = {{
    {app::FlowPhase::rest, "rest"},
    {app::FlowPhase::idle, "idle"},
    {app::FlowPhase::listening, "listening"},
    {app::FlowPhase::processing, "processing"},
    {app::FlowPhase::done, "done"},
    {app::FlowPhase::editListen, "editListen"},
    {app::FlowPhase::editProcess, "editProcess"},
    {app::FlowPhase::editDone, "editDone"},
    {app::FlowPhase::actListen, "actListen"},
    {app::FlowPhase::actProcess, "actProcess"},
    {app::FlowPhase::actConfirm, "actConfirm"},
}};

const detail::RawTable<app::HoverTarget, 11> hoverRaw = {{
    {app::HoverTarget::orb, "orb"},
    {app::HoverTarget::satEdit, "satEdit"},
    {app::HoverTarget::satCancel, "satCancel"},
    {app::HoverTarget::satSettings, "satSettings"},
    {app::HoverTarget::satExpand, "satExpand"},
    {app::HoverTarget::pane, "pane"},
    {app::HoverTarget::hint, "hint"},
    {app::HoverTarget::box, "box"},
    {app::HoverTarget::dragHandle, "dragHandle"},
    {app::HoverTarget::field, "field"},
    {app::HoverTarget::menu, "menu"},
}};

const detail::RawTable<app::TxStage, 8> stageRaw = {{
    {app::TxStage::idle, "stage-idle"},
    {app::TxStage::listen, "stage-listen"},
    {app::TxStage::wave, "stage-wave"},
    {app::TxStage::done, "stage-done"},
    {app::TxStage::editPlain, "stage-edit-plain"},
    {app::TxStage::editWave, "stage-edit-wave"},
    {app::TxStage::typed, "stage-typed"},
    {app::TxStage::pasted, "stage-pasted"},
}};

const detail::RawTable<app::TxTokenKind, 4> tokenKindRaw = {{
    {app::TxTokenKind::same, "same"},
    {app::TxTokenKind::del, "del"},
    {app::TxTokenKind::ins, "ins"},
    {app::TxTokenKind::final_, "final"},
}};

} // namespace

template <>
std::optional<app::FlowPhase> fromRaw<app::FlowPhase>(QStringView raw) {
    return detail::parseRaw(phaseRaw, raw);
}
template <>
std::optional<app::HoverTarget> fromRaw<app::HoverTarget>(QStringView raw) {
    return detail::parseRaw(hoverRaw, raw);
}
template <>
std::optional<app::TxStage> fromRaw<app::TxStage>(QStringView raw) {
    return detail::parseRaw(stageRaw, raw);
}
template <>
std::optional<app::TxTokenKind> fromRaw<app::TxTokenKind>(QStringView raw) {
    return detail::parseRaw(tokenKindRaw, raw);
}

namespace app {

QString rawValue(FlowPhase phase) { return vesk::detail::rawOf(phaseRaw, phase); }
QString rawValue(HoverTarget target) { return vesk::detail::rawOf(hoverRaw, target); }
QString rawValue(TxStage stage) { return vesk::detail::rawOf(stageRaw, stage); }
QString rawValue(TxTokenKind kind) { return vesk::detail::rawOf(tokenKindRaw, kind); }

const std::array<FlowPhase, 11>& flowPhase::allCases() {
    static const std::array<FlowPhase, 11> cases = [] {
        std::array<FlowPhase, 11> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = phaseRaw[i].first;
        return out;
    }();
    return cases;
}

bool flowPhase::isActive(FlowPhase phase) { return phase != FlowPhase::rest && phase != FlowPhase::idle; }

bool flowPhase::isRecording(FlowPhase phase) {
    switch (phase) {
    case FlowPhase::listening:
    case FlowPhase::processing:
    case FlowPhase::editListen:
    case FlowPhase::editProcess:
    case FlowPhase::actListen:
    case FlowPhase::actProcess:
        return true;
    default:
        return false;
    }
}

ZeebMarkState flowPhase::markState(FlowPhase phase) {
    switch (phase) {
    case FlowPhase::rest:
    case FlowPhase::idle:
        return ZeebMarkState::idle;
    case FlowPhase::listening:
        return ZeebMarkState::listening;
    case FlowPhase::processing:
    case FlowPhase::editProcess:
        return ZeebMarkState::processing;
    case FlowPhase::done:
    case FlowPhase::editDone:
        return ZeebMarkState::done;
    case FlowPhase::editListen:
        return ZeebMarkState::speaking;
    case FlowPhase::actListen:
    case FlowPhase::actProcess:
        return ZeebMarkState::acting;
    case FlowPhase::actConfirm:
        return ZeebMarkState::confirming;
    }
    return ZeebMarkState::idle;
}

const std::array<HoverTarget, 11>& hoverTarget::allCases() {
    static const std::array<HoverTarget, 11> cases = [] {
        std::array<HoverTarget, 11> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = hoverRaw[i].first;
        return out;
    }();
    return cases;
}

bool hoverTarget::isCompanion(HoverTarget target) {
    return target != HoverTarget::orb && target != HoverTarget::box && target != HoverTarget::dragHandle;
}

nlohmann::json TxSnapshot::toJson() const {
    return nlohmann::json{{"stage", stage}, {"payload", payload}};
}

TxSnapshot TxSnapshot::fromJson(const nlohmann::json& json) {
    return {requireString(json, "stage"), requireString(json, "payload")};
}

} // namespace app
} // namespace vesk
