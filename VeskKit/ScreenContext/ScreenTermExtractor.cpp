#include "VeskKit/ScreenContext/ScreenTermExtractor.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace vesk {

namespace {

QRegularExpression pattern(const char* text) {
    return QRegularExpression(QString::fromUtf8(text), QRegularExpression::UseUnicodePropertiesOption);
}

struct Tables {
    QRegularExpression link = pattern(R"(https?://[^\s<>"\])]+)");
    QRegularExpression fileName = pattern(R"((?:^|[\s/\\"'(])([A-Za-z0-9_\-]+\.([a-zA-Z]{1,12}))(?:[\s"'),;:\]]|$))");
    QRegularExpression path = pattern(R"((?:^|[\s"'(])([A-Za-z0-9_./-]+/([A-Za-z0-9_\-]+\.([a-zA-Z]{1,12}))))");
    QRegularExpression camelCase = pattern(R"(\b([A-Z]?[a-z]+(?:[A-Z][a-z0-9]*)+|[A-Z]{2,}[a-z][A-Za-z0-9]*)\b)");
    QRegularExpression snakeCase = pattern(R"(\b([a-z][a-z0-9]*(?:_[a-z0-9]+)+)\b)");
    QRegularExpression acronym = pattern(R"(\b([A-Z][A-Z0-9]{1,15})\b)");
    QRegularExpression properNoun = pattern(R"((?<![.\w])([A-Z][a-z]{1,20}(?:\s+[A-Z][a-z]{1,20})+)(?![.\w]))");
    QRegularExpression singleProperNoun = pattern(R"(\b([A-Z][a-z]{2,20})\b)");

    QSet<QString> knownExtensions{
        "swift", "rs", "ts", "tsx", "js", "jsx", "py", "rb", "go", "java", "kt", "kts", "c", "cpp", "h",
        "hpp", "cs", "m", "mm", "json", "yaml", "yml", "toml", "xml", "plist", "csv", "md", "txt", "rst",
        "log", "conf", "cfg", "ini", "env", "html", "css", "scss", "less", "svg", "png", "jpg", "jpeg", "gif",
        "sh", "bash", "zsh", "fish", "ps1", "sql", "graphql", "proto", "prisma", "lock", "gitignore",
        "dockerignore", "editorconfig", "plan", "gradle"};
    QSet<QString> commonCamelCaseWords{"iPhone", "iPad", "iCloud", "iMac", "iTunes", "JavaScript",
                                       "TypeScript", "macOS", "iOS", "tvOS", "watchOS"};
    QSet<QString> commonSnakeCaseWords{"user_id", "created_at", "updated_at", "deleted_at"};
    QSet<QString> commonAcronyms{
        "OK", "AM", "PM", "US", "UK", "EU", "UN", "ID", "IT", "TV", "PC", "CD", "DVD", "USB", "PDF", "URL",
        "HTTP", "HTTPS", "RAM", "ROM", "CPU", "GPU", "SSD", "HDD", "LAN", "WAN", "WiFi", "HTML", "CSS", "XML",
        "JSON", "YAML", "SQL", "API", "SDK", "TODO", "FIXME", "NOTE", "HACK", "MARK", "README", "GET", "POST",
        "PUT", "DELETE", "PATCH"};
    QSet<QString> nameRoles{"AXStaticText", "AXTextField", "AXTextArea", "AXHeading", "AXLink", "AXCell"};
    QSet<QString> messagingAppBundles{"net.whatsapp.WhatsApp", "com.tinyspeck.slackmacgap", "com.facebook.Messenger",
                                      "com.apple.MobileSMS",   "com.hnc.Discord",           "ru.keepcoder.Telegram",
                                      "com.microsoft.teams2",  "com.google.Chat"};
    QSet<QString> commonEnglishWords{
    "a", "able", "about", "above", "act", "action", "active", "add", "after", "against", "age", "ago", "air",
    "alert", "align", "all", "allow", "along", "already", "also", "always", "an", "and", "another", "any",
    "app", "appearance", "apply", "april", "area", "arm", "around", "arrange", "art", "as", "ask", "at",
    "august", "auto", "automatic", "away", "baby", "back", "bad", "bag", "ball", "band", "bank", "bar",
    "base", "bath", "battery", "be", "bear", "beat", "because", "become", "bed", "before", "begin", "being",
    "best", "between", "big", "bill", "bit", "black", "block", "blood", "blue", "board", "boat", "body",
    "bold", "bone", "book", "bookmark", "born", "both", "bottom", "box", "boy", "brain", "break", "bring",
    "broad", "brown", "browse", "build", "building", "burn", "bus", "but", "button", "buy", "by", "call",
    "calm", "came", "camp", "can", "cancel", "cancelled", "cap", "car", "card", "care", "carry", "case",
    "catch", "cause", "cell", "cent", "center", "chair", "chance", "change", "check", "chief", "child",
    "choose", "church", "city", "claim", "class", "clean", "clear", "click", "climb", "close", "club",
    "code", "cold", "collapse", "color", "column", "come", "command", "common", "company", "compiling",
    "complete", "completed", "compose", "concern", "condition", "connect", "connecting", "consider",
    "contact", "contain", "content", "continue", "control", "cook", "cool", "copy", "corner", "cost",
    "could", "count", "country", "couple", "course", "court", "cover", "create", "cross", "cry", "current",
    "custom", "customize", "cut", "dad", "dark", "dashboard", "data", "date", "daughter", "day", "dead",
    "deal", "dear", "death", "debug", "december", "deep", "default", "delete", "description", "design",
    "desktop", "detail", "develop", "developer", "device", "die", "different", "direct", "disable",
    "discover", "discuss", "display", "do", "dock", "doctor", "document", "does", "dog", "done", "door",
    "double", "down", "download", "downloading", "drag", "draw", "dream", "dress", "drink", "drive", "drop",
    "dry", "duplicate", "during", "each", "ear", "early", "earth", "east", "easy", "eat", "edge", "edit",
    "editor", "effect", "effort", "eight", "either", "else", "empty", "enable", "end", "energy", "enjoy",
    "enough", "enter", "entire", "error", "escape", "especially", "even", "evening", "event", "ever",
    "every", "evidence", "exactly", "example", "except", "exist", "exit", "expand", "expect", "experience",
    "explain", "explorer", "export", "extension", "extra", "eye", "face", "fact", "fail", "failed", "fall",
    "false", "family", "far", "fast", "father", "favorite", "fear", "feature", "february", "feel", "few",
    "field", "fight", "file", "fill", "filter", "final", "finally", "find", "finder", "fine", "finger",
    "finish", "fire", "firm", "first", "fish", "five", "floor", "fly", "folder", "follow", "font", "food",
    "foot", "footer", "for", "force", "foreign", "forget", "form", "format", "forward", "four", "frame",
    "free", "friday", "friend", "from", "front", "full", "fund", "future", "game", "garden", "gas",
    "general", "get", "girl", "give", "given", "glass", "go", "goal", "going", "gold", "gone", "good",
    "government", "great", "green", "grid", "ground", "group", "grow", "growth", "guess", "gun", "guy",
    "hair", "half", "hand", "hang", "happen", "happy", "hard", "hat", "have", "he", "head", "header",
    "health", "hear", "heart", "heat", "heavy", "help", "her", "here", "herself", "hide", "high",
    "highlight", "him", "himself", "his", "history", "hit", "hold", "hole", "home", "hope", "horizontal",
    "horse", "hot", "hotel", "hour", "house", "how", "huge", "human", "hundred", "husband", "i", "icon",
    "idea", "if", "ignore", "image", "imagine", "impact", "import", "important", "improve", "in", "inbox",
    "include", "increase", "indeed", "indicate", "industry", "inf", "info", "information", "input", "insert",
    "inside", "inspect", "install", "instead", "interest", "interface", "interview", "into", "involve",
    "issue", "it", "italic", "item", "its", "itself", "january", "job", "join", "july", "june", "just",
    "keep", "key", "keyboard", "kid", "kill", "kind", "kitchen", "know", "knowledge", "label", "land",
    "language", "large", "last", "late", "later", "laugh", "launch", "law", "lay", "layout", "lead",
    "leader", "learn", "least", "leave", "left", "leg", "less", "let", "letter", "level", "library", "lie",
    "life", "light", "like", "likely", "line", "link", "list", "listen", "little", "live", "load", "loading",
    "local", "location", "lock", "log", "login", "logout", "long", "look", "lose", "loss", "lot", "love",
    "low", "machine", "made", "mail", "main", "major", "make", "man", "manage", "manual", "many", "march",
    "mark", "market", "matter", "maximize", "may", "maybe", "me", "mean", "measure", "media", "meet",
    "member", "memory", "mention", "menu", "merge", "message", "method", "middle", "might", "military",
    "million", "mind", "minimize", "minute", "mirror", "miss", "mode", "model", "modern", "modify", "moment",
    "monday", "money", "monitor", "month", "more", "morning", "most", "mother", "mouth", "move", "much",
    "music", "must", "mute", "my", "myself", "name", "nan", "nation", "national", "natural", "nature",
    "navigate", "near", "nearly", "necessary", "need", "network", "never", "new", "news", "next", "nice",
    "night", "nil", "no", "none", "nor", "normal", "north", "not", "note", "nothing", "notice",
    "notification", "november", "now", "null", "number", "occur", "october", "of", "off", "offer", "office",
    "officer", "official", "often", "oil", "ok", "old", "on", "once", "one", "only", "onto", "open",
    "operation", "opportunity", "option", "or", "order", "organize", "other", "our", "out", "outline",
    "output", "outside", "over", "overview", "own", "page", "pain", "painting", "pair", "panel", "paper",
    "parent", "part", "particular", "partner", "party", "pass", "past", "paste", "path", "patient",
    "pattern", "pause", "pay", "peace", "pending", "people", "per", "perform", "perhaps", "period", "person",
    "personal", "phone", "pick", "picture", "piece", "pin", "place", "plan", "plant", "play", "player",
    "please", "plugin", "plus", "point", "police", "policy", "political", "poor", "pop", "popular",
    "population", "position", "positive", "possible", "post", "power", "practice", "preferences", "prepare",
    "present", "president", "press", "pressure", "pretty", "prevent", "preview", "previous", "price",
    "print", "privacy", "private", "probably", "problem", "process", "processing", "produce", "product",
    "production", "professional", "profile", "program", "progress", "project", "properties", "property",
    "protect", "prove", "provide", "public", "pull", "purpose", "push", "put", "quality", "question",
    "queued", "quickly", "quit", "quite", "race", "radio", "raise", "range", "rate", "rather", "reach",
    "read", "ready", "real", "reality", "realize", "really", "reason", "receive", "recent", "recently",
    "record", "red", "redo", "reduce", "reflect", "refresh", "region", "relate", "relationship", "reload",
    "remain", "remember", "remove", "rename", "repeat", "replace", "reply", "report", "represent", "request",
    "require", "research", "reset", "resize", "resource", "respond", "response", "rest", "restart",
    "restore", "result", "return", "reveal", "review", "right", "rise", "risk", "road", "rock", "role",
    "room", "row", "rule", "run", "running", "safe", "same", "saturday", "save", "saving", "say", "scan",
    "scene", "schedule", "school", "science", "score", "screen", "script", "scroll", "sea", "search",
    "season", "seat", "second", "section", "security", "see", "seek", "seem", "select", "selected",
    "selection", "sell", "send", "senior", "sense", "september", "series", "serious", "serve", "server",
    "service", "session", "set", "setting", "settings", "setup", "seven", "several", "shake", "shall",
    "shape", "share", "sharing", "she", "sheet", "shift", "shoot", "short", "shortcut", "shot", "should",
    "shoulder", "show", "side", "sidebar", "sign", "similar", "simple", "simply", "since", "sing", "single",
    "sister", "sit", "site", "situation", "six", "size", "skill", "skin", "sleep", "slide", "small", "smart",
    "smile", "snap", "so", "social", "society", "software", "soldier", "some", "somebody", "someone",
    "something", "sometimes", "son", "song", "soon", "sort", "sound", "source", "south", "southern", "space",
    "speak", "special", "specific", "speech", "spend", "split", "sport", "spring", "staff", "stage", "stand",
    "standard", "star", "start", "state", "statement", "station", "status", "stay", "step", "still", "stock",
    "stop", "storage", "store", "story", "strategy", "street", "strong", "structure", "student", "study",
    "stuff", "style", "subject", "submit", "subscribe", "success", "such", "suddenly", "suffer", "suggest",
    "summer", "sunday", "support", "sure", "surface", "switch", "sync", "syncing", "system", "tab", "table",
    "tag", "take", "talk", "target", "task", "tax", "teach", "team", "technology", "tell", "template", "ten",
    "tend", "term", "terminal", "test", "testing", "text", "than", "thank", "that", "the", "their", "them",
    "theme", "themselves", "then", "there", "these", "they", "thing", "think", "third", "this", "those",
    "though", "thought", "thousand", "threat", "three", "through", "throw", "thursday", "thus", "time",
    "title", "to", "today", "together", "toggle", "tonight", "too", "tool", "toolbar", "tools", "top",
    "total", "tough", "toward", "town", "track", "trade", "traditional", "training", "trash", "travel",
    "treat", "tree", "trial", "trip", "trouble", "true", "truth", "try", "tuesday", "turn", "two", "type",
    "undefined", "under", "understand", "undo", "unit", "unlock", "until", "untitled", "up", "update",
    "updating", "upgrade", "upload", "uploading", "upon", "us", "use", "user", "usually", "utility", "value",
    "various", "version", "vertical", "very", "video", "view", "violence", "visit", "voice", "volume",
    "vote", "wait", "waiting", "walk", "wall", "want", "war", "warning", "watch", "water", "way", "we",
    "weapon", "wear", "web", "wednesday", "week", "weight", "well", "west", "western", "what", "whatever",
    "when", "where", "whether", "which", "while", "white", "who", "whole", "whom", "whose", "why", "wide",
    "widget", "width", "wife", "wifi", "will", "win", "wind", "window", "wireless", "wish", "with", "within",
    "without", "woman", "women", "wonder", "word", "work", "worker", "workspace", "world", "worry", "would",
    "wrap", "write", "wrong", "yard", "yeah", "year", "yes", "yesterday", "yet", "you", "young", "your",
    "yourself", "zoom",
    };
};

