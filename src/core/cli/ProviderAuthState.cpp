/*
 * Reads the CLI's credential data into a sign-in state and words that state for the user. parse
 * works on bytes the caller has read, for instance from defaultAuthPath, and throws on broken
 * JSON. It never sets unreadableCause, so the unknown status arises only when a caller fills that
 * field in. MuseAccountKind::from then sorts the state by its mechanism, and summary and
 * billingNote pick their texts by the resulting kind.
 */
#include "core/cli/ProviderAuthState.h"

#include "core/json/Json.h"
#include "core/platform/UserAccount.h"
#include "core/util/Errors.h"

#include <nlohmann/json.hpp>

namespace corvel {

ProviderAuthState::Status ProviderAuthState::status() const
{
    // A sign-in that was found outranks unreadableCause, which only tells unknown from loggedOut.
    if (loggedIn)
        return Status::authenticated;
    return unreadableCause ? Status::unknown : Status::loggedOut;
}

ProviderAuthState ProviderAuthState::parse(const QByteArray &data)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(data.constBegin(), data.constEnd());
    } catch (const nlohmann::json::exception &e) {
        // Placed, never quoted: a half-written file breaks inside the key itself.
        throw DecodingError(QStringLiteral("The credential file is ")
                            + corvel::json::refusal(e, std::string_view(data.constData(), size_t(data.size()))) + u'.');
    }
    // A bare value at the top level is refused like broken JSON.
    if (!json.is_object() && !json.is_array())
        throw DecodingError(QStringLiteral("The credential file does not hold a JSON object."));
    ProviderAuthState state;
    // A top-level array is accepted but can hold no providers entry, so it reads as logged out. So
    // does an object whose "providers" or "meta" is absent or no object.
    if (!json.is_object())
        return state;
    const auto providers = json.find("providers");
    if (providers == json.end() || !providers->is_object())
        return state;
    const auto meta = providers->find("meta");
    if (meta == providers->end() || !meta->is_object())
        return state;
    // The entry's presence alone decides: {"providers":{"meta":{}}} is signed in, with all three
    // descriptive fields empty.
    state.loggedIn = true;
    auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = meta->find(key);
        if (it == meta->end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    state.email = text("user_email");
    state.name = text("user_full_name");
    state.mechanism = text("mechanism");
    return state;
}

QString ProviderAuthState::defaultAuthPath()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty variable counts as unset; otherwise the path would start at "/muse".
    if (!xdg.isEmpty())
        return xdg + QStringLiteral("/muse/auth.json");
    // The CLI is handed Corvel's HOME and keeps its credentials under it.
    return UserAccount::homeFolder() + QStringLiteral("/.config/muse/auth.json");
}

MuseAccountKind MuseAccountKind::from(const ProviderAuthState &state)
{
    if (!state.loggedIn)
        return { state.unreadableCause ? Kind::unknown : Kind::signedOut, {} };
    std::optional<QString> name;
    // The full name goes before the address, and an empty text is passed over like an absent one.
    for (const auto &candidate : { state.name, state.email }) {
        if (candidate && !candidate->isEmpty()) {
            name = candidate;
            break;
        }
    }
    const QString mechanism = state.mechanism.value_or(QString()).toLower();
    // Tested before the words below, so a mechanism naming both, such as "device_key", is an API
    // key. The name found above is dropped for this kind.
    if (mechanism.contains(QLatin1String("key")))
        return { Kind::apiKey, {} };
    // Any of these words anywhere in the lower-cased text is enough: "OAuth_PKCE" gives browser. A
    // mechanism that is missing or matches nothing falls through to signedIn, which claims no
    // particular way of signing in.
    for (const char *word : { "oauth", "account", "browser", "device", "session" }) {
        if (mechanism.contains(QLatin1String(word)))
            return { Kind::browser, name };
    }
    return { Kind::signedIn, name };
}

QString MuseAccountKind::summary() const
{
    switch (kind) {
    case Kind::browser:
        return name ? QStringLiteral("Signed in with Meta as ") + *name + QLatin1Char('.') : QStringLiteral("Signed in with Meta.");
    case Kind::signedIn:
        return name ? QStringLiteral("Signed in as ") + *name + QLatin1Char('.') : QStringLiteral("Signed in.");
    case Kind::apiKey:
        return QStringLiteral("Using a stored API key.");
    case Kind::signedOut:
        return QStringLiteral("Not signed in (as far as Corvel can tell).");
    case Kind::unknown:
        return QStringLiteral("Sign-in status unknown \u2014 the credential file could not be read.");
    }
    return QString();
}

std::optional<QString> MuseAccountKind::billingNote() const
{
    switch (kind) {
    case Kind::browser:
        return QStringLiteral("Your Muse Code subscription applies to this sign-in.");
    case Kind::apiKey:
        return QStringLiteral("API keys are billed pay-as-you-go. A Muse Code subscription applies only when you sign in "
                              "with Meta instead \u2014 while this key is stored, it is used ahead of any browser sign-in.");
    // For signedIn the mechanism was not recognised, so no billing is stated; signedOut and
    // unknown have none to state.
    default:
        return std::nullopt;
    }
}

} // namespace corvel
