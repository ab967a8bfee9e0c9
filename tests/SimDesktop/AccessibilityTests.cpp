#include "DesktopFixture.h"

#include <thread>

namespace vesk::platform::sim::test {
namespace {

class AccessibilityTest : public DesktopTest {
protected:
    HostApp& notes = desktop.launch(HostSpec::nativeApp(QStringLiteral("com.example.notes"), QStringLiteral("Notes")));
};

TEST_F(AccessibilityTest, ReadsEveryValueKindOfAFocusedTextArea) {
    auto& area = notes.addTextArea(QStringLiteral("Hello world"));
    area.setFrame(QRectF(10, 20, 300, 100));
    desktop.focus(area);

    const auto focused = read(access.systemWideElement(), ax::focusedUIElement).toElement();
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, area.handle());
    EXPECT_EQ(focused->hash(), area.handle().hash());
    EXPECT_EQ(access.pid(*focused).value, notes.pid());
    const auto app = read(access.systemWideElement(), ax::focusedApplication).toElement();
    ASSERT_TRUE(app);
    EXPECT_EQ(*app, access.applicationElement(notes.pid()));

    EXPECT_EQ(read(*focused, ax::role).toString(), QStringLiteral("AXTextArea"));
    EXPECT_EQ(read(*focused, ax::value).toString(), QStringLiteral("Hello world"));
    // Booleans are not numbers, numbers are not Booleans.
    const auto isFocused = read(*focused, ax::focused);
    EXPECT_EQ(isFocused.toBool(), true);
    EXPECT_FALSE(isFocused.isNumber());
    const auto count = read(*focused, ax::numberOfCharacters);
    EXPECT_EQ(count.kind(), AXValue::Kind::integer);
    EXPECT_EQ(count.toInteger(), 11);
    EXPECT_FALSE(count.toBool());
    EXPECT_EQ(read(*focused, ax::selectedTextRange).toRange(), (AXRange{11, 0}));
    EXPECT_EQ(*read(*focused, ax::position).get<AXPoint>(), (AXPoint{10, 20}));
    EXPECT_EQ(*read(*focused, ax::size).get<AXSize>(), (AXSize{300, 100}));

    const auto window = read(*focused, ax::window).toElement();
    ASSERT_TRUE(window);
    EXPECT_EQ(read(*focused, ax::topLevelUIElement).toElement(), window);
    EXPECT_EQ(read(*focused, ax::parent).toElement(), window);
    const auto childrenValue = read(*window, ax::children);
    const auto* children = childrenValue.get<AXArray>();
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1u);
    EXPECT_EQ((*children)[0].toElement(), focused);
    EXPECT_EQ(read(*app, ax::focusedWindow).toElement(), window);

    const auto attributed =
        access.copyParameterizedAttributeValue(*focused, ax::attributedStringForRange, AXRange{0, 5});
    ASSERT_TRUE(attributed.ok());
    const auto* text = attributed.value.get<AXAttributedString>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string, QStringLiteral("Hello"));
    ASSERT_EQ(text->runs.size(), 1u);
    EXPECT_EQ(text->runs[0].range, (AXRange{0, 5}));
    const AXValue attributes(text->runs[0].attributes);
    const auto* font = attributes.find(ax::font);
    ASSERT_TRUE(font);
    ASSERT_TRUE(font->find(ax::fontSize));
    EXPECT_EQ(font->find(ax::fontSize)->kind(), AXValue::Kind::real);
    EXPECT_EQ(font->find(ax::fontSize)->toDouble(), 13.0);

    const auto rtf = access.copyParameterizedAttributeValue(*focused, ax::rtfForRange, AXRange{6, 5});
    ASSERT_TRUE(rtf.ok());
    ASSERT_TRUE(rtf.value.get<QByteArray>());
    EXPECT_EQ(richTextFromRtf(*rtf.value.get<QByteArray>())->text, QStringLiteral("world"));
}

