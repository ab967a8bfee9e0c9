#include "VeskKit/Selection/HostFieldSignature.h"

namespace vesk {

nlohmann::json TextRange::toJson() const {
    return {{"location", location}, {"length", length}};
}

TextRange TextRange::fromJson(const nlohmann::json& json) {
    return TextRange{requireInt64(json, "location"), requireInt64(json, "length")};
}

namespace {

bool equalWhereBothPresent(const std::optional<QString>& a, const std::optional<QString>& b) {
    return !a || !b || *a == *b;
}

} // namespace

bool HostFieldSignature::hasStableFieldIdentity() const {
    const auto present = [](const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); };
    return present(identifier) || present(title) || present(descriptionText);
}

bool HostFieldSignature::matches(const HostFieldSignature& current) const {
    return appBundleID == current.appBundleID && role == current.role && subrole == current.subrole &&
           equalWhereBothPresent(identifier, current.identifier) && equalWhereBothPresent(title, current.title) &&
           equalWhereBothPresent(descriptionText, current.descriptionText) &&
           equalWhereBothPresent(docURLHost, current.docURLHost) &&
           equalWhereBothPresent(docURLPath, current.docURLPath);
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
