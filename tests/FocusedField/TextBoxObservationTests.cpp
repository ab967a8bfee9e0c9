#include "VeskKit/ScreenContext/TextBoxObservation.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Transition = TextBoxCausalTransition;

QString q(const char* text) { return QString::fromUtf8(text); }

TextBoxFieldState state(const QString& value, std::optional<TextRange> caret = std::nullopt,
                        std::optional<TextRange> selected = std::nullopt) {
    return TextBoxFieldState{0, value, selected, caret};
}

TEST(TextBoxFieldState, BoundsAndPayload) {
    EXPECT_TRUE(state(QString(160000, QChar(u'a'))).hasValidObservationBounds());
    EXPECT_FALSE(state(QString(160001, QChar(u'a'))).hasValidObservationBounds());
    // Multi-byte characters count with all their UTF-8 bytes.
    EXPECT_FALSE(state(QString(159996, QChar(u'a')) + q("é€")).hasValidObservationBounds());
    EXPECT_TRUE(state(QString(159995, QChar(u'a')) + q("é€")).hasValidObservationBounds());
    EXPECT_TRUE(state(q("abc"), TextRange{3, 0}, TextRange{1, 2}).hasValidObservationBounds());
    EXPECT_FALSE(state(q("abc"), TextRange{1, -1}).hasValidObservationBounds());
    EXPECT_FALSE(state(q("abc"), std::nullopt, TextRange{2, 2}).hasValidObservationBounds());

    TextBoxFieldState later = state(q("abc"), TextRange{1, 0});
    later.relativeTimestampMs = 500;
    EXPECT_TRUE(later.hasSamePayload(state(q("abc"), TextRange{1, 0})));
    EXPECT_FALSE(later.hasSamePayload(state(q("abc"))));
}

TEST(TextBoxObservation, RoundTripsContractThree) {
    const auto observation = TextBoxObservation::make(
        TextBoxObservation::currentContractVersion, state(q("Hi ")), state(q("Hi there"), TextRange{8, 0}),
        {state(q("Hi there!"), TextRange{9, 0})}, state(q("Hi there!")), std::nullopt,
        TextBoxTerminalReason::submitAndClear, true, TextRange{3, 5}, q("there"));
    EXPECT_EQ(observation.veskRange, (TextRange{3, 5}));
    EXPECT_EQ(observation.veskText, q("there"));
    const auto json = observation.toJson();
    EXPECT_EQ(json["contractVersion"], 3);
    EXPECT_FALSE(json.contains("postTerminalState"));
    EXPECT_FALSE(json["f0"].contains("caretRange"));
    EXPECT_EQ(json["terminalReason"], "submit_and_clear");
    EXPECT_TRUE(json.contains("veskRange"));
    EXPECT_EQ(TextBoxObservation::fromJson(decodeJson(encodeJson(json))), observation);

    auto unknown = json;
    unknown["terminalReason"] = "gone";
    EXPECT_THROW(TextBoxObservation::fromJson(unknown), JsonDecodeError);
    auto withPost = observation;
    withPost.postTerminalState = state(QString(), TextRange{0, 0});
    EXPECT_EQ(TextBoxObservation::fromJson(withPost.toJson()), withPost);
    EXPECT_EQ(allTextBoxObservationUnavailableReasons().size(), 23u);
    EXPECT_EQ(rawValue(TextBoxObservationUnavailableReason::observationLimitExceeded), q("observation_limit_exceeded"));
}

TEST(TextBoxCausalBoundary, ClassifiesSubmitTransitions) {
    struct Case {
        TextBoxFieldState before;
        TextBoxFieldState after;
        bool isReturn;
        Transition expected;
    };
    const QString longBreak = q("\n") + QString(512, QChar(u'x'));
    const std::vector<Case> cases{
        {state(q("Hi"), TextRange{2, 0}), state(q("Hi\n")), true, Transition::edit},
        {state(q("Hi"), TextRange{2, 0}), state(QString()), true, Transition::submit},
        {state(q("Hi"), TextRange{2, 0}), state(q("Hi there")), true, Transition::submit},
        {state(q("Hi"), TextRange{2, 0}), state(q("Hi") + longBreak), true, Transition::submit},
        {state(q("Hi")), state(q("Hi\nthere")), true, Transition::edit},
        {state(q("Hi")), state(q("Hello")), true, Transition::submit},
        {state(q("Hi")), state(q("Hi")), true, Transition::unchanged},
        {state(q("Hi")), state(q("Hello"), TextRange{5, 0}), false, Transition::edit},
        {state(q("Hello world")), state(q("x"), TextRange{0, 0}), false, Transition::submit},
        {state(q("ab")), state(q("abc"), TextRange{0, 0}), false, Transition::edit},
        {state(q("Hello world")), state(q("x"), TextRange{0, 0}, TextRange{0, 1}), false, Transition::edit},
        {state(QString()), state(q("x"), TextRange{0, 0}), false, Transition::edit},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(TextBoxCausalBoundary::classifySubmitTransition(c.before, c.after, c.isReturn), c.expected)
            << "case " << i;
    }
    EXPECT_EQ(TextBoxCausalBoundary::preservedBoundaryLength(u"aXa", u"aa"), 2);
}

TEST(TextBoxObservationSupersession, MatchesBundleAndElement) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const std::vector<TextBoxObservationIdentity> runs{
        {a, q("com.example.notes"), 7}, {b, q("com.example.notes"), 8}, {c, q("com.example.mail"), 7}};
    EXPECT_EQ(TextBoxObservationSupersession::tokensToSupersede(runs, q("com.example.notes"), 7), QList<QUuid>{a});
    EXPECT_TRUE(TextBoxObservationSupersession::tokensToSupersede({}, q("x"), 1).isEmpty());
}

} // namespace
} // namespace vesk
