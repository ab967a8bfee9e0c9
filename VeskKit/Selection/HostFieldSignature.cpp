#include "VeskKit/Selection/HostFieldSignature.h"

#include "VeskKit/Core/Text.h"

#include <QStringList>

namespace vesk {

namespace {

// Trimmed and not blank, or nothing.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

bool same(const QString& a, const QString& b) {
    return canonicallyEquivalent(a, b);
}

bool subrolesAgree(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

bool identifiersConflict(const HostFieldSignature& a, const HostFieldSignature& b) {
    const auto left = nonBlank(a.identifier);
    const auto right = nonBlank(b.identifier);
    return left && right && !same(*left, *right);
}

QStringList identityTexts(const HostFieldSignature& signature) {
    QStringList texts;
    for (const auto* field : {&signature.identifier, &signature.title, &signature.descriptionText}) {
        if (auto text = nonBlank(*field)) texts.append(nfc(*text));
    }
    return texts;
}

} // namespace

bool TextRange::isValid(QStringView text) const {
    const std::int64_t n = text.size();
    return location >= 0 && length >= 0 && location <= n && length <= n - location;
}

bool HostFieldSignature::hasStableFieldIdentity() const {
    return nonBlank(identifier) || nonBlank(title) || nonBlank(descriptionText);
}

bool HostFieldSignature::matches(const HostFieldSignature& other) const {
    if (!same(appBundleID, other.appBundleID) || !same(role, other.role)) return false;
    if (!subrolesAgree(subrole, other.subrole)) return false;
    if (identifiersConflict(*this, other)) return false;
    const QStringList mine = identityTexts(*this);
    const QStringList theirs = identityTexts(other);
    if (!mine.isEmpty() && !theirs.isEmpty()) {
        for (const QString& text : mine) {
            if (theirs.contains(text)) return true;
        }
        return false;
    }
    return !pid || !other.pid || *pid == *other.pid;
}

bool HostFieldSignature::isCompatibleTextSurface(const HostFieldSignature& other) const {
    return same(appBundleID, other.appBundleID) && same(role, other.role)
           && subrolesAgree(subrole, other.subrole) && (!pid || !other.pid || *pid == *other.pid);
}

bool HostFieldSignature::matchesForContentBoundWrite(const HostFieldSignature& other) const {
    if (!same(appBundleID, other.appBundleID) || !same(role, other.role)) return false;
    if (!subrolesAgree(subrole, other.subrole)) return false;
    if (!pid || !other.pid || *pid <= 0 || *pid != *other.pid) return false;
    if (identifiersConflict(*this, other)) return false;
    const auto path = nonBlank(docURLPath);
    const auto otherPath = nonBlank(other.docURLPath);
    if (!path || !otherPath) return true;
    if (!same(*path, *otherPath)) return false;
    const auto host = nonBlank(docURLHost);
    const auto otherHost = nonBlank(other.docURLHost);
    if (!host && !otherHost) return true;
    if (!host || !otherHost) return false;
    return same(*host, *otherHost);
}

std::uint64_t StableTextFingerprint::make(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : normalized.trimmed().toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

nlohmann::json TextRange::toJson() const {
    return {{"location", location}, {"length", length}};
}

TextRange TextRange::fromJson(const nlohmann::json& json) {
    return TextRange{requireInt64(json, "location"), requireInt64(json, "length")};
}

nlohmann::json HostFieldSignature::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["appBundleID"] = appBundleID;
    json["appName"] = appName;
    setIfPresent(json, "pid", pid);
    json["role"] = role;
    setIfPresent(json, "subrole", subrole);
    setIfPresent(json, "title", title);
    setIfPresent(json, "descriptionText", descriptionText);
    setIfPresent(json, "identifier", identifier);
    setIfPresent(json, "docURLHost", docURLHost);
    setIfPresent(json, "docURLPath", docURLPath);
    return json;
}

HostFieldSignature HostFieldSignature::fromJson(const nlohmann::json& json) {
    HostFieldSignature signature;
    signature.appBundleID = requireString(json, "appBundleID");
    signature.appName = requireString(json, "appName");
    signature.pid = optionalInt(json, "pid");
    signature.role = requireString(json, "role");
    signature.subrole = optionalString(json, "subrole");
    signature.title = optionalString(json, "title");
    signature.descriptionText = optionalString(json, "descriptionText");
    signature.identifier = optionalString(json, "identifier");
    signature.docURLHost = optionalString(json, "docURLHost");
    signature.docURLPath = optionalString(json, "docURLPath");
    return signature;
}

} // namespace vesk