const Tables& tables() {
    static const Tables value;
    return value;
}

// Collects terms of one call; every category shares one set of keys.
class Collector {
public:
    explicit Collector(const Tables& t) : m_t(t) {}

    void add(ScreenTermCategory category, const QString& term, const QString& key) {
        if (m_seen.contains(key)) return;
        m_seen.insert(key);
        m_terms.push_back(ScreenTerm{category, term, std::nullopt});
    }

    void scanText(const QString& text) {
        forEach(m_t.link, text, [&](const QRegularExpressionMatch& m) {
            add(ScreenTermCategory::link, m.captured(0), m.captured(0).toLower());
        });
        forEach(m_t.fileName, text, [&](const QRegularExpressionMatch& m) { addFile(m.captured(1), m.captured(2)); });
        forEach(m_t.path, text, [&](const QRegularExpressionMatch& m) { addFile(m.captured(2), m.captured(3)); });
        forEach(m_t.camelCase, text, [&](const QRegularExpressionMatch& m) {
            addTech(m.captured(1), 4, std::numeric_limits<qsizetype>::max(), m_t.commonCamelCaseWords);
        });
        forEach(m_t.snakeCase, text, [&](const QRegularExpressionMatch& m) {
            addTech(m.captured(1), 4, std::numeric_limits<qsizetype>::max(), m_t.commonSnakeCaseWords);
        });
        forEach(m_t.acronym, text,
                [&](const QRegularExpressionMatch& m) { addTech(m.captured(1), 0, 10, m_t.commonAcronyms); });
        forEach(m_t.properNoun, text, [&](const QRegularExpressionMatch& m) {
            const QString phrase = m.captured(1);
            const QStringList pieces = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const bool uncommon = std::any_of(pieces.cbegin(), pieces.cend(), [&](const QString& piece) {
                return !m_t.commonEnglishWords.contains(piece.toLower());
            });
            if (uncommon) add(ScreenTermCategory::properNoun, phrase, QStringLiteral("name:") + phrase.toLower());
        });
    }

