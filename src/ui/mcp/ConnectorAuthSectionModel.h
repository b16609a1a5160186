/*
 * Declares a QML-creatable object that is pointed at one connector through two writable
 * properties, model and connectorId. The properties give QML what to show, the draft setters take
 * typed text, and the invokable methods start the actions. Those methods return nothing, so their
 * outcome reaches QML through the properties and the shared changed signal.
 */
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

// Forward declarations are enough because MCPConnector appears below only as the return type of a
// declared function. An inline body or a member holding one by value would need the full struct
// here.
class CorvelModel;
struct MCPConnector;

/**
 * One connector's credential controls under its row: the key of a GitHub or
 * Linear connector, and the agent CLI's sign-in with its pasted redirect,
 * sign-out and OAuth client id. Everything shown is derived from the model;
 * only the typed drafts and the saving flag live here.
 */
class ConnectorAuthSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(QString connectorId READ connectorId WRITE setConnectorId NOTIFY changed)
    Q_PROPERTY(bool showTokenBlock READ supportsToken NOTIFY changed)
    Q_PROPERTY(bool showSignInBlock READ showSignInBlock NOTIFY changed)
    Q_PROPERTY(QString tokenDraft READ tokenDraft WRITE setTokenDraft NOTIFY changed)
    Q_PROPERTY(bool tokenSaving READ tokenSaving NOTIFY changed)
    Q_PROPERTY(QString tokenError READ tokenError NOTIFY changed)
    Q_PROPERTY(bool canSaveToken READ canSaveToken NOTIFY changed)
    Q_PROPERTY(bool showClear READ showClear NOTIFY changed)
    Q_PROPERTY(bool tokenVerified READ tokenVerified NOTIFY changed)
    Q_PROPERTY(QString tokenStatusText READ tokenStatusText NOTIFY changed)
    Q_PROPERTY(QString tokenStatusAccessibleName READ tokenStatusAccessibleName NOTIFY changed)
    Q_PROPERTY(QString tokenHint READ tokenHint NOTIFY changed)
    Q_PROPERTY(QString tokenPlaceholder READ tokenPlaceholder NOTIFY changed)
    Q_PROPERTY(QString tokenTooltip READ tokenTooltip NOTIFY changed)
    /** @brief "waiting", "starting" or "idle". */
    Q_PROPERTY(QString signInState READ signInState NOTIFY changed)
    Q_PROPERTY(QString loginURL READ loginURL NOTIFY changed)
    Q_PROPERTY(bool loginURLIsLink READ loginURLIsLink NOTIFY changed)
    Q_PROPERTY(QString redirectDraft READ redirectDraft WRITE setRedirectDraft NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(QString signInTitle READ signInTitle NOTIFY changed)
    Q_PROPERTY(bool showLogOut READ showLogOut NOTIFY changed)
    Q_PROPERTY(bool showClientID READ showClientID NOTIFY changed)
    Q_PROPERTY(QString clientDraft READ clientDraft WRITE setClientDraft NOTIFY changed)

public:
    // QML creates this object without a model or connector id, so the getters must cope with both
    // being unset.
    explicit ConnectorAuthSectionModel(QObject *parent = nullptr);

    // These are defined out of class, so a static initializer in another translation unit cannot
    // count on them being constructed yet.
    static const QString githubClassicPrefix;
    static const QString githubFineGrainedPrefix;
    static const QString linearKeyPrefix;

    // QML hands the model over as a plain QObject, while it is stored as a CorvelModel. The
    // property type itself does not check that the object is of that class.
    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QString connectorId() const { return m_connectorID; }
    void setConnectorId(const QString &id);

    std::optional<QString> service() const;
    bool supportsToken() const;
    // This and the next three checks are neither properties nor invokable, so QML cannot reach
    // them; only C++ callers can.
    bool isKeychainBridge() const;
    bool keychainBridgeIsOff() const;
    bool legacyBearerInSettings() const;
    bool hasKey() const;
    bool showSignInBlock() const;

    QString tokenDraft() const { return m_tokenDraft; }
    void setTokenDraft(const QString &v);
    bool tokenSaving() const { return m_tokenSaving; }
    // No error and an empty error text look the same to QML, since both arrive as an empty string.
    QString tokenError() const { return m_tokenError.value_or(QString()); }
    bool canSaveToken() const;
    bool showClear() const;
    bool tokenVerified() const;
    QString tokenStatusText() const;
    QString tokenStatusAccessibleName() const;
    QString tokenHint() const;
    QString tokenPlaceholder() const;
    QString tokenTooltip() const;

    QString signInState() const;
    QString loginURL() const;
    bool loginURLIsLink() const;
    QString redirectDraft() const { return m_redirectDraft; }
    void setRedirectDraft(const QString &v);
    bool canSubmit() const;
    QString signInTitle() const;
    bool showLogOut() const;
    // A connector with a service never shows the client id field; only an empty service() does.
    bool showClientID() const { return !service().has_value(); }
    QString clientDraft() const { return m_clientDraft; }
    void setClientDraft(const QString &v);

    Q_INVOKABLE void shown();
    Q_INVOKABLE void saveToken();
    Q_INVOKABLE void clearToken();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void cancelWaiting();
    Q_INVOKABLE void cancelStarting();
    Q_INVOKABLE void logOut();
    Q_INVOKABLE void saveClient();

Q_SIGNALS:
    // Notifies for all the properties at once, so one emission makes QML read each bound value
    // again. A state change without it leaves the display stale.
    void changed();

private:
    // Returns a copy by value, so editing the result does not alter what the model holds.
    std::optional<MCPConnector> connector() const;
    // The token is taken by value so that it lives in the coroutine frame; a reference could
    // dangle once the task suspends.
    QCoro::Task<void> runToken(std::optional<QString> token);

    // Not owned: it turns null when the model is destroyed, so it needs a check before use, also
    // after a suspension.
    QPointer<CorvelModel> m_model;
    QString m_connectorID;
    QString m_clientDraft;
    QString m_redirectDraft;
    QString m_tokenDraft;
    std::optional<QString> m_tokenError;
    bool m_tokenSaving = false;
    bool m_loadedClient = false;
};

} // namespace corvel
