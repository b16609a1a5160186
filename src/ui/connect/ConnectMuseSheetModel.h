#pragma once

#include "core/cli/ConnectMuseRequest.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The connect sheet's logic: which step shows, what each step and the
 * footer say and allow, and the actions behind its buttons. Everything it
 * knows comes from the model's fields; it owns only the sheet's view state
 * (step, the PATH switch, the key being typed, the copied flag, the sign-out
 * confirmation). A new sheet starts at the step the model chooses for the
 * request and never moves by itself: only the user's buttons and a
 * successful "Check connection anyway" move it.
 */
class ConnectMuseSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model; setting it chooses the first step. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    /** @brief 0 install, 1 sign in, 2 ready; reaching ready starts the check unless it has run. */
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY changed)
    Q_PROPERTY(QString stepHeading READ stepHeading NOTIFY changed)
    /** @brief One map per step: title, icon, current, done. */
    Q_PROPERTY(QVariantList pills READ pills NOTIFY changed)
    Q_PROPERTY(QString reason READ reason NOTIFY changed)
    /** @brief An install or a browser sign-in child runs: no dismissal. */
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool cliFound READ cliFound NOTIFY changed)

    // Footer.
    Q_PROPERTY(QString leadingLabel READ leadingLabel NOTIFY changed)
    Q_PROPERTY(QString leadingAccessibleName READ leadingAccessibleName NOTIFY changed)
    Q_PROPERTY(bool showBack READ showBack NOTIFY changed)
    Q_PROPERTY(QString backAccessibleName READ backAccessibleName NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(QString primaryAccessibleName READ primaryAccessibleName NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    /** @brief Whether Return reaches the primary button now. */
    Q_PROPERTY(bool primaryIsDefault READ primaryIsDefault NOTIFY changed)

    // Install step.
    Q_PROPERTY(bool addToPath READ addToPath WRITE setAddToPath NOTIFY changed)
    Q_PROPERTY(bool showInstalledLine READ showInstalledLine NOTIFY changed)
    Q_PROPERTY(QString installedLine READ installedLine NOTIFY changed)
    Q_PROPERTY(QStringList consentLines READ consentLines NOTIFY changed)
    Q_PROPERTY(QString consentAccessibleName READ consentAccessibleName NOTIFY changed)
    Q_PROPERTY(bool pathToggleEnabled READ pathToggleEnabled NOTIFY changed)
    /** @brief What the PATH switch does, naming the login shell's profile it edits. */
    Q_PROPERTY(QString pathToggleHelp READ pathToggleHelp NOTIFY changed)
    Q_PROPERTY(QString pathToggleNote READ pathToggleNote NOTIFY changed)
    /** @brief idle, downloading, installing, confirmReplace, succeeded, failed, cancelled. */
    Q_PROPERTY(QString installPhase READ installPhase NOTIFY changed)
    Q_PROPERTY(QString installProgress READ installProgress NOTIFY changed)
    /** @brief A map of icon, tint and text; empty when there is no line. */
    Q_PROPERTY(QVariantMap installStatus READ installStatus NOTIFY changed)
    Q_PROPERTY(QString installPathNote READ installPathNote NOTIFY changed)
    /** @brief The new executable's failed version probe, beside a finished install. */
    Q_PROPERTY(QString installProbeNote READ installProbeNote NOTIFY changed)
    Q_PROPERTY(QString installOutput READ installOutput NOTIFY changed)
    Q_PROPERTY(QString installOutputAccessibleName READ installOutputAccessibleName NOTIFY changed)
    Q_PROPERTY(QString installButtonLabel READ installButtonLabel NOTIFY changed)
    Q_PROPERTY(QString replaceAccessibleName READ replaceAccessibleName NOTIFY changed)
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY changed)

    // Sign-in step.
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString accountSummary READ accountSummary NOTIFY changed)
    Q_PROPERTY(QString billingNote READ billingNote NOTIFY changed)
    /** @brief "secondaryText" or "warning". */
    Q_PROPERTY(QString billingTint READ billingTint NOTIFY changed)
    Q_PROPERTY(bool signOutEnabled READ signOutEnabled NOTIFY changed)
    Q_PROPERTY(bool loginRunning READ loginRunning NOTIFY changed)
    Q_PROPERTY(bool metaEnabled READ metaEnabled NOTIFY changed)
    Q_PROPERTY(bool metaIsDefault READ metaIsDefault NOTIFY changed)
    Q_PROPERTY(QString loginCode READ loginCode NOTIFY changed)
    Q_PROPERTY(QString loginCodeAccessibleName READ loginCodeAccessibleName NOTIFY changed)
    Q_PROPERTY(QString loginURL READ loginURL NOTIFY changed)
    Q_PROPERTY(bool loginURLAllowed READ loginURLAllowed NOTIFY changed)
    Q_PROPERTY(bool codeCopied READ codeCopied NOTIFY changed)
    Q_PROPERTY(QString loginWaiting READ loginWaiting NOTIFY changed)
    /** @brief Raw output while the prompt is not recognised (last 8 lines). */
    Q_PROPERTY(QString loginOutput READ loginOutput NOTIFY changed)
    Q_PROPERTY(QVariantMap loginResult READ loginResult NOTIFY changed)
    /** @brief The last 6 lines of a failed sign-in. */
    Q_PROPERTY(QString loginResultOutput READ loginResultOutput NOTIFY changed)
    Q_PROPERTY(QString keyDraft READ keyDraft WRITE setKeyDraft NOTIFY changed)
    Q_PROPERTY(bool keyWorking READ keyWorking NOTIFY changed)
    Q_PROPERTY(bool keyFieldEnabled READ keyFieldEnabled NOTIFY changed)
    Q_PROPERTY(bool canSaveKey READ canSaveKey NOTIFY changed)
    Q_PROPERTY(QString keyNote READ keyNote NOTIFY changed)
    Q_PROPERTY(bool showCheckAnyway READ showCheckAnyway NOTIFY changed)
    Q_PROPERTY(bool checkAnywayEnabled READ checkAnywayEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmingSignOut READ confirmingSignOut WRITE setConfirmingSignOut NOTIFY changed)

    // Verification and the ready step.
    /** @brief idle, verifying, deferred, failed, connected. */
    Q_PROPERTY(QString verificationPhase READ verificationPhase NOTIFY changed)
    Q_PROPERTY(QVariantMap verificationStatus READ verificationStatus NOTIFY changed)
    Q_PROPERTY(bool verificationConnected READ verificationConnected NOTIFY changed)
    Q_PROPERTY(QVariantMap readyCliStatus READ readyCliStatus NOTIFY changed)
    Q_PROPERTY(QVariantMap readyAccountStatus READ readyAccountStatus NOTIFY changed)
    // The vendor's pages the sheet links to, from the one place that names them.
    Q_PROPERTY(QString installDocsURL READ installDocsURL CONSTANT)
    Q_PROPERTY(QString manageSubscriptionURL READ manageSubscriptionURL CONSTANT)
    Q_PROPERTY(QString apiKeysURL READ apiKeysURL CONSTANT)