TEST_F(AccessibilityTest, WritesSelectionValueAndFocus) {
    auto& field = notes.addTextField(QStringLiteral("abcdef"));
    auto& other = notes.addTextField();
    desktop.focus(field);
    const auto element = field.handle();

    EXPECT_EQ(access.isAttributeSettable(element, ax::selectedTextRange).value, true);
    EXPECT_EQ(access.setAttributeValue(element, ax::selectedTextRange, AXRange{1, 3}), AXError::success);
    EXPECT_EQ(read(element, ax::selectedText).toString(), QStringLiteral("bcd"));
    EXPECT_EQ(access.setAttributeValue(element, ax::selectedText, QStringLiteral("X")), AXError::success);
    EXPECT_EQ(field.text(), QStringLiteral("aXef"));
    EXPECT_EQ(access.setAttributeValue(element, ax::value, QStringLiteral("new")), AXError::success);
    EXPECT_EQ(field.text(), QStringLiteral("new"));
    // A range value where text is expected, and a negative range.
    EXPECT_EQ(access.setAttributeValue(element, ax::value, AXRange{0, 1}), AXError::illegalArgument);
    EXPECT_EQ(access.setAttributeValue(element, ax::selectedTextRange, AXRange{-1, 1}), AXError::illegalArgument);

    EXPECT_EQ(access.setAttributeValue(other.handle(), ax::focused, true), AXError::success);
    EXPECT_EQ(notes.focusedElement(), &other);
    EXPECT_EQ(read(access.systemWideElement(), ax::focusedUIElement).toElement(), other.handle());

    // Roles are not settable; unknown attributes are unsupported.
    EXPECT_EQ(access.isAttributeSettable(element, ax::role).value, false);
    EXPECT_EQ(access.setAttributeValue(element, ax::role, QStringLiteral("AXButton")), AXError::illegalArgument);
    EXPECT_EQ(access.setAttributeValue(notes.applicationElement().handle(), ax::manualAccessibility, true),
              AXError::attributeUnsupported);
}

TEST_F(AccessibilityTest, AnswersThePlatformErrors) {
    auto& field = notes.addTextField(QStringLiteral("abc"));
    const auto element = field.handle();

    struct Case {
        const char* name;
        AXValue parameter;
        AXError expected;
    };
    const Case cases[] = {
        {ax::stringForRange, AXRange{0, 3}, AXError::success},
        {ax::stringForRange, AXRange{3, 0}, AXError::success},
        {ax::stringForRange, AXRange{0, 4}, AXError::noValue},
        {ax::stringForRange, AXRange{-1, 2}, AXError::illegalArgument},
        {ax::stringForRange, QStringLiteral("0-3"), AXError::illegalArgument},
        {ax::stringForTextMarkerRange, AXTextMarkerRange{}, AXError::parameterizedAttributeUnsupported},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(access.copyParameterizedAttributeValue(element, c.name, c.parameter).error, c.expected)
            << c.name << " " << code(c.expected);
    }
    EXPECT_EQ(readError(element, ax::url), AXError::attributeUnsupported);
    EXPECT_EQ(readError(element, ax::subrole), AXError::noValue);
    EXPECT_EQ(readError(AXElement(), ax::role), AXError::illegalArgument);
    EXPECT_EQ(readError(access.applicationElement(4242), ax::role), AXError::cannotComplete);

    // Several attributes in one call, each with its own error.
    const auto many = access.copyMultipleAttributeValues(
        element, {QString::fromLatin1(ax::role), QString::fromLatin1(ax::url), QString::fromLatin1(ax::value)});
    ASSERT_TRUE(many.ok());
    ASSERT_EQ(many.value.size(), 3u);
    EXPECT_EQ(many.value[0].value.toString(), QStringLiteral("AXTextField"));
    EXPECT_EQ(many.value[1].error, AXError::attributeUnsupported);
    EXPECT_EQ(many.value[2].value.toString(), QStringLiteral("abc"));
    EXPECT_EQ(access
                  .copyMultipleAttributeValues(element, {QString::fromLatin1(ax::role), QString::fromLatin1(ax::url)},
                                               true)
                  .error,
              AXError::attributeUnsupported);

    // A re-render gives the field a new identity; old references are dead.
    field.rerender();
    EXPECT_EQ(readError(element, ax::value), AXError::invalidUIElement);
    EXPECT_NE(field.handle(), element);
    EXPECT_EQ(read(field.handle(), ax::value).toString(), QStringLiteral("abc"));
}

