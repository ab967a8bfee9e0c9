#include "VeskKit/Settings/LanguageOptions.h"

#include <QSet>

namespace vesk {

namespace {

struct Entry {
    LanguageOption option;
    const char* raw;
    const char* label; // UTF-8
    const char* hint;
};

// One row per case, in case order; auto's row carries its own label and no hint.
constexpr Entry kEntries[] = {
    {LanguageOption::auto_, "auto", "auto-detect", ""},
    {LanguageOption::english, "english", "english", "en-IN"},
    {LanguageOption::hindi, "hindi", "हिन्दी (hindi)", "hi-IN"},
    {LanguageOption::bengali, "bengali", "বাংলা (bengali)", "bn-IN"},
    {LanguageOption::tamil, "tamil", "தமிழ் (tamil)", "ta-IN"},
    {LanguageOption::telugu, "telugu", "తెలుగు (telugu)", "te-IN"},
    {LanguageOption::marathi, "marathi", "मराठी (marathi)", "mr-IN"},
    {LanguageOption::gujarati, "gujarati", "ગુજરાતી (gujarati)", "gu-IN"},
    {LanguageOption::kannada, "kannada", "ಕನ್ನಡ (kannada)", "kn-IN"},
    {LanguageOption::malayalam, "malayalam", "മലയാളം (malayalam)", "ml-IN"},
    {LanguageOption::punjabi, "punjabi", "ਪੰਜਾਬੀ (punjabi)", "pa-IN"},
    {LanguageOption::odia, "odia", "ଓଡ଼ିଆ (odia)", "or-IN"},
    {LanguageOption::assamese, "assamese", "অসমীয়া (assamese)", "as-IN"},
    {LanguageOption::urdu, "urdu", "اردو (urdu)", "ur-IN"},
    {LanguageOption::sanskrit, "sanskrit", "संस्कृतम् (sanskrit)", "sa-IN"},
    {LanguageOption::konkani, "konkani", "कोंकणी (konkani)", "kok-IN"},
    {LanguageOption::maithili, "maithili", "मैथिली (maithili)", "mai-IN"},
    // The leading blank is part of the label as the catalogue has always had it.
    {LanguageOption::manipuri, "manipuri", " মেইতেই (manipuri)", "mni-IN"},
    {LanguageOption::nepali, "nepali", "नेपाली (nepali)", "ne-IN"},
    {LanguageOption::bodo, "bodo", "बड़ो (bodo)", "brx-IN"},
    {LanguageOption::dogri, "dogri", "डोगरी (dogri)", "doi-IN"},
    {LanguageOption::kashmiri, "kashmiri", "کٲشُر (kashmiri)", "ks-IN"},
    {LanguageOption::santali, "santali", "ᱥᱟᱱᱛᱟᱲᱤ (santali)", "sat-IN"},
    {LanguageOption::sindhi, "sindhi", "سنڌي (sindhi)", "sd-IN"},
};

const Entry& entry(LanguageOption option) {
    return kEntries[static_cast<int>(option)];
}

const QSet<QString>& recognitionHints() {
    static const QSet<QString> hints{
        QStringLiteral("en-IN"), QStringLiteral("hi-IN"), QStringLiteral("ta-IN"), QStringLiteral("te-IN"),
        QStringLiteral("bn-IN"), QStringLiteral("kn-IN"), QStringLiteral("mr-IN"), QStringLiteral("gu-IN"),
        QStringLiteral("ml-IN"), QStringLiteral("pa-IN"), QStringLiteral("or-IN"),
    };
    return hints;
}

// The language subtag: the first non-empty piece at '-', or the whole text
// when there is none.
QString primarySubtag(const QString& normalized) {
    const QStringList pieces = normalized.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? normalized : pieces.first();
}

} // namespace

QString rawValue(LanguageOption option) {
    return QString::fromLatin1(entry(option).raw);
}

template <>
std::optional<LanguageOption> fromRaw<LanguageOption>(QStringView raw) {
    for (const auto& e : kEntries) {
        if (raw == QLatin1String(e.raw)) return e.option;
    }
    return std::nullopt;
}

namespace languageOption {

const std::array<LanguageOption, 24>& allCases() {
    static const std::array<LanguageOption, 24> cases = [] {
        std::array<LanguageOption, 24> result{};
        for (std::size_t i = 0; i < result.size(); ++i) result[i] = kEntries[i].option;
        return result;
    }();
    return cases;
}

QString label(LanguageOption option) {
    return QString::fromUtf8(entry(option).label);
}

QString hint(LanguageOption option) {
    return QString::fromLatin1(entry(option).hint);
}

bool isRecognitionSupported(LanguageOption option) {
    return option == LanguageOption::auto_ || recognitionHints().contains(hint(option));
}

const std::vector<LanguageOption>& recognitionLanguages() {
    static const std::vector<LanguageOption> languages = [] {
        std::vector<LanguageOption> result;
        for (const auto option : allCases()) {
            if (option != LanguageOption::auto_ && isRecognitionSupported(option)) result.push_back(option);
        }
        return result;
    }();
    return languages;
}

LanguageOption fromHint(QStringView hintText) {
    const QString normalized = hintText.toString().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString primary = primarySubtag(normalized);
    for (const auto& e : kEntries) {
        if (e.option == LanguageOption::auto_) continue;
        const QString entryHint = QString::fromLatin1(e.hint).toLower();
        if (entryHint == normalized || primarySubtag(entryHint) == primary) return e.option;
    }
    return LanguageOption::auto_;
}

} // namespace languageOption

} // namespace vesk
