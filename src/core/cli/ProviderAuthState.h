#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace corvel {

/**
 * The agent CLI's sign-in as its own credential file (auth.json) shows it.
 * Only whether the provider's entry is there and three descriptive fields of
 * it are read; tokens and keys in the file are never looked at.
 */
struct ProviderAuthState
{
    enum class Status { authenticated, loggedOut, unknown };

    bool loggedIn = false;
    QString provider = QStringLiteral("meta");
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> mechanism;
    std::optional<QString> unreadableCause;

    Status status() const;
    // Throws DecodingError when the bytes are not a JSON object or array.
    static ProviderAuthState parse(const QByteArray &data);
    // $XDG_CONFIG_HOME/muse/auth.json, else ~/.config/muse/auth.json, the
    // home being HOME as the CLI is handed it.
    static QString defaultAuthPath();

    friend bool operator==(const ProviderAuthState &, const ProviderAuthState &) = default;
};

// How the user sees the sign-in.
struct MuseAccountKind
{
    enum class Kind { browser, signedIn, apiKey, signedOut, unknown };

    Kind kind = Kind::signedOut;
    std::optional<QString> name;

    static MuseAccountKind from(const ProviderAuthState &state);
    bool isSignedIn() const { return kind == Kind::browser || kind == Kind::signedIn || kind == Kind::apiKey; }
    QString summary() const;
    std::optional<QString> billingNote() const;

    friend bool operator==(const MuseAccountKind &, const MuseAccountKind &) = default;
};

} // namespace corvel
