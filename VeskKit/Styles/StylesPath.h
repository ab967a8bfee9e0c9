#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

// The route switch between the styles services: whether a styles request
// first tries the platform ("v3") route, remembered per owner and launch.
class StylesPath {
public:
    // The process's switch.
    static StylesPath& shared();
    // Whether the process's switch has a styles owner applied (a user is
    // signed in to the styles route).
    static bool isOn();
    // The style scope a take sends: "platform" when `ownerApplied` and
    // platform styles apply to the owner, whose platform route was not
    // noted missing; none otherwise.
    static std::optional<QString> styleScope(bool ownerApplied);

    // The account whose styles requests follow; absent while signed out.
    void applyOwner(const std::optional<QString>& ownerUserID);
    // Whether platform styles apply to the owner (decided by the styles store).
    void setPlatformStylesEnabled(bool enabled);

    // The "v3" form of a styles path when platform styles apply to the owner
    // and the platform route was not noted missing for them; else none.
    std::optional<QString> platformRoute(const QString& path) const;
    bool v3AnsweredThisLaunch() const;
    void noteV3Answered();
    void noteV3Missing();

    static bool isStylesPath(const QString& path);
    // "v1/" followed by one of the six first-generation styles routes.
    static bool isLegacyStylesPath(const QString& path);
    // The JSON body of an HTTP error status carries "styles_not_split". The
    // REST client hands in the body of its own error, so this switch stays
    // below the transport.
    static bool isNotSplit(const QString& httpErrorBody);

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_owner;
    bool m_platformEnabled = false;
    QSet<QString> m_answered;
    QSet<QString> m_missing;
};

} // namespace vesk
