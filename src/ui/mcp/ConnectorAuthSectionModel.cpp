/*
 * Backs the sign-in controls of one MCP connector: storing or clearing an access token, logging in
 * through a browser with a pasted redirect, and setting an OAuth client ID. The connector is
 * looked up by id in the model on each read, while this object keeps only the drafts, a busy flag
 * and the last token error. Saving and clearing both go through runToken, which reports back
 * through that flag and error. The browser login keeps its progress in the model. shown() has to
 * be called once model and connector id are set, to fill the client ID draft.
 */
#include "ui/mcp/ConnectorAuthSectionModel.h"

#include "core/mcp/MCPConnector.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QUrl>

namespace corvel {

// These prefixes only illustrate the expected key in the placeholder and the tooltip. saveToken
// does not compare the typed key with them.
const QString ConnectorAuthSectionModel::githubClassicPrefix = QStringLiteral("ghp_");
const QString ConnectorAuthSectionModel::githubFineGrainedPrefix = QStringLiteral("github_pat_");
const QString ConnectorAuthSectionModel::linearKeyPrefix = QStringLiteral("lin_api_");

ConnectorAuthSectionModel::ConnectorAuthSectionModel(QObject *parent) : QObject(parent) { }

QObject *ConnectorAuthSectionModel::modelObject() const
{
    return m_model.data();
}

void ConnectorAuthSectionModel::setModelObject(QObject *object)
{
    // The list names the model changes the getters depend on, so a getter that reads another model
    // value needs its signal added. The OAuth client ID is not covered, as shown() loads it a
    // single time.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::mcpConnectorsChanged, &CorvelModel::mcpVerifiedTokenIDsChanged,
                       &CorvelModel::mcpLoginURLChanged, &CorvelModel::mcpAuthRunningChanged,
                       &CorvelModel::mcpStartupReportChanged },
                     &ConnectorAuthSectionModel::changed))
        return;
    Q_EMIT changed();
}

void ConnectorAuthSectionModel::setConnectorId(const QString &id)
{
    if (id == m_connectorID)
        return;
    m_connectorID = id;
    Q_EMIT changed();
}

// Returns a copy, so callers hold no reference into the model's list. The result is empty when no
// model is bound or the id is not in the list.
std::optional<MCPConnector> ConnectorAuthSectionModel::connector() const
{
    if (!m_model)
        return std::nullopt;
    for (const MCPConnector &c : m_model->mcpConnectors()) {
        if (c.id == m_connectorID)
            return c;
    }
    return std::nullopt;
}

// Empty both for an unknown connector and for one without a preset service; callers cannot tell
// the two apart.
std::optional<QString> ConnectorAuthSectionModel::service() const
{
    const auto c = connector();
    return c ? c->presetService() : std::nullopt;
}

bool ConnectorAuthSectionModel::supportsToken() const
{
    const auto s = service();
    // Comparing an optional with a plain value is false when it is empty, so no separate test is
    // needed.
    return s == QLatin1String("github") || s == QLatin1String("linear");
}

bool ConnectorAuthSectionModel::isKeychainBridge() const
{
    const auto c = connector();
    return c && c->isCorvelKeychainBridge();
}

bool ConnectorAuthSectionModel::keychainBridgeIsOff() const
{
    const auto c = connector();
    return c && c->isCorvelKeychainBridge() && !c->enabled;
}

