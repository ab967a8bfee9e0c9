#include "Orb/Core/TranscriptModel.h"

#include "Orb/Core/DemoScript.h"
#include "Orb/Core/FlowStore.h"
#include "VeskKit/Core/Json.h"

#include <algorithm>

namespace vesk::app {

namespace {

using Kind = TxLineRole::Kind;

const char* roleName(Kind kind) {
    switch (kind) {
    case Kind::tokens: return "tokens";
    case Kind::waiting: return "waiting";
    case Kind::speaking: return "speaking";
    case Kind::final_: return "final";
    case Kind::dim: return "dim";
    case Kind::plain: return "plain";
    }
    return "plain";
}

nlohmann::json archived(const TxLine& line) {
    nlohmann::json out = nlohmann::json::object();
    out["role"] = roleName(line.role.kind);
    if (line.role.kind == Kind::tokens) {
        out["text"] = "";
        nlohmann::json tokens = nlohmann::json::array();
        for (const auto& token : line.role.tokens) tokens.push_back(nlohmann::json::array({rawValue(token.kind), token.text}));
        out["tokens"] = tokens;
    } else {
        out["text"] = line.text;
    }
    return out;
}

// The stored form of one line. Tokens, when present, must be lists of
// strings; a pair is one token, any other length is dropped when read.
struct ArchivedLine {
    QString role;
    QString text;
    std::vector<QStringList> tokens;
};

std::optional<std::vector<ArchivedLine>> decodeArchived(const QString& payload) {
    nlohmann::json list;
    try {
        list = decodeJson(payload.toUtf8());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!list.is_array()) return std::nullopt;
    std::vector<ArchivedLine> out;
    for (const auto& element : list) {
        if (!element.is_object()) return std::nullopt;
        auto role = element.find("role");
        auto text = element.find("text");
        if (role == element.end() || text == element.end() || !role->is_string() || !text->is_string())
            return std::nullopt;
        ArchivedLine line{role->get<QString>(), text->get<QString>(), {}};
        if (auto tokens = element.find("tokens"); tokens != element.end() && !tokens->is_null()) {
            if (!tokens->is_array()) return std::nullopt;
            for (const auto& token : *tokens) {
                if (!token.is_array()) return std::nullopt;
                QStringList strings;
                for (const auto& part : token) {
                    if (!part.is_string()) return std::nullopt;
                    strings << part.get<QString>();
                }
                line.tokens.push_back(strings);
            }
        }
        out.push_back(std::move(line));
    }
    return out;
}

TxLine unarchived(const ArchivedLine& archived) {
    if (archived.role == QLatin1String("tokens")) {
        TxTokenRow row;
        for (const auto& token : archived.tokens) {
            if (token.size() != 2) continue;
            if (auto kind = fromRaw<TxTokenKind>(token[0])) row.emplace_back(*kind, token[1]);
        }
        return {TxLineRole::tokenRow(std::move(row)), QString(), std::nullopt};
    }
    Kind kind = Kind::plain;
    if (archived.role == QLatin1String("waiting")) kind = Kind::waiting;
    else if (archived.role == QLatin1String("speaking")) kind = Kind::speaking;
    else if (archived.role == QLatin1String("final")) kind = Kind::final_;
    else if (archived.role == QLatin1String("dim")) kind = Kind::dim;
    return {TxLineRole::of(kind), archived.text, std::nullopt};
}

QString rowText(const TxTokenRow& row, TxTokenKind skipped) {
    QString out;
    for (const auto& token : row) {
        if (token.kind != skipped) out += token.text;
    }
    return out;
}

std::vector<TxLine> plainLines(const QStringList& texts) {
    std::vector<TxLine> out;
    out.reserve(static_cast<std::size_t>(texts.size()));
    for (const auto& text : texts) out.push_back(TxLine::plain(text));
    return out;
}

TxSnapshot doneSnapshotOf(const QString& trimmed) {
    return {rawValue(TxStage::done), TranscriptModel::encodeLines({TxLine::plain(trimmed)})};
}

} // namespace

TranscriptModel::TranscriptModel() : source(DemoScript::takeSource()) {}

QString TranscriptModel::encodeLines(const std::vector<TxLine>& lines) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& line : lines) list.push_back(archived(line));
    try {
        return QString::fromUtf8(encodeJson(list));
    } catch (const JsonEncodingError&) {
        return QStringLiteral("[]");
    }
}

std::optional<std::vector<TxLine>> TranscriptModel::decodeLines(const QString& payload) {
    const auto archived = decodeArchived(payload);
    if (!archived) return std::nullopt;
    std::vector<TxLine> out;
    out.reserve(archived->size());
    for (const auto& line : *archived) out.push_back(unarchived(line));
    return out;
}