TEST_F(AccessibilityTest, ChargesLatencyToTheClockUpToTheMessagingTimeout) {
    clock.setAutoAdvance(true);
    auto& field = notes.addTextField(QStringLiteral("slow"));
    const auto element = field.handle();
    access.setMessagingTimeout(element, 250ms);

    struct Case {
        Duration latency;
        bool hung;
        AXError expected;
        Duration charged;
    };
    const Case cases[] = {
        {0ms, false, AXError::success, 0ms},
        {100ms, false, AXError::success, 100ms},
        {250ms, false, AXError::success, 250ms},
        {300ms, false, AXError::cannotComplete, 250ms},
        {0ms, true, AXError::cannotComplete, 250ms},
    };
    for (const auto& c : cases) {
        notes.setAccessibilityLatency(c.latency);
        notes.setHung(c.hung);
        const auto before = clock.uptime();
        EXPECT_EQ(readError(element, ax::value), c.expected);
        EXPECT_EQ(clock.uptime() - before, c.charged);
    }

    // A fresh reference carries the default time-out; the system-wide
    // element sets that default for every reference.
    notes.setHung(true);
    auto before = clock.uptime();
    EXPECT_EQ(readError(field.handle(), ax::value), AXError::cannotComplete);
    EXPECT_EQ(clock.uptime() - before, SimAccessibility::defaultTimeout);
    access.setMessagingTimeout(access.systemWideElement(), 1s);
    before = clock.uptime();
    EXPECT_EQ(readError(field.handle(), ax::value), AXError::cannotComplete);
    EXPECT_EQ(clock.uptime() - before, 1s);
}

TEST_F(AccessibilityTest, ReadsFromAWorkerWaitForTheLatency) {
    clock.setAutoAdvance(true);
    auto& field = notes.addTextField(QStringLiteral("from a worker"));
    notes.setAccessibilityLatency(40ms);
    // The main thread blocks in join below: nothing of its own may be due.
    settle();
    std::optional<QString> value;
    const auto before = clock.uptime();
    std::thread worker([&] { value = access.copyAttributeValue(field.handle(), ax::value).value.toString(); });
    worker.join();
    EXPECT_EQ(value, QStringLiteral("from a worker"));
    EXPECT_EQ(clock.uptime() - before, 40ms);
}

TEST_F(AccessibilityTest, TrustOracleCanBeWrongAndApiDisabledIsReported) {
    auto& field = notes.addTextField(QStringLiteral("x"));
    auto& own = desktop.self().addTextField(QStringLiteral("ours"));

    desktop.setAccessibilityGranted(false);
    EXPECT_FALSE(access.isProcessTrusted());
    EXPECT_EQ(readError(field.handle(), ax::value), AXError::apiDisabled);
    EXPECT_EQ(readError(access.systemWideElement(), ax::focusedUIElement), AXError::apiDisabled);
    // This process reads its own elements without trust.
    EXPECT_EQ(read(own.handle(), ax::value).toString(), QStringLiteral("ours"));
    EXPECT_FALSE(access.isProcessTrusted(true));
    EXPECT_EQ(access.trustPrompts(), 1);

    // The oracle says yes while nothing works, and no while everything does.
    desktop.setTrustOracle(true);
    EXPECT_TRUE(access.isProcessTrusted());
    EXPECT_EQ(readError(field.handle(), ax::value), AXError::apiDisabled);
    desktop.setAccessibilityGranted(true);
    desktop.setTrustOracle(false);
    EXPECT_FALSE(access.isProcessTrusted());
    EXPECT_EQ(read(field.handle(), ax::value).toString(), QStringLiteral("x"));
}

TEST_F(AccessibilityTest, BootingHostShowsASparseTree) {
    auto spec = HostSpec::nativeApp(QStringLiteral("com.example.slowboot"));
    spec.bootDuration = 2s;
    auto& slow = desktop.launch(spec);
    auto& field = slow.addTextField();
    desktop.focus(field);
    const auto app = access.applicationElement(slow.pid());

    EXPECT_TRUE(read(app, ax::windows).get<AXArray>()->empty());
    EXPECT_EQ(readError(app, ax::focusedUIElement), AXError::noValue);
    EXPECT_EQ(readError(access.systemWideElement(), ax::focusedUIElement), AXError::noValue);
    clock.advance(2s);
    EXPECT_EQ(read(app, ax::windows).get<AXArray>()->size(), 1u);
    EXPECT_EQ(read(app, ax::focusedUIElement).toElement(), field.handle());
}

