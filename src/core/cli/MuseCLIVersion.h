#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <compare>
#include <optional>

namespace corvel {

/**
 * A version of the agent CLI such as 1.4.0-R4161.1: three numbers and an
 * optional build part after "-R". A version with a build is newer than the
 * same three numbers without one, and a shorter build list that is a prefix
 * of a longer one is the older of the two.
 */
struct MuseCLIVersion
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QList<qint64> build;

    bool hasBuild() const { return !build.isEmpty(); }
    QString text() const;

    // The whole (trimmed) text must be one version; anything else is absent.
    static std::optional<MuseCLIVersion> parse(const QString &text);
    // The version named in a line of CLI output, preferring a token that
    // carries a build part ("muse 1.4.0 (1.4.0-R4161.1)" gives the latter).
    static std::optional<MuseCLIVersion> parseVersionLine(const QString &line);

    friend bool operator==(const MuseCLIVersion &, const MuseCLIVersion &) = default;
    friend std::strong_ordering operator<=>(const MuseCLIVersion &a, const MuseCLIVersion &b);
};

} // namespace corvel
