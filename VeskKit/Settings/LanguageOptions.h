#pragma once

#include "VeskKit/Core/RawValue.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

namespace vesk {

// The dictation languages a user can choose: automatic detection, English and
// the languages of India. What is persisted and sent with each take is the
// option's hint (a BCP 47 tag), not its raw value.
enum class LanguageOption {
    auto_,
    english,
    hindi,
    bengali,
    tamil,
    telugu,
    marathi,
    gujarati,
    kannada,
    malayalam,
    punjabi,
    odia,
    assamese,
    urdu,
    sanskrit,
    konkani,
    maithili,
    manipuri,
    nepali,
    bodo,
    dogri,
    kashmiri,
    santali,
    sindhi,
};

QString rawValue(LanguageOption option);
template <>
std::optional<LanguageOption> fromRaw<LanguageOption>(QStringView raw);

namespace languageOption {

// Every case, in declaration order.
const std::array<LanguageOption, 24>& allCases();

// The raw value; the option's identity.
inline QString id(LanguageOption option) { return rawValue(option); }
// "auto-detect" for auto; otherwise the native name with the English one.
QString label(LanguageOption option);
// The BCP 47 hint; empty for auto.
QString hint(LanguageOption option);
// Whether speech recognition understands the language; auto always does.
bool isRecognitionSupported(LanguageOption option);
// The recognisable languages in catalogue order (auto is not among them).
const std::vector<LanguageOption>& recognitionLanguages();

// Maps any hint text to an option: matched on the whole lower-cased hint or
// on its primary subtag ("en-US" and "en" give english, "hi_IN" gives
// hindi); anything unknown gives auto. Never fails.
LanguageOption fromHint(QStringView hint);

} // namespace languageOption

} // namespace vesk
