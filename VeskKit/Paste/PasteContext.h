#pragma once

#include "VeskKit/ScreenContext/FocusedFieldWire.h"
#include "VeskKit/ScreenContext/ScreenContextSnapshot.h"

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

    // The take's merged screen context gives the focused field and the file
    // names among its terms; the final gives the text to replace.
    static PasteContext from(const MergedScreenContext& screenContext,
                             std::optional<QString> insertionReplaceBefore) {
        PasteContext context;
        context.focusedField = screenContext.focusedField;
        for (const ScreenTerm& term : screenContext.terms)
            if (term.category == ScreenTerm::Category::fileName) context.knownFileNames.push_back(term.term);
        context.insertionReplaceBefore = std::move(insertionReplaceBefore);
        return context;
    }

    bool operator==(const PasteContext&) const = default;
};

} // namespace vesk
