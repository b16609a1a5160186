#pragma once

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <optional>

namespace corvel {

/**
 * What `muse login` asked the user to do, read from its free-form output: the
 * sign-in page and the device code. Re-read from all lines after every new
 * one, so no output format is assumed.
 */
struct MuseLoginPrompt
{
    std::optional<QUrl> url;
    std::optional<QString> code;
    QStringList rawLines; // the clean lines, the newest 12

    // Only a page on the vendor's sign-in domains may be opened.
    bool canOpenURL() const;
    bool isUnrecognized() const { return !url && !code; }

    static MuseLoginPrompt parse(const QStringList &lines);
    static std::optional<QString> findCode(const QStringList &cleanLines, const std::optional<QUrl> &url);
    static bool looksLikeCode(const QString &s);

    friend bool operator==(const MuseLoginPrompt &, const MuseLoginPrompt &) = default;
};

} // namespace corvel
