#include "VeskKit/Models/CaptureTextState.h"

namespace vesk {

QString CaptureTextState::label() const {
    switch (kind.kind) {
    case Kind::Case::transcribed: return QStringLiteral("transcribed text");
    case Kind::Case::processed: return QStringLiteral("processed text");
    case Kind::Case::edited: break;
    }
    const QString n = QString::number(kind.edit);
    switch (source.value_or(EditorSource::manual)) {
    case EditorSource::voice: return QStringLiteral("voice edit ") + n;
    case EditorSource::restore: return QStringLiteral("restored ") + n;
    case EditorSource::manual: break;
    }
    return QStringLiteral("manual edit ") + n;
}

std::vector<CaptureTextState> CaptureTextStates::states(const QString& rawText, const QString& formattedText,
                                                        const std::vector<RevisionInput>& revisions) {
    std::vector<CaptureTextState> out;
    out.push_back({CaptureTextState::Kind::transcribed(), rawText, 0, std::nullopt, std::nullopt});
    // The processed version is the text as it stood before the first edit.
    const QString processed = revisions.empty() ? formattedText : revisions.front().previousText;
    out.push_back({CaptureTextState::Kind::processed(), processed, 1, std::nullopt, std::nullopt});
    for (size_t k = 0; k < revisions.size(); ++k) {
        const auto& r = revisions[k];
        out.push_back({CaptureTextState::Kind::edited(int(k) + 1), r.newText, int(k) + 2, r.source, r.createdAt});
    }
    return out;
}

} // namespace vesk