TEST_F(AccessibilityTest, ObserversHearEditsFocusAndRegisterOnce) {
    auto& area = notes.addTextArea(QStringLiteral("ab"));
    auto& other = notes.addTextField();
    desktop.focus(area);
    struct Heard {
        AXElement element;
        QString name;
        AXDictionary info;
    };
    std::vector<Heard> heard;
    auto created = access.createObserver(notes.pid(), [&](const AXElement& element, const QString& name,
                                                          const AXDictionary& info) {
        heard.push_back({element, name, info});
    });
    ASSERT_TRUE(created.ok());
    auto observer = created.value;
    const auto app = access.applicationElement(notes.pid());
    for (const auto* name : {ax::valueChanged, ax::selectedTextChanged, ax::focusedUIElementChanged}) {
        EXPECT_EQ(observer->addNotification(app, name), AXError::success);
    }
    // A second registration answers "already registered".
    EXPECT_EQ(observer->addNotification(app, ax::valueChanged), AXError::notificationAlreadyRegistered);
    // Elements of another process cannot be observed through this observer.
    EXPECT_EQ(observer->addNotification(desktop.self().applicationElement().handle(), ax::valueChanged),
              AXError::illegalArgument);

    desktop.userType(QStringLiteral("c"));
    settle();
    EXPECT_EQ(area.text(), QStringLiteral("abc"));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].name, QStringLiteral("AXValueChanged"));
    EXPECT_EQ(heard[0].element, area.handle());
    const AXValue info(heard[0].info);
    ASSERT_TRUE(info.find(ax::textStateChangeType));
    EXPECT_EQ(info.find(ax::textStateChangeType)->kind(), AXValue::Kind::integer);
    EXPECT_EQ(info.find(ax::textStateChangeType)->toInteger(), 1);
    EXPECT_EQ(heard[1].name, QStringLiteral("AXSelectedTextChanged"));

    heard.clear();
    desktop.focus(other);
    settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, QStringLiteral("AXFocusedUIElementChanged"));
    EXPECT_EQ(heard[0].element, other.handle());

    heard.clear();
    EXPECT_EQ(observer->removeNotification(app, ax::valueChanged), AXError::success);
    EXPECT_EQ(observer->removeNotification(app, ax::valueChanged), AXError::notificationNotRegistered);
    area.setText(QStringLiteral("quiet"));
    settle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, QStringLiteral("AXSelectedTextChanged"));
}

TEST_F(AccessibilityTest, SecureFieldIsNeverReadAndHoldsSecureInput) {
    auto& password = notes.addSecureField(QStringLiteral("hunter2"));
    desktop.focus(password);
    const auto element = password.handle();
    EXPECT_EQ(read(element, ax::subrole).toString(), QStringLiteral("AXSecureTextField"));
    for (const auto* name : {ax::value, ax::selectedText, ax::selectedTextRange, ax::numberOfCharacters}) {
        EXPECT_EQ(readError(element, name), AXError::attributeUnsupported) << name;
    }
    EXPECT_EQ(access.copyParameterizedAttributeValue(element, ax::stringForRange, AXRange{0, 1}).error,
              AXError::parameterizedAttributeUnsupported);
    EXPECT_EQ(input.secureInputPid(), notes.pid());

    desktop.userType(QStringLiteral("!"));
    desktop.userPressKey(keyCode::a, eventFlags::command);
    desktop.userPressKey(keyCode::c, eventFlags::command);
    settle();
    EXPECT_EQ(password.text(), QStringLiteral("hunter2!"));
    EXPECT_EQ(board.changeCount(), 0); // a password field copies nothing

    password.setHoldsSecureInput(false);
    EXPECT_EQ(input.secureInputPid(), std::nullopt);
}