    void scanSingleNames(const QString& text) {
        forEach(m_t.singleProperNoun, text, [&](const QRegularExpressionMatch& m) {
            const QString word = m.captured(1);
            if (!m_t.commonEnglishWords.contains(word.toLower()))
                add(ScreenTermCategory::properNoun, word, QStringLiteral("name:") + word.toLower());
        });
    }

    QList<ScreenTerm>& terms() { return m_terms; }

private:
    template <typename F>
    static void forEach(const QRegularExpression& regex, const QString& text, F&& visit) {
        auto matches = regex.globalMatch(text);
        while (matches.hasNext()) visit(matches.next());
    }

    void addFile(const QString& name, const QString& extension) {
        if (m_t.knownExtensions.contains(extension.toLower()))
            add(ScreenTermCategory::fileName, name, QStringLiteral("file:") + name.toLower());
    }

    void addTech(const QString& term, qsizetype minLength, qsizetype maxLength, const QSet<QString>& common) {
        if (term.size() < minLength || term.size() > maxLength || common.contains(term)) return;
        add(ScreenTermCategory::technicalTerm, term, QStringLiteral("tech:") + term);
    }

    const Tables& m_t;
    QSet<QString> m_seen;
    QList<ScreenTerm> m_terms;
};

QStringList nodeTexts(const AXNodeSnapshot& node) {
    QStringList texts;
    const auto take = [&](const std::optional<QString>& text) {
        if (text && !text->isEmpty()) texts << *text;
    };
    take(node.title);
    if (node.value != QStringLiteral("[REDACTED]")) take(node.value);
    take(node.description);
    take(node.identifier);
    return texts;
}

} // namespace

QList<ScreenTerm> ScreenTermExtractor::extract(const std::vector<AXDumpResult>& results) {
    const Tables& t = tables();
    Collector collector(t);
    for (const AXDumpResult& result : results) {
        if (result.nodes.empty()) continue;
        const qsizetype first = collector.terms().size();
        for (const AXNodeSnapshot& node : result.nodes)
            for (const QString& text : nodeTexts(node)) collector.scanText(text);
        for (qsizetype i = first; i < collector.terms().size(); ++i)
            collector.terms()[i].sourceBundleID = result.appBundleID;
    }
    for (const AXDumpResult& result : results) {
        if (!t.messagingAppBundles.contains(result.appBundleID)) continue;
        for (const AXNodeSnapshot& node : result.nodes) {
            if (!t.nameRoles.contains(node.role)) continue;
            for (const QString& text : nodeTexts(node)) {
                const qsizetype first = collector.terms().size();
                collector.scanSingleNames(text);
                for (qsizetype i = first; i < collector.terms().size(); ++i)
                    collector.terms()[i].sourceBundleID = result.appBundleID;
            }
        }
    }
    return collector.terms();
}

} // namespace vesk
