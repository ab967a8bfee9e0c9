#include "Platform/Input.h"

namespace vesk::platform {

namespace {

using Keys = std::map<std::uint16_t, KeyboardLayout::Key>;

// Keys that type the same control characters in every layout here.
void addControlKeys(Keys& keys) {
    keys[36] = {QStringLiteral("\r"), QStringLiteral("\r")};
    keys[48] = {QStringLiteral("\t"), QStringLiteral("\t")};
    keys[49] = {QStringLiteral(" "), QStringLiteral(" ")};
    keys[51] = {QString(QChar(0x08)), QString(QChar(0x08))};
    keys[53] = {QString(QChar(0x1B)), QString(QChar(0x1B))};
    keys[76] = {QString(QChar(0x03)), QString(QChar(0x03))};
    keys[117] = {QString(QChar(0x7F)), QString(QChar(0x7F))};
    keys[123] = {QString(QChar(0x1C)), QString(QChar(0x1C))};
    keys[124] = {QString(QChar(0x1D)), QString(QChar(0x1D))};
    keys[125] = {QString(QChar(0x1F)), QString(QChar(0x1F))};
    keys[126] = {QString(QChar(0x1E)), QString(QChar(0x1E))};
}

// `pairs` lists key code, unshifted and shifted characters.
Keys makeKeys(std::initializer_list<std::tuple<std::uint16_t, const char*, const char*>> pairs) {
    Keys keys;
    for (const auto& [code, base, shifted] : pairs) {
        keys[code] = {QString::fromUtf8(base), QString::fromUtf8(shifted)};
    }
    addControlKeys(keys);
    return keys;
}

Keys usKeys() {
    return makeKeys({{0, "a", "A"},   {1, "s", "S"},   {2, "d", "D"},   {3, "f", "F"},   {4, "h", "H"},
                     {5, "g", "G"},   {6, "z", "Z"},   {7, "x", "X"},   {8, "c", "C"},   {9, "v", "V"},
                     {11, "b", "B"},  {12, "q", "Q"},  {13, "w", "W"},  {14, "e", "E"},  {15, "r", "R"},
                     {16, "y", "Y"},  {17, "t", "T"},  {18, "1", "!"},  {19, "2", "@"},  {20, "3", "#"},
                     {21, "4", "$"},  {22, "6", "^"},  {23, "5", "%"},  {24, "=", "+"},  {25, "9", "("},
                     {26, "7", "&"},  {27, "-", "_"},  {28, "8", "*"},  {29, "0", ")"},  {30, "]", "}"},
                     {31, "o", "O"},  {32, "u", "U"},  {33, "[", "{"},  {34, "i", "I"},  {35, "p", "P"},
                     {37, "l", "L"},  {38, "j", "J"},  {39, "'", "\""}, {40, "k", "K"},  {41, ";", ":"},
                     {42, "\\", "|"}, {43, ",", "<"},  {44, "/", "?"},  {45, "n", "N"},  {46, "m", "M"},
                     {47, ".", ">"},  {50, "`", "~"}});
}

Keys dvorakKeys() {
    return makeKeys({{0, "a", "A"},   {1, "o", "O"},   {2, "e", "E"},   {3, "u", "U"},   {4, "d", "D"},
                     {5, "i", "I"},   {6, ";", ":"},   {7, "q", "Q"},   {8, "j", "J"},   {9, "k", "K"},
                     {11, "x", "X"},  {12, "'", "\""}, {13, ",", "<"},  {14, ".", ">"},  {15, "p", "P"},
                     {16, "f", "F"},  {17, "y", "Y"},  {18, "1", "!"},  {19, "2", "@"},  {20, "3", "#"},
                     {21, "4", "$"},  {22, "6", "^"},  {23, "5", "%"},  {24, "]", "}"},  {25, "9", "("},
                     {26, "7", "&"},  {27, "[", "{"},  {28, "8", "*"},  {29, "0", ")"},  {30, "=", "+"},
                     {31, "r", "R"},  {32, "g", "G"},  {33, "/", "?"},  {34, "c", "C"},  {35, "l", "L"},
                     {37, "n", "N"},  {38, "h", "H"},  {39, "-", "_"},  {40, "t", "T"},  {41, "s", "S"},
                     {42, "\\", "|"}, {43, "w", "W"},  {44, "z", "Z"},  {45, "b", "B"},  {46, "m", "M"},
                     {47, "v", "V"},  {50, "`", "~"}});
}

Keys azertyKeys() {
    return makeKeys({{0, "q", "Q"},  {1, "s", "S"},  {2, "d", "D"},  {3, "f", "F"},  {4, "h", "H"},
                     {5, "g", "G"},  {6, "w", "W"},  {7, "x", "X"},  {8, "c", "C"},  {9, "v", "V"},
                     {11, "b", "B"}, {12, "a", "A"}, {13, "z", "Z"}, {14, "e", "E"}, {15, "r", "R"},
                     {16, "y", "Y"}, {17, "t", "T"}, {18, "&", "1"}, {19, "é", "2"}, {20, "\"", "3"},
                     {21, "'", "4"}, {22, "§", "6"}, {23, "(", "5"}, {24, "-", "_"}, {25, "ç", "9"},
                     {26, "è", "7"}, {27, ")", "°"}, {28, "!", "8"}, {29, "à", "0"}, {30, "$", "*"},
                     {31, "o", "O"}, {32, "u", "U"}, {33, "^", "¨"}, {34, "i", "I"}, {35, "p", "P"},
                     {37, "l", "L"}, {38, "j", "J"}, {39, "ù", "%"}, {40, "k", "K"}, {41, "m", "M"},
                     {42, "`", "£"}, {43, ";", "."}, {44, "=", "+"}, {45, "n", "N"}, {46, ",", "?"},
                     {47, ":", "/"}, {50, "<", ">"}});
}

} // namespace

std::uint64_t intrinsicKeyFlags(std::uint16_t code) {
    switch (code) {
    case keyCode::leftArrow:
    case keyCode::rightArrow:
    case keyCode::downArrow:
    case keyCode::upArrow:
        return eventFlags::numericPad | eventFlags::function;
    case keyCode::f1:
    case keyCode::f2:
    case keyCode::f3:
    case keyCode::f4:
    case keyCode::f5:
    case keyCode::f6:
    case keyCode::f7:
    case keyCode::f8:
    case keyCode::f9:
    case keyCode::f10:
    case keyCode::f11:
    case keyCode::f12:
    case keyCode::home:
    case keyCode::end:
    case keyCode::pageUp:
    case keyCode::pageDown:
    case keyCode::deleteForward:
        return eventFlags::function;
    default:
        return 0;
    }
}

std::uint64_t modifierFlagOfKey(std::uint16_t code) {
    switch (code) {
    case keyCode::command:
    case keyCode::rightCommand:
        return eventFlags::command;
    case keyCode::shift:
    case keyCode::rightShift:
        return eventFlags::shift;
    case keyCode::option:
    case keyCode::rightOption:
        return eventFlags::option;
    case keyCode::control:
    case keyCode::rightControl:
        return eventFlags::control;
    case keyCode::capsLock:
        return eventFlags::capsLock;
    case keyCode::function:
        return eventFlags::function;
    default:
        return 0;
    }
}

KeyboardLayout::KeyboardLayout(QString id, QString name, std::map<std::uint16_t, Key> keys,
                               std::map<std::uint16_t, Key> commandKeys)
    : m_id(std::move(id)), m_name(std::move(name)), m_keys(std::move(keys)), m_commandKeys(std::move(commandKeys)) {}

QString KeyboardLayout::translate(std::uint16_t keyCode, std::uint64_t flags) const {
    const auto& layer = (flags & eventFlags::command) && !m_commandKeys.empty() ? m_commandKeys : m_keys;
    const auto it = layer.find(keyCode);
    if (it == layer.end()) return {};
    if (flags & eventFlags::shift) return it->second.shifted;
    if ((flags & eventFlags::capsLock) && it->second.base.size() == 1 && it->second.base.at(0).isLetter()) {
        return it->second.shifted;
    }
    return it->second.base;
}

std::optional<std::uint16_t> KeyboardLayout::keyCodeFor(const QString& character, std::uint64_t flags) const {
    const auto wanted = character.toLower();
    for (std::uint16_t code = 0; code < 128; ++code) {
        const auto typed = translate(code, flags);
        if (!typed.isEmpty() && typed.toLower() == wanted) return code;
    }
    return std::nullopt;
}

KeyboardLayout KeyboardLayout::usQwerty() {
    return KeyboardLayout(QStringLiteral("com.apple.keylayout.US"), QStringLiteral("U.S."), usKeys());
}

KeyboardLayout KeyboardLayout::dvorak() {
    return KeyboardLayout(QStringLiteral("com.apple.keylayout.Dvorak"), QStringLiteral("Dvorak"), dvorakKeys());
}

KeyboardLayout KeyboardLayout::dvorakQwertyCommand() {
    return KeyboardLayout(QStringLiteral("com.apple.keylayout.DVORAK-QWERTYCMD"), QStringLiteral("Dvorak - QWERTY ⌘"),
                          dvorakKeys(), usKeys());
}

KeyboardLayout KeyboardLayout::frenchAzerty() {
    return KeyboardLayout(QStringLiteral("com.apple.keylayout.French"), QStringLiteral("French"), azertyKeys());
}

} // namespace vesk::platform