public:
    explicit ConnectMuseSheetModel(QObject *parent = nullptr);
    ConnectMuseSheetModel(CorvelModel &model, std::optional<ConnectMuseRequest> request, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *object);

    int step() const { return int(m_step); }
    void setStep(int raw);
    QString stepHeading() const { return stepHeadingFor(m_step); }
    static QString stepHeadingFor(ConnectMuseStep step);
    static QString installDocsURL();
    static QString manageSubscriptionURL();
    static QString apiKeysURL();
    QVariantList pills() const;
    QString reason() const;
    Q_INVOKABLE bool isDone(int step) const;
    bool busy() const;
    bool cliFound() const;

    QString leadingLabel() const;
    QString leadingAccessibleName() const;
    bool showBack() const { return m_step != ConnectMuseStep::install; }
    QString backAccessibleName() const;
    QString primaryLabel() const;
    QString primaryAccessibleName() const;
    bool primaryEnabled() const;
    bool primaryIsDefault() const;

    bool addToPath() const { return m_addToPath; }
    void setAddToPath(bool value);
    bool showInstalledLine() const;
    QString installedLine() const;
    QStringList consentLines() const;
    QString consentAccessibleName() const;
    bool pathToggleEnabled() const;
    QString pathToggleHelp() const;
    QString pathToggleNote() const;
    QString installPhase() const;
    QString installProgress() const;
    QVariantMap installStatus() const;
    QString installPathNote() const;
    QString installProbeNote() const;
    QString installOutput() const;
    QString installOutputAccessibleName() const;
    QString installButtonLabel() const;
    QString replaceAccessibleName() const;
    QString installCommand() const;

    bool signedIn() const;
    QString accountSummary() const;
    QString billingNote() const;
    QString billingTint() const;
    bool signOutEnabled() const { return !busy() && cliFound(); }
    bool loginRunning() const;
    bool metaEnabled() const { return cliFound() && !m_keyWorking; }
    bool metaIsDefault() const { return !signedIn() && cliFound(); }
    QString loginCode() const;
    QString loginCodeAccessibleName() const;
    QString loginURL() const;
    bool loginURLAllowed() const;
    bool codeCopied() const { return m_codeCopied; }
    QString loginWaiting() const;
    QString loginOutput() const;
    QVariantMap loginResult() const;
    QString loginResultOutput() const;
    QString keyDraft() const { return m_keyDraft; }
    void setKeyDraft(const QString &text);
    bool keyWorking() const { return m_keyWorking; }
    bool keyFieldEnabled() const { return !m_keyWorking && cliFound(); }
    bool canSaveKey() const;
    QString keyNote() const;
    bool showCheckAnyway() const { return !signedIn(); }
    bool checkAnywayEnabled() const;
    bool confirmingSignOut() const { return m_confirmingSignOut; }
    void setConfirmingSignOut(bool value);

    QString verificationPhase() const;
    QVariantMap verificationStatus() const;
    bool verificationConnected() const;
    QVariantMap readyCliStatus() const;
    QVariantMap readyAccountStatus() const;

    // The characters of a sign-in code separated by spaces, its groups by
    // ", dash, ", so that a screen reader spells it.
    static QString spelled(const QString &code);
    // The last `count` lines joined by line breaks.
    static QStringList tail(const QStringList &lines, int count);

    // The sheet came on screen: the sign-in state is read afresh, and on the
    // ready step the check starts unless it has run.
    Q_INVOKABLE void appeared();
    // What Return does now: "primary" (the footer's main button), "signIn"
    // (Continue with Meta), "openSignIn" (the running sign-in's page),
    // "install", or "" for nothing.
    Q_INVOKABLE QString returnAction() const;
    Q_INVOKABLE void leadingAction();
    Q_INVOKABLE void back();
    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void startInstall(bool replacing);
    Q_INVOKABLE void keepExisting();
    Q_INVOKABLE QString copyInstallCommand();
    Q_INVOKABLE void startVerify();
    Q_INVOKABLE void startVerifyIfNeeded();
    Q_INVOKABLE void checkAnyway();
    Q_INVOKABLE void signInWithMeta();
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void copyCode();
    // True when the address may be opened; the view opens it.
    Q_INVOKABLE bool openSignInPage();
    Q_INVOKABLE void saveKey();
    Q_INVOKABLE void confirmSignOut();

Q_SIGNALS:
    void changed();
    // A text for assistive technologies to speak.
    void announcement(const QString &text);
    // "Close" or "Start": the presenter dismisses the sheet.
    void closeRequested();

private:
    QCoro::Task<void> runCheckAnyway();
    QCoro::Task<void> runSaveKey(QString key);
    void observeModel();
    void watchReturns();
    void noteModelChange();
    void announceStep();
    QVariantMap statusLine(const QString &icon, const QString &tint, const QString &text) const;

    QPointer<CorvelModel> m_model;
    std::optional<ConnectMuseRequest> m_request;
    ConnectMuseStep m_step = ConnectMuseStep::install;
    bool m_addToPath = false;
    // This sheet started an install: its states are what the step shows.
    bool m_startedInstall = false;
    QString m_keyDraft;
    bool m_keyWorking = false;
    bool m_codeCopied = false;
    bool m_confirmingSignOut = false;
    // What was last seen, so that only changes are announced.
    std::optional<QString> m_lastCode;
    bool m_lastLoggedIn = false;
    bool m_lastInstalled = false;
};

} // namespace corvel
