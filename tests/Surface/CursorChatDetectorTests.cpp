#include "VeskKit/Paste/CursorChatDetector.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

FocusedFieldWire field(std::optional<QString> description, std::optional<QString> title = {},
                       std::optional<QString> value = {}, QString appName = "Cursor") {
    FocusedFieldWire wire;
    wire.appLocalizedName = std::move(appName);
    wire.descriptionText = std::move(description);
    wire.title = std::move(title);
    wire.value = std::move(value);
    return wire;
}

} // namespace

TEST(CursorChatDetector, SupportedEditors) {
    EXPECT_TRUE(CursorChatDetector::isCursorBundleID(QStringLiteral("COM.todesktop.Cursor")));
    EXPECT_FALSE(CursorChatDetector::isCursorBundleID(QString()));
    EXPECT_FALSE(CursorChatDetector::isCursorBundleID(std::nullopt));
    EXPECT_TRUE(CursorChatDetector::isSupportedIDE(std::nullopt, QStringLiteral("  WindSurf \n")));
    EXPECT_TRUE(CursorChatDetector::isSupportedIDE(std::nullopt, QStringLiteral("cursor")));
    EXPECT_FALSE(CursorChatDetector::isSupportedIDE(std::nullopt, QStringLiteral("Cursor Nightly")));
    EXPECT_FALSE(CursorChatDetector::isSupportedIDE(QStringLiteral("com.exafunction.windsurf"), std::nullopt));
}

TEST(CursorChatDetector, ChatInputDecisions) {
    const std::optional<QString> cursor = QStringLiteral("com.todesktop.230313mzl4w4u92");
    const QString longLines = "line one\nline two\nline three\nline four";
    const QString code = "func f() {\n    let a = 1\n    return a\n}";
    struct Case {
        std::optional<QString> bundleID;
        std::optional<FocusedFieldWire> field;
        bool expected;
        const char* label;
    };
    const std::vector<Case> cases{
        {cursor, std::nullopt, false, "no field"},
        {cursor, field("Terminal chat"), false, "terminal first"},
        {cursor, field("ASK A QUESTION", std::nullopt, code), true, "chat phrase"},
        {cursor, field(std::nullopt, std::nullopt, code + "\n" + code), true, "no metadata"},
        {cursor, field(" \t"), true, "blank metadata"},
        {cursor, field(std::nullopt, "App.tsx"), false, "code file title"},
        {cursor, field("composer", "App.tsx"), true, "chat before code"},
        {cursor, field("prompt editor"), true, "prompt before editor"},
        {cursor, field("editor"), false, "editor without chat"},
        {cursor, field(std::nullopt, QStringLiteral(u"main.swift \u2014 project")), false, "swift em dash"},
        {cursor, field("input", std::nullopt, code), false, "indented value"},
        {cursor, field("input", std::nullopt, "one\ntwo\nthree"), true, "three short lines"},
        {cursor, field("input", std::nullopt, QString(600, 'a')), true, "600 characters"},
        {cursor, field("input", std::nullopt, QString(601, 'a')), false, "601 characters"},
        {cursor, field("input", std::nullopt, longLines), false, "four lines"},
        {std::nullopt, field("chat", std::nullopt, std::nullopt, "Windsurf"), true, "windsurf by name"},
        {QStringLiteral("com.microsoft.VSCode"), field("chat", std::nullopt, std::nullopt, "Code"), false, "other app"},
    };
    for (const auto& c : cases) EXPECT_EQ(CursorChatDetector::isCursorChatInput(c.bundleID, c.field), c.expected) << c.label;
}
