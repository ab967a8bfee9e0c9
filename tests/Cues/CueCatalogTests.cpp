#include "VeskKit/Cues/CueCatalog.h"

#include <gtest/gtest.h>

using namespace vesk;

TEST(CueCatalog, SpecsAndHaptics) {
    EXPECT_EQ(CueCatalog::spec(CueEventKind::cancelled), CueCatalog::spec(CueEventKind::idle));
    EXPECT_EQ(CueCatalog::spec(CueEventKind::cancelConfirmation).earcon, EarconID::blocked);
    EXPECT_EQ(CueCatalog::haptic(CueEventKind::cancelConfirmation), std::nullopt);
    EXPECT_EQ(CueCatalog::haptic(CueEventKind::error), std::nullopt);
    EXPECT_EQ(CueCatalog::spec(CueEventKind::error), (CueSpec{CueColorRole::error, MotionPrimitive::pulse, EarconID::none}));
    EXPECT_EQ(CueCatalog::spec(CueEventKind::recoveredRaw),
              (CueSpec{CueColorRole::waiting, MotionPrimitive::pulse, EarconID::soften}));
    EXPECT_EQ(CueCatalog::haptic(CueEventKind::recoveredRaw), HapticCueID::recoverableFallback);
    EXPECT_EQ(CueCatalog::spec(CueEventKind::searchThinking).motion, MotionPrimitive::shimmer);

    const CueSpec done = CueCatalog::spec(CueEventKind::done);
    EXPECT_EQ(done.resolved(true), (CueSpec{CueColorRole::speaking, MotionPrimitive::still, EarconID::complete}));
    EXPECT_EQ(done.resolved(false), (CueSpec{CueColorRole::speaking, MotionPrimitive::pulse, EarconID::complete}));
}

TEST(CueCatalog, GreenAllowlistIsExactlyTheSpeakingEvents) {
    std::set<CueEventKind> speaking;
    std::set<EarconID> earcons;
    std::set<HapticCueID> haptics;
    for (const auto kind : allCueEventKinds) {
        if (CueCatalog::spec(kind).color == CueColorRole::speaking) speaking.insert(kind);
        earcons.insert(CueCatalog::spec(kind).earcon);
        if (const auto haptic = CueCatalog::haptic(kind)) haptics.insert(*haptic);
        EXPECT_EQ(fromRaw<CueEventKind>(rawValue(kind)), kind);
    }
    EXPECT_EQ(speaking, CueCatalog::greenAllowlist());
    EXPECT_FALSE(earcons.contains(EarconID::error) || earcons.contains(EarconID::notify));
    EXPECT_FALSE(haptics.contains(HapticCueID::error) || haptics.contains(HapticCueID::blocked) ||
                 haptics.contains(HapticCueID::attention));
    EXPECT_EQ(rawValue(CueEventKind::cancelConfirmation), "cancelConfirmation");
    EXPECT_EQ(fromRaw<CueEventKind>(u"CancelConfirmation"), std::nullopt);
    EXPECT_EQ(rawValue(HapticCueID::recoverableFallback), "recoverableFallback");
}

TEST(CueCatalog, RolesNameTheirThemeColours) {
    VDS::Theme theme;
    theme.brandInk = {1, 1, 1};
    theme.stateIdle = {2, 2, 2};
    theme.stateListening = {3, 3, 3};
    theme.stateProcessing = {4, 4, 4};
    theme.stateSpeaking = {5, 5, 5};
    theme.stateWaiting = {6, 6, 6};
    theme.stateError = {7, 7, 7};
    EXPECT_EQ(rgb(CueColorRole::ink, theme), (VDS::RGB{1, 1, 1}));
    EXPECT_EQ(rgb(CueColorRole::idle, theme), (VDS::RGB{2, 2, 2}));
    EXPECT_EQ(rgb(CueColorRole::speaking, theme), (VDS::RGB{5, 5, 5}));
    EXPECT_EQ(rgb(CueColorRole::error, theme), (VDS::RGB{7, 7, 7}));
}