std::optional<QString> TranscriptModel::payloadPlainText(const QString& payload) {
    const auto archived = decodeArchived(payload);
    if (!archived) return std::nullopt;
    QStringList pieces;
    for (const auto& line : *archived) {
        if (line.role != QLatin1String("tokens")) {
            pieces << line.text;
            continue;
        }
        // Any kind but a deletion counts here, even one the box cannot draw.
        QString joined;
        for (const auto& token : line.tokens) {
            if (token.size() == 2 && token[0] != QLatin1String("del")) joined += token[1];
        }
        pieces << joined;
    }
    const QString text = pieces.join(QLatin1Char('\n')).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString TranscriptModel::plainTextOf(const TxLine& line) {
    return line.role.kind == Kind::tokens ? rowText(line.role.tokens, TxTokenKind::del) : line.text;
}

TxSnapshot TranscriptModel::snapshot() const { return {rawValue(stage), encodeLines(lines)}; }

void TranscriptModel::restore(const TxSnapshot& snapshot) {
    stage = fromRaw<TxStage>(snapshot.stage).value_or(TxStage::idle);
    lines = decodeLines(snapshot.payload).value_or(std::vector<TxLine>{});
    dotsStartedAt.reset();
    morph.reset();
}

void TranscriptModel::showFrame(int k) {
    morph.reset();
    stage = TxStage::done;
    lines.clear();
    if (k == 0) {
        if (source.diff) {
            for (const auto& row : *source.diff) lines.push_back(TxLine::plain(rowText(row, TxTokenKind::ins)));
        } else {
            lines = plainLines(source.raw);
        }
    } else if (k == 1) {
        if (source.diff) {
            for (const auto& row : *source.diff) lines.push_back({TxLineRole::tokenRow(row), QString(), std::nullopt});
        } else {
            lines = plainLines(source.final_);
        }
    } else if (k == 3 && refineLines) {
        lines = plainLines(*refineLines);
    } else if (!source.final_.isEmpty()) {
        lines = plainLines(source.final_);
    } else if (source.diff) {
        for (const auto& row : *source.diff) lines.push_back(TxLine::plain(rowText(row, TxTokenKind::del)));
    }
}

void TranscriptModel::stepShow(int k) {
    if (baseFrames) {
        const int count = static_cast<int>(baseFrames->size());
        const int index = std::max(std::min(k, count - 1), 0);
        frame = index;
        morph.reset();
        restore((*baseFrames)[static_cast<std::size_t>(index)]);
        return;
    }
    frame = std::clamp(k, 0, maxFrame());
    showFrame(frame);
}

void TranscriptModel::settleDoneFrame() {
    step = static_cast<int>(source.raw.size());
    showFrame(2);
    frame = 2;
}

void TranscriptModel::applyFreshResult(const QStringList& texts) {
    source = {texts, texts, std::nullopt};
    refineLines.reset();
    baseFrames.reset();
    basePending.reset();
    prev.reset();
    stage = TxStage::done;
    morph.reset();
    lines = plainLines(texts);
    step = static_cast<int>(texts.size());
    frame = 0;
}

void TranscriptModel::captureBasePending() {
    const bool finished = stage == TxStage::typed || stage == TxStage::pasted || stage == TxStage::done;
    if (!baseFrames && (browsing || finished)) {
        basePending = snapshot();
    } else {
        basePending.reset();
    }
}

void TranscriptModel::applyEditResult(const QStringList& texts) {
    refineLines = texts;
    stage = TxStage::done;
    morph.reset();
    lines = plainLines(texts);
    if (basePending) {
        baseFrames = std::vector<TxSnapshot>{*basePending, snapshot()};
        basePending.reset();
        frame = 1;
    } else if (baseFrames) {
        baseFrames->push_back(snapshot());
        frame = static_cast<int>(baseFrames->size()) - 1;
    } else {
        step = static_cast<int>(source.raw.size());
        frame = 3;
    }
}

void TranscriptModel::snapshotPrev() { prev = snapshot(); }

bool TranscriptModel::restorePrev() {
    if (!prev) return false;
    restore(TxSnapshot(*prev));
    return true;
}

void TranscriptModel::startMorph(double at, const std::vector<TxTokenRow>& rows) { morph = DiffMorph{at, rows}; }

void TranscriptModel::tickMorph(double now) {
    if (morph && now - morph->startedAt >= morphMs) morph.reset();
}

QString TranscriptModel::plainText() const {
    QStringList pieces;
    for (const auto& line : lines) pieces << plainTextOf(line);
    return pieces.join(QLatin1Char('\n'));
}

QString TranscriptModel::finalText() const {
    if (stage == TxStage::typed || stage == TxStage::pasted || browsing || baseFrames) return plainText();
    if (frame == 3 && refineLines) return refineLines->join(QLatin1Char('\n'));
    return source.final_.join(QLatin1Char('\n'));
}

std::vector<TxLine> TranscriptModel::currentPlainFinal() const {
    const bool readsSource = stage != TxStage::typed && stage != TxStage::pasted && !browsing && !baseFrames &&
                             !basePending;
    std::vector<TxLine> out;
    if (readsSource) {
        if (source.diff) {
            for (const auto& row : *source.diff) out.push_back(TxLine::plain(rowText(row, TxTokenKind::del)));
            return out;
        }
        return plainLines(source.final_);
    }
    for (const auto& line : lines) out.push_back(TxLine::plain(plainTextOf(line)));
    return out;
}

QString TranscriptModel::editorSeed() const { return stage == TxStage::idle ? QString() : plainText(); }

bool TranscriptModel::editableContent() const {
    switch (stage) {
    case TxStage::idle:
    case TxStage::typed:
    case TxStage::pasted:
        return true;
    case TxStage::listen:
    case TxStage::wave:
    case TxStage::editPlain:
    case TxStage::editWave:
        return false;
    case TxStage::done:
        break;
    }
    if (morph) return false;
    for (const auto& line : lines) {
        if (line.role.kind != Kind::tokens) continue;
        for (const auto& token : line.role.tokens) {
            if (token.kind == TxTokenKind::del || token.kind == TxTokenKind::ins) return false;
        }
    }
    return true;
}

void TranscriptModel::presentHeyVeskMessage(const QString& text) {
    stage = TxStage::done;
    morph.reset();
    refineLines.reset();
    basePending.reset();
    lines = {TxLine::plain(text)};
    step = static_cast<int>(source.raw.size());
    frame = baseFrames ? std::max(static_cast<int>(baseFrames->size()) - 1, 0) : 2;
}

void TranscriptModel::restoreManualCopyFinal(const QString& text) {
    source.final_ = text.split(QLatin1Char('\n'));
    stage = TxStage::done;
    morph.reset();
    lines = plainLines(source.final_);
    step = static_cast<int>(source.raw.size());
    frame = 2;
}

void TranscriptModel::recordHistory(const QString& text, FlowStore& store) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    const TxSnapshot entry = doneSnapshotOf(trimmed);
    if (!history.empty() && history.back().payload == entry.payload) return;
    history.push_back(entry);
    if (history.size() > historyLimit)
        history.erase(history.begin(), history.end() - historyLimit);
    store.savePlayback(history);
}