TEST_F(AccessibilityTest, BrowserContentEditableHasAURLAncestorAndASettableValue) {
    auto& chrome = desktop.launch(HostSpec::browser());
    auto& page = chrome.addWebArea(QUrl(QStringLiteral("https://Mail.Example.com/compose/new?draft=1")));
    auto& editable = page.addContentEditable(QStringLiteral("Hi"));
    desktop.focus(editable);
    const auto element = read(access.systemWideElement(), ax::focusedUIElement).toElement();
    ASSERT_TRUE(element);

    EXPECT_EQ(read(*element, ax::role).toString(), QStringLiteral("AXGroup"));
    EXPECT_EQ(readError(*element, ax::url), AXError::attributeUnsupported);
    const auto parent = read(*element, ax::parent).toElement();
    ASSERT_TRUE(parent);
    EXPECT_EQ(read(*parent, ax::role).toString(), QStringLiteral("AXWebArea"));
    EXPECT_EQ(read(*parent, ax::url).get<QUrl>()->host(), QStringLiteral("mail.example.com"));

    EXPECT_EQ(access.isAttributeSettable(*element, ax::value).value, true);
    EXPECT_EQ(access.setAttributeValue(*element, ax::value, QStringLiteral("Hello there")), AXError::success);
    EXPECT_EQ(editable.text(), QStringLiteral("Hello there"));

    editable.setSelection({0, 5});
    desktop.userPressKey(keyCode::c, eventFlags::command);
    settle();
    EXPECT_EQ(board.string(), QStringLiteral("Hello"));
    EXPECT_TRUE(board.string(pasteboardType::html)->contains(QStringLiteral("Hello")));
}

TEST_F(AccessibilityTest, MailBodyIsReadAndSelectedThroughTextMarkers) {
    auto& mail = desktop.launch(HostSpec::mail());
    auto& body = MarkerDocument::addMailCompose(mail, QStringLiteral("Hello world"));
    desktop.focus(body);
    const auto element = body.handle();

    EXPECT_EQ(read(element, ax::role).toString(), QStringLiteral("AXWebArea"));
    EXPECT_EQ(read(element, ax::description).toString(), QStringLiteral("message body"));
    EXPECT_EQ(readError(element, ax::value), AXError::attributeUnsupported);
    EXPECT_EQ(readError(element, ax::selectedTextRange), AXError::attributeUnsupported);

    auto param = [&](const char* name, const AXValue& p) {
        auto result = access.copyParameterizedAttributeValue(element, name, p);
        EXPECT_TRUE(result.ok()) << name;
        return result.value;
    };
    const auto whole = param(ax::textMarkerRangeForUIElement, element);
    EXPECT_EQ(param(ax::stringForTextMarkerRange, whole).toString(), QStringLiteral("Hello world"));

    const auto end = param(ax::textMarkerForIndex, std::int64_t(11));
    const auto start = param(ax::textMarkerForIndex, std::int64_t(6));
    const auto range = param(ax::textMarkerRangeForUnorderedTextMarkers, AXArray{end, start});
    EXPECT_EQ(param(ax::stringForTextMarkerRange, range).toString(), QStringLiteral("world"));
    EXPECT_EQ(param(ax::attributedStringForTextMarkerRange, range).get<AXAttributedString>()->string,
              QStringLiteral("world"));
    EXPECT_EQ(access.setAttributeValue(element, ax::selectedTextMarkerRange, range), AXError::success);
    const auto selected = read(element, ax::selectedTextMarkerRange);
    EXPECT_EQ(param(ax::indexForTextMarker, selected.get<AXTextMarkerRange>()->start).toInteger(), 6);
    EXPECT_EQ(access.copyParameterizedAttributeValue(element, ax::textMarkerForIndex, std::int64_t(12)).error,
              AXError::noValue);

    desktop.userType(QStringLiteral("there"));
    settle();
    EXPECT_EQ(body.text(), QStringLiteral("Hello there"));

    // The compose window carries the fields that prove it is one.
    const auto window = read(element, ax::window).toElement();
    ASSERT_TRUE(window);
    QStringList identifiers;
    const auto children = read(*window, ax::children);
    for (const auto& child : *children.get<AXArray>()) {
        const auto id = access.copyAttributeValue(*child.toElement(), ax::identifier);
        if (id.ok()) identifiers << *id.value.toString();
    }
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("Mail.toField"), QStringLiteral("Mail.subjectField")}));

    // Markers of an earlier rendering no longer resolve.
    body.rerender();
    EXPECT_EQ(access.copyParameterizedAttributeValue(body.handle(), ax::stringForTextMarkerRange, range).error,
              AXError::illegalArgument);
}

} // namespace
} // namespace vesk::platform::sim::test
