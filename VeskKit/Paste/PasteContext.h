#pragma once

#include "VeskKit/ScreenContext/FocusedFieldWire.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk {

// What travels with a dictated text from the end of its take to its paste:
// the focused field as the screen context saw it, the file names visible on
// screen and the text the final asks to replace just before the caret.
struct PasteContext {
    std::optional<FocusedFieldWire> focusedField{};
    QStringList knownFileNames{};
    std::optional<QString> insertionReplaceBefore{};

    static const PasteContext& empty() {
        static const PasteContext value;
        return value;
    }

    bool operator==(const PasteContext&) const = default;
};

} // namespace vesk