bool ConnectorAuthSectionModel::legacyBearerInSettings() const
{
    const auto c = connector();
    if (!c || c->isCorvelKeychainBridge() || !c->headers)
        return false;
    for (auto it = c->headers->cbegin(); it != c->headers->cend(); ++it) {
        // HTTP header names ignore case, so "authorization" has to match as well. Only the name is
        // looked at, not the value.
        if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool ConnectorAuthSectionModel::hasKey() const
{
    return m_model && m_model->connectorHasToken(m_connectorID);
}

bool ConnectorAuthSectionModel::showSignInBlock() const
{
    // GitHub offers no browser sign-in here, and a keychain bridge already uses a key. Linear
    // shows the block until a key is saved. Without a preset service the first comparison is true,
    // so the block shows unless the connector is a bridge.
    return service() != QLatin1String("github") && !isKeychainBridge() && !(supportsToken() && hasKey());
}

void ConnectorAuthSectionModel::setTokenDraft(const QString &v)
{
    // Ignoring an equal value lets a two-way binding with a text field settle instead of
    // signalling back and forth.
    if (v == m_tokenDraft)
        return;
    m_tokenDraft = v;
    Q_EMIT changed();
}

bool ConnectorAuthSectionModel::canSaveToken() const
{
    // A draft of blanks counts as empty, and a running save or clear blocks another.
    return !m_tokenDraft.trimmed().isEmpty() && !m_tokenSaving;
}

bool ConnectorAuthSectionModel::showClear() const
{
    // A bridge whose key cannot be confirmed still gets the button, so that its key can be
    // removed.
    return hasKey() || isKeychainBridge();
}

bool ConnectorAuthSectionModel::tokenVerified() const
{
    // True exactly when tokenStatusText reaches its "Key saved" answer; keep the two in step.
    return hasKey() && !keychainBridgeIsOff() && !legacyBearerInSettings();
}

QString ConnectorAuthSectionModel::tokenStatusText() const
{
    // The order decides the message: a switched-off bridge and a key left in the settings both
    // outrank hasKey, because in those cases a stored key is not the whole story.
    // tokenStatusAccessibleName must test in the same order, or the spoken state would differ from
    // the visible one.
    if (keychainBridgeIsOff())
        return QStringLiteral("Key not checked while connector is off.");
    if (legacyBearerInSettings())
        return QStringLiteral("Key is still in Muse settings, not the keyring. Unlock the keyring, then retry connector "
                              "check.");
    if (hasKey())
        return QStringLiteral("Key saved in the keyring. Muse checks access on its next connection.");
    if (isKeychainBridge())
        return QStringLiteral("Key could not be verified. Unlock the keyring, then retry connector check.");
    return QStringLiteral("Not signed in yet.");
}

QString ConnectorAuthSectionModel::tokenStatusAccessibleName() const
{
    if (keychainBridgeIsOff())
        return QStringLiteral("Token not checked while connector is off");
    if (legacyBearerInSettings())
        return QStringLiteral("Token is in Muse settings, not the keyring");
    if (hasKey())
        return QStringLiteral("Token saved in the keyring");
    if (isKeychainBridge())
        return QStringLiteral("Token could not be verified");
    return QStringLiteral("No token saved");
}

QString ConnectorAuthSectionModel::tokenHint() const
{
    if (keychainBridgeIsOff())
        return QStringLiteral("Turn this connector on to check its saved key. You can clear or replace the key while it "
                              "is off.");
    // Comes before the service texts, because creating a new token does not help while the saved
    // one cannot be read.
    if (isKeychainBridge() && !hasKey())
        return QStringLiteral("Unlock the keyring and choose Retry connector check to verify the key.");
    // Tested before hasKey, so GitHub keeps its advice on creating a token even with a key saved.
    if (service() == QLatin1String("github"))
        return QStringLiteral("Create a fine-grained token at GitHub \u2192 Settings \u2192 Developer settings \u2192 "
                              "Personal access tokens. Limit it to the repositories and permissions Corvel needs, and "
                              "set a short expiry. Keys must have at least 8 characters so Corvel can redact them from "
                              "output.");
    if (hasKey())
        return QStringLiteral("To use a different key, Clear this one and save the new one. Keys must have at least 8 "
                              "characters.");
    return QStringLiteral("Create one at Linear \u2192 Settings \u2192 Account \u2192 Security & Access \u2192 Personal "
                          "API keys, or sign in with Linear below. Keys must have at least 8 characters.");
}

// Every service other than GitHub gets the Linear wording, here as in tokenTooltip and at the end
// of tokenHint. Show these texts only where supportsToken is true.
QString ConnectorAuthSectionModel::tokenPlaceholder() const
{
    if (service() == QLatin1String("github"))
        return QStringLiteral("Personal access token (") + githubClassicPrefix + QStringLiteral("\u2026 / ")
               + githubFineGrainedPrefix + QStringLiteral("\u2026)");
    return QStringLiteral("Personal API key (") + linearKeyPrefix + QStringLiteral("\u2026)");
}

QString ConnectorAuthSectionModel::tokenTooltip() const
{
    if (service() == QLatin1String("github"))
        return QStringLiteral("Fine-grained PAT (") + githubFineGrainedPrefix
               + QStringLiteral("): choose repository access and the specific permissions your work needs, such as "
                                "Contents, Issues, Pull requests, or Actions. GitHub enforces those permissions even if "
                                "more MCP tools appear. Classic PAT (")
               + githubClassicPrefix
               + QStringLiteral("): choose OAuth scopes instead; repo, read:org, workflow, notifications, and gist apply "
                                "only as needed.");
    return QStringLiteral("Linear personal API key (") + linearKeyPrefix
           + QStringLiteral("\u2026): create it at Settings \u2192 Account \u2192 Security & Access \u2192 Personal API "
                            "keys. Choose only the permissions and teams Corvel needs.");
}

QString ConnectorAuthSectionModel::signInState() const
{
    if (!m_model)
        return QStringLiteral("idle");
    // The URL is tested first because a login may be listed as running while it waits for the
    // user. "starting" is therefore the stretch before a URL exists.
    if (m_model->mcpLoginURL().contains(m_connectorID))
        return QStringLiteral("waiting");
    if (m_model->mcpAuthRunning().contains(m_connectorID))
        return QStringLiteral("starting");
    return QStringLiteral("idle");
}

QString ConnectorAuthSectionModel::loginURL() const
{
    return m_model ? m_model->mcpLoginURL().value(m_connectorID) : QString();
}

bool ConnectorAuthSectionModel::loginURLIsLink() const
{
    // Strict mode rejects malformed text instead of repairing it. A bare host name parses as a
    // path without a scheme, so it does not count as a link.
    const QUrl url(loginURL(), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

void ConnectorAuthSectionModel::setRedirectDraft(const QString &v)
{
    if (v == m_redirectDraft)
        return;
    m_redirectDraft = v;
    Q_EMIT changed();
}

bool ConnectorAuthSectionModel::canSubmit() const
{
    return !m_redirectDraft.trimmed().isEmpty();
}

QString ConnectorAuthSectionModel::signInTitle() const
{
    const auto s = service();
    if (!s)
        return QStringLiteral("Log in");
    // "instead" is added only where a token can be entered as the alternative.
    return QStringLiteral("Sign in with ") + MCPConnector::serviceTitle(*s)
           + (supportsToken() ? QStringLiteral(" instead") : QString());
}

bool ConnectorAuthSectionModel::showLogOut() const
{
    if (!m_model)
        return true;
    const auto report = m_model->mcpStartupReport();
    // Hidden only when a startup report exists and lists this connector as skipped. With no report
    // yet, the button stays.
    return !(report && report->skipped.contains(m_connectorID));
}

void ConnectorAuthSectionModel::setClientDraft(const QString &v)
{
    if (v == m_clientDraft)
        return;
    m_clientDraft = v;
    Q_EMIT changed();
}

void ConnectorAuthSectionModel::shown()
{
    // Loads once, so showing the section again does not overwrite an edited draft. If the model is
    // not bound yet the flag stays unset, and a later call can still load.
    if (m_loadedClient || !m_model)
        return;
    m_clientDraft = m_model->oauthClientID(m_connectorID).value_or(QString());
    m_loadedClient = true;
    Q_EMIT changed();
}

void ConnectorAuthSectionModel::saveToken()
{
    // Repeats the canSaveToken test because the call does not depend on the button's state.
    if (m_tokenDraft.trimmed().isEmpty() || m_tokenSaving || !m_model)
        return;
    const QString typed = m_tokenDraft;
    // The flag must be set before runToken is called: a QCoro task starts running at the call and
    // could finish at once, and setting the flag afterwards would then leave it on.
    m_tokenSaving = true;
    m_tokenError.reset();
    Q_EMIT changed();
    m_model->startViewWork(runToken(typed));
}

void ConnectorAuthSectionModel::clearToken()
{
    if (m_tokenSaving || !m_model)
        return;
    m_tokenSaving = true;
    m_tokenError.reset();
    Q_EMIT changed();
    // No token means clear. The typed draft is neither used nor changed.
    m_model->startViewWork(runToken(std::nullopt));
}

// Expects m_model to be set, which both callers test first. The token is taken by value so that it
// lives in the coroutine for as long as the call runs.
QCoro::Task<void> ConnectorAuthSectionModel::runToken(std::optional<QString> token)
{
    // Taken before the first suspension, since this object may be destroyed while the model works.
    // No member may be touched after the wait until self has been tested.
    QPointer<ConnectorAuthSectionModel> self(this);
    QPointer<CorvelModel> model = m_model;
    const bool saving = token.has_value();
    // Catches everything, because an escaping exception would leave m_tokenSaving set and block
    // both saving and clearing from then on.
    try {
        auto setting = model->setConnectorToken(m_connectorID, token, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(setting);
    } catch (...) {
        if (self) {
            // The prefix tells which of the two operations failed. The draft is kept, so the user
            // can correct it and try again.
            m_tokenError = (saving ? QStringLiteral("Token refused: ") : QStringLiteral("Clear refused: "))
                           + VudavUserMessage::describe(std::current_exception());
            m_tokenSaving = false;
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self)
        co_return;
    // Only a successful save empties the field; a clear leaves whatever is being typed.
    if (saving)
        m_tokenDraft.clear();
    m_tokenSaving = false;
    Q_EMIT changed();
}

void ConnectorAuthSectionModel::signIn()
{
    // Nothing is recorded here; the progress shows through signInState, which reads the model.
    if (m_model)
        m_model->startViewWork(m_model->loginConnector(m_connectorID, CommandOrigin::Sidebar, Uuid::create()));
}

void ConnectorAuthSectionModel::submit()
{
    if (!canSubmit() || !m_model)
        return;
    // Takes the text and empties the field in one step, so canSubmit turns false at once and a
    // second click sends nothing.
    const QString typed = std::exchange(m_redirectDraft, QString());
    Q_EMIT changed();
    m_model->startViewWork(m_model->submitLoginRedirect(m_connectorID, typed));
}

void ConnectorAuthSectionModel::cancelWaiting()
{
    // The pasted redirect belongs to the login being cancelled, so it is dropped even when no
    // model is bound. cancelStarting has no such text to drop.
    m_redirectDraft.clear();
    Q_EMIT changed();
    if (m_model)
        m_model->cancelMCPAuth(m_connectorID);
}

void ConnectorAuthSectionModel::cancelStarting()
{
    if (m_model)
        m_model->cancelMCPAuth(m_connectorID);
}

void ConnectorAuthSectionModel::logOut()
{
    if (m_model)
        m_model->startViewWork(m_model->logoutConnector(m_connectorID, CommandOrigin::Sidebar, Uuid::create()));
}

void ConnectorAuthSectionModel::saveClient()
{
    if (!m_model)
        return;
    // A blank draft removes the stored ID instead of saving an empty one. Trimming serves only
    // that test; other text is passed on as typed.
    m_model->setOAuthClientID(m_clientDraft.trimmed().isEmpty() ? std::nullopt : std::optional(m_clientDraft),
                              m_connectorID);
}

} // namespace corvel
