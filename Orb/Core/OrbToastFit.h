#pragma once

#include "Orb/Core/OrbWords.h"
#include "Orb/Models/FlowModels.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace vesk::app {

// Breaks one short message into lines against a maximum width, measured on
// the fonts the views draw (OrbFonts). Main thread only.
struct OrbMessageFit {
    struct Fit {
        QString text; // the input, or its sentences one per line
        double width = 0; // the text column: measured or searched width rounded up, plus 2
        int lines = 1;
        bool operator==(const Fit&) const = default;
    };

    static constexpr int memoLimit = 128;

    static Fit measure(const QString& text, double size, double kern, double maxWidth, const QString& fontName);
    // Through the process-wide memo (the kern is not part of its key); the
    // memo is emptied whole when it passes its limit.
    static Fit fit(const QString& text, double size, double kern, double maxWidth, const QString& fontName);
    static int memoSize();
};

// Sizes of the third-generation box's plain toasts and note pills, shared by
// the views, the engine's step and the frame's hit test.
struct OrbToastFit {
    static constexpr double widthBudget = 360;
    static constexpr double linePitch = 17;
    static constexpr double closeRoom = 30;
    static constexpr int sizeMemoLimit = 64;
    static const QString wordsFont;  // "Matter-Regular"
    static const QString buttonFont; // "Matter-Medium"

    // One-line width, rounded up; an unknown font name measures in the
    // system font.
    static double width(const QString& text, const QString& fontName, double size);
    static OrbMessageFit::Fit plain(const QString& text);
    static OrbMessageFit::Fit note(const QString& text, std::optional<OrbNoteAction> action);
    // `ends` gives, per line count, the width of everything but the words.
    static OrbMessageFit::Fit words(const QString& text, const std::function<double(int)>& ends);
    static double buttonRoom(std::optional<OrbNoteAction> action);

    // `action`: absent = a plain toast; present but empty = a note pill
    // without a button; present with a value = a note pill with its button.
    static QSizeF measuredSize(const HintContent& hint, const std::optional<std::optional<OrbNoteAction>>& action,
                               const QString& hotkey);
    static QSizeF size(const HintContent& hint, const std::optional<std::optional<OrbNoteAction>>& action,
                       const QString& hotkey);
    static int sizeMemoSize();
};

} // namespace vesk::app