void TranscriptModel::snapHistory(FlowStore& store) {
    if (browsing) return;
    if (stage != TxStage::done && stage != TxStage::typed && stage != TxStage::pasted) return;
    if (baseFrames && !baseFrames->empty()) {
        if (auto edited = payloadPlainText(baseFrames->back().payload)) {
            recordHistory(*edited, store);
            return;
        }
    }
    recordHistory(plainText(), store);
}

std::optional<QString> TranscriptModel::latestHistoryText() const {
    if (history.empty()) return std::nullopt;
    return payloadPlainText(history.back().payload);
}

void TranscriptModel::recallLast() {
    if (history.empty()) return;
    recallFrames = {history.back()};
    historyAt = 0;
    browsing = true;
    baseFrames.reset();
    basePending.reset();
    restore(recallFrames[0]);
}

void TranscriptModel::loadSession(const QStringList& texts) {
    std::vector<TxSnapshot> frames;
    for (const auto& text : texts) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) frames.push_back(doneSnapshotOf(trimmed));
    }
    if (frames.empty()) return;
    recallFrames = std::move(frames);
    historyAt = static_cast<int>(recallFrames.size()) - 1;
    browsing = true;
    baseFrames.reset();
    basePending.reset();
    restore(recallFrames.back());
}

void TranscriptModel::historyStep(int delta) {
    if (recallFrames.empty()) return;
    int target = std::min(historyAt + delta, static_cast<int>(recallFrames.size()) - 1);
    if (target < 0) {
        if (historyAt == 0) return;
        target = 0;
    }
    if (target == historyAt) return;
    historyAt = target;
    browsing = true;
    baseFrames.reset();
    basePending.reset();
    restore(recallFrames[static_cast<std::size_t>(target)]);
}

} // namespace vesk::app
