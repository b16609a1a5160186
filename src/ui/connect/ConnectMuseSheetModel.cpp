/*
 * Backs a three-step connect sheet (install the CLI, sign in, verify) by turning the state of a
 * CorvelModel into labels, status rows and enabled flags, and turning button presses into calls on
 * that model. Model signals and returns to the application arrive in noteModelChange(), which
 * speaks transitions and emits changed() so that bindings read the getters again. Getters compute
 * from the model at each read and tolerate a null one; the object itself keeps the step, the key
 * draft and a few flags. Long work runs as coroutines handed to startViewWork, so code after a
 * co_await must check that the sheet still exists. Moves between steps go through setStep(), which
 * also starts verification on arrival at the last step.
 */
#include "ui/connect/ConnectMuseSheetModel.h"

#include "core/cli/MuseVendorSite.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "ui/design/ApplicationReturn.h"

#include <QtGui/QClipboard>

#include <algorithm>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

// Upper bound on the output lines shown under a running or failed install and under a sign-in that
// has no usable prompt yet.
constexpr int kInstallOutputLines = 8;
constexpr int kFailedLoginLines = 6;

// Read on each call, so the consent text and the progress text name the same host as the current
// vendor site.
QString connectLauncherHost()
{
    return MuseVendorSite::current().host;
}

} // namespace

// Starts without a model: until setModelObject() supplies one, getters fall back to empty text,
// false or "idle", and actions that need a model return early.
ConnectMuseSheetModel::ConnectMuseSheetModel(QObject *parent) : QObject(parent)
{
    watchReturns();
}

// Begins on the step the model picks for the request. The step is assigned directly, not through
// setStep(), so nothing is announced and no verification starts here; appeared() does that once
// the sheet is on screen.
ConnectMuseSheetModel::ConnectMuseSheetModel(CorvelModel &model, std::optional<ConnectMuseRequest> request,
                                             QObject *parent)
    : QObject(parent)
{
    // The request is moved into the member first, because the initial step is worked out from
    // m_request.
    m_request = std::move(request);
    m_model = &model;
    m_step = model.connectMuseInitialStep(m_request);
    observeModel();
    watchReturns();
}

void ConnectMuseSheetModel::watchReturns()
{
    // The sheet offers a terminal install: the CLI then lands while the
    // person is in another window, and nothing of the model changes. Each
    // return to the application reads the search again, so the step sees it.
    onReturnToApplication(this, [this] { noteModelChange(); });
}

QObject *ConnectMuseSheetModel::modelObject() const
{
    return m_model.data();
}

// Swaps the observed model. An object of another type casts to null and so clears the model; the
// step and request then stay as they were, and changed() still goes out so bindings drop the old
// model's values.
void ConnectMuseSheetModel::setModelObject(QObject *object)
{
    auto *model = qobject_cast<CorvelModel *>(object);
    if (model == m_model)
        return;
    // Without this the old model would keep calling noteModelChange(), which would then compare
    // the new model's state on signals that have nothing to do with it.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        // A sheet made by QML answers the request the model holds now.
        m_request = model->connectMuseRequest();
        m_step = model->connectMuseInitialStep(m_request);
        observeModel();
    }
    Q_EMIT changed();
}

// Needs a non-null m_model. The last-seen values are filled in before connecting, so a sheet
// opened on a model that is already signed in or installed announces only later transitions and
// not the state it started with.
void ConnectMuseSheetModel::observeModel()
{
    m_lastCode = m_model->providerLoginPrompt() ? m_model->providerLoginPrompt()->code : std::nullopt;
    m_lastLoggedIn = m_model->providerAuth().loggedIn;
    m_lastInstalled = m_model->museInstallState().phase == MuseInstallState::Phase::succeeded;
    // The braced list compiles only while these signals share one member-pointer type, so a signal
    // with different parameters needs its own connect call. A getter that reads further model
    // state needs the matching signal here, or its binding goes stale until the next change.
    for (auto signal : { &CorvelModel::museInstallStateChanged, &CorvelModel::museInstallLinesChanged,
                         &CorvelModel::providerLoginRunningChanged, &CorvelModel::providerAuthChanged,
                         &CorvelModel::providerLoginPromptChanged, &CorvelModel::providerLoginLinesChanged,
                         &CorvelModel::providerLoginOutcomeChanged, &CorvelModel::providerAuthNoteChanged,
                         &CorvelModel::connectVerificationChanged, &CorvelModel::museCLIFoundOverrideChanged,
                         &CorvelModel::cliVersionLineChanged, &CorvelModel::cliInstallCommandChanged })
        connect(m_model, signal, this, &ConnectMuseSheetModel::noteModelChange);
}

// Compares the model with the last-seen values to speak each transition once, although many
// signals lead here. For example, output lines arriving during a sign-in leave the code equal to
// m_lastCode, so only changed() is emitted.
void ConnectMuseSheetModel::noteModelChange()
{
    if (!m_model)
        return;
    const std::optional<QString> code = m_model->providerLoginPrompt() ? m_model->providerLoginPrompt()->code
                                                                         : std::nullopt;
    if (code != m_lastCode) {
        // Stored before announcing, so a handler that leads back into this method finds no
        // difference and the code isn't spoken twice. The two blocks below follow the same order.
        // A code that goes away updates the memory silently.
        m_lastCode = code;
        if (code)
            Q_EMIT announcement(QStringLiteral("Sign-in code: ") + spelled(*code));
    }
    const bool installed = m_model->museInstallState().phase == MuseInstallState::Phase::succeeded;
    if (installed != m_lastInstalled) {
        m_lastInstalled = installed;
        if (installed)
            Q_EMIT announcement(QStringLiteral("Muse Code installed."));
    }
    const bool loggedIn = m_model->providerAuth().loggedIn;
    if (loggedIn != m_lastLoggedIn) {
        m_lastLoggedIn = loggedIn;
        if (loggedIn)
            Q_EMIT announcement(m_model->museAccount().summary());
    }
    Q_EMIT changed();
}

// --- Frame -----------------------------------------------------------------------

void ConnectMuseSheetModel::setStep(int raw)
{
    const std::optional<ConnectMuseStep> step = connectMuseStepFromRaw(raw);
    if (!step || *step == m_step)
        return;
    // The step changes before the announcement and changed(), so listeners that read back see the
    // new step. Verification comes last, after the ready page is already current.
    m_step = *step;
    announceStep();
    Q_EMIT changed();
    if (m_step == ConnectMuseStep::ready)
        startVerifyIfNeeded();
}

void ConnectMuseSheetModel::announceStep()
{
    Q_EMIT announcement(stepHeading());
}

// Relies on the steps having consecutive raw values from 0: raw value 1 gives "Step 2 of 3: " and
// its title. The title is inserted last, so a percent sign in it isn't taken for a placeholder.
QString ConnectMuseSheetModel::stepHeadingFor(ConnectMuseStep step)
{
    return QStringLiteral("Step %1 of 3: %2").arg(int(step) + 1).arg(connectMuseStepTitle(step));
}

// Builds one row per step, in the order of allConnectMuseSteps(). Done and current are
// independent, so a step can be both. A step with raw value 1 that isn't done gets the icon
// "2.circle"; once done it gets the check mark.
QVariantList ConnectMuseSheetModel::pills() const
{
    QVariantList rows;
    for (ConnectMuseStep step : allConnectMuseSteps()) {
        const bool done = isDone(int(step));
        rows.append(QVariantMap{ { QStringLiteral("title"), connectMuseStepTitle(step) },
                                 { QStringLiteral("icon"), done ? QStringLiteral("checkmark.circle.fill")
                                                                : QStringLiteral("%1.circle").arg(int(step) + 1) },
                                 { QStringLiteral("current"), step == m_step },
                                 { QStringLiteral("done"), done } });
    }
    return rows;
}

QString ConnectMuseSheetModel::reason() const
{
    return m_request && m_request->reason ? *m_request->reason : QString();
}

// A true result also proves that m_model is set, which several callers rely on when they use the
// model right after it.
bool ConnectMuseSheetModel::cliFound() const
{
    return m_model && m_model->museCLIFound();
}

bool ConnectMuseSheetModel::verificationConnected() const
{
    return m_model && CorvelModel::connectProvesAuth(m_model->connectVerification());
}

// An unknown raw value is treated as the install step. Sign-in counts as done in two ways, a
// signed-in account or a verification that proves it, so a successful check completes the step
// even when the account state doesn't show a sign-in.
bool ConnectMuseSheetModel::isDone(int raw) const
{
    switch (connectMuseStepFromRaw(raw).value_or(ConnectMuseStep::install)) {
    case ConnectMuseStep::install:
        return cliFound();
    case ConnectMuseStep::signIn:
        return signedIn() || verificationConnected();
    case ConnectMuseStep::ready:
        return verificationConnected();
    }
    return false;
}

// True while an install or a sign-in runs. It blocks back() and the primary button, so the person
// stays on the step whose job can still be cancelled. Verification isn't part of it.
bool ConnectMuseSheetModel::busy() const
{
    if (!m_model)
        return false;
    return m_model->museInstallState().isRunning() || m_model->providerLoginRunning();
}

// Install is tested before sign-in here, in leadingAccessibleName() and in leadingAction(). Keep
// the three in the same order, or the button would name one job and cancel another.
QString ConnectMuseSheetModel::leadingLabel() const
{
    if (m_model && m_model->museInstallState().isRunning())
        return QStringLiteral("Cancel install");
    if (loginRunning())
        return QStringLiteral("Cancel sign-in");
    return QStringLiteral("Close");
}

QString ConnectMuseSheetModel::leadingAccessibleName() const
{
    if (m_model && m_model->museInstallState().isRunning())
        return QStringLiteral("Cancel the install");
    if (loginRunning())
        return QStringLiteral("Cancel signing in");
    return QStringLiteral("Close Connect Muse Code");
}

void ConnectMuseSheetModel::leadingAction()
{
    if (m_model && m_model->museInstallState().isRunning())
        m_model->cancelMuseInstall();
    else if (loginRunning())
        m_model->cancelProviderLogin();
    else
        Q_EMIT closeRequested();
}

QString ConnectMuseSheetModel::backAccessibleName() const
{
    if (m_step == ConnectMuseStep::install)
        return {};
    // The install step has returned above, so subtracting one always lands on an existing step.
    return QStringLiteral("Back to ") + connectMuseStepTitle(ConnectMuseStep(int(m_step) - 1));
}

void ConnectMuseSheetModel::back()
{
    if (m_step == ConnectMuseStep::install || busy())
        return;
    setStep(int(m_step) - 1);
}

QString ConnectMuseSheetModel::primaryLabel() const
{
    return m_step == ConnectMuseStep::ready ? QStringLiteral("Start") : QStringLiteral("Continue");
}

QString ConnectMuseSheetModel::primaryAccessibleName() const
{
    switch (m_step) {
    case ConnectMuseStep::install:
        return QStringLiteral("Continue to sign in");
    case ConnectMuseStep::signIn:
        return QStringLiteral("Continue to the final check");
    case ConnectMuseStep::ready:
        return QStringLiteral("Start using Muse Code");
    }
    return {};
}

// Decides whether the current step may be left. The ready step asks for the CLI again as well as a
// proven connection, since the CLI can stop being found after an earlier check connected.
bool ConnectMuseSheetModel::primaryEnabled() const
{
    if (busy())
        return false;
    switch (m_step) {
    case ConnectMuseStep::install:
        return cliFound();
    case ConnectMuseStep::signIn:
        return isDone(int(ConnectMuseStep::signIn));
    case ConnectMuseStep::ready:
        return cliFound() && verificationConnected();
    }
    return false;
}

bool ConnectMuseSheetModel::primaryIsDefault() const
{
    // The ready step keeps Return; a disabled "Start" simply ignores it.
    return m_step == ConnectMuseStep::ready || primaryEnabled();
}

// Checks the enabled state itself, because Return can reach this on the ready step while the
// button is disabled. On the last step it closes the sheet; elsewhere it advances by one raw
// value.
void ConnectMuseSheetModel::primaryAction()
{
    if (!primaryEnabled())
        return;
    if (m_step == ConnectMuseStep::ready)
        Q_EMIT closeRequested();
    else
        setStep(int(m_step) + 1);
}

// Names the action that the Return key triggers, with an empty string for none. The primary button
// wins when it is the default; otherwise the step's own main button gets the key. A running
// sign-in makes busy() true, so on the sign-in step the primary button can't take Return from the
// sign-in page.
QString ConnectMuseSheetModel::returnAction() const
{
    if (primaryIsDefault())
        return QStringLiteral("primary");
    if (m_step == ConnectMuseStep::signIn) {
        // A running sign-in waits on its page; only a vendor's address opens.
        if (loginRunning())
            return loginURLAllowed() ? QStringLiteral("openSignIn") : QString();
        if (metaIsDefault() && metaEnabled())
            return QStringLiteral("signIn");
    }
    // The button label is non-empty only when the install is idle, failed or cancelled. Return
    // therefore can't start a second install, nor answer the question about replacing an existing
    // file.
    if (m_step == ConnectMuseStep::install && !cliFound() && !installButtonLabel().isEmpty())
        return QStringLiteral("install");
    return {};
}

// Covers a sheet that opens directly on the ready step, where setStep() never ran and so no
// verification was started. The account state is refreshed on every appearance, whatever the step.
void ConnectMuseSheetModel::appeared()
{
    if (m_step == ConnectMuseStep::ready)
        startVerifyIfNeeded();
    if (m_model)
        m_model->refreshProviderAuth();
}

QVariantMap ConnectMuseSheetModel::statusLine(const QString &icon, const QString &tint, const QString &text) const
{
    return { { QStringLiteral("icon"), icon }, { QStringLiteral("tint"), tint }, { QStringLiteral("text"), text } };
}

// Keeps the last count lines. With 20 lines and a count of 8 it starts at index 12; with 5 lines
// the difference is -3, which is raised to 0 so the whole list is returned.
QStringList ConnectMuseSheetModel::tail(const QStringList &lines, int count)
{
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

// Separates the characters so that a screen reader speaks them one at a time instead of as a word.
// "AB-12" becomes "A B, dash, 1 2", and an empty code stays empty.
QString ConnectMuseSheetModel::spelled(const QString &code)
{
    QStringList groups;
    for (const QString &piece : code.split(QLatin1Char('-'))) {
        QStringList letters;
        for (const QChar c : piece)
            letters.append(QString(c));
        groups.append(letters.join(QLatin1Char(' ')));
    }
    return groups.join(QStringLiteral(", dash, "));
}

// --- Install step ------------------------------------------------------------------

void ConnectMuseSheetModel::setAddToPath(bool value)
{
    if (m_addToPath == value)
        return;
    m_addToPath = value;
    Q_EMIT changed();
}

// Tells a CLI that was already there from one this sheet is installing. After a success it steps
// aside, because installStatus() then shows its own row with the path and version.
bool ConnectMuseSheetModel::showInstalledLine() const
{
    if (!cliFound())
        return false;
    // cliFound() returned true, so m_model is non-null from here on.
    const MuseInstallState::Phase phase = m_model->museInstallState().phase;
    if (phase == MuseInstallState::Phase::succeeded)
        return false;
    // The launcher is in place before its own install runs: an install
    // started here that is still running, failed or was stopped would
    // otherwise read as Muse Code installed.
    return !(m_startedInstall && phase != MuseInstallState::Phase::idle);
}

QString ConnectMuseSheetModel::installedLine() const
{
    const std::optional<QString> path = m_model ? m_model->effectiveMusePath() : std::nullopt;
    return QStringLiteral("Muse Code is installed at ") + path.value_or(QStringLiteral("an unknown path"))
            + QLatin1Char('.');
}

QStringList ConnectMuseSheetModel::consentLines() const
{
    const QString destination = m_model ? m_model->museInstallDestination() : QString();
    return { QStringLiteral("Downloads Meta's launcher script from ") + connectLauncherHost()
                     + QStringLiteral(" over HTTPS, and checks it first (its published checksum when Meta sends "
                                      "one, and a syntax check)."),
             QStringLiteral("Saves it as ") + destination + QLatin1Char('.'),
             QStringLiteral("The launcher then downloads Meta's Muse Code program into the same folder and verifies "
                            "it before use."),
             QStringLiteral("Nothing asks for an administrator password. To remove it later, delete those files.") };
}

// Repeats consentLines() as one shorter spoken sentence run. The texts are separate literals, so a
// change to what installing does has to be made in both.
QString ConnectMuseSheetModel::consentAccessibleName() const
{
    const QString destination = m_model ? m_model->museInstallDestination() : QString();
    return QStringLiteral("What installing does: ") + QStringLiteral("Downloads Meta's launcher script from ")
            + connectLauncherHost() + QStringLiteral(" over HTTPS and checks it first. ") + QStringLiteral("Saves it as ")
            + destination + QStringLiteral(". The launcher ")
            + QStringLiteral("then downloads Meta's Muse Code program into the same folder ")
            + QStringLiteral("and verifies it. No administrator password.");
}

// Locked during an install because startInstall() has already passed the value on; a later flip
// would have no effect on that run.
bool ConnectMuseSheetModel::pathToggleEnabled() const
{
    return !(m_model && m_model->museInstallState().isRunning());
}

QString ConnectMuseSheetModel::installPhase() const
{
    if (!m_model)
        return QStringLiteral("idle");
    switch (m_model->museInstallState().phase) {
    case MuseInstallState::Phase::idle:
        return QStringLiteral("idle");
    case MuseInstallState::Phase::downloading:
        return QStringLiteral("downloading");
    case MuseInstallState::Phase::installing:
        return QStringLiteral("installing");
    case MuseInstallState::Phase::confirmReplace:
        return QStringLiteral("confirmReplace");
    case MuseInstallState::Phase::succeeded:
        return QStringLiteral("succeeded");
    case MuseInstallState::Phase::failed:
        return QStringLiteral("failed");
    case MuseInstallState::Phase::cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("idle");
}

// Only the two working phases have progress text. The outcomes and the replace question are
// covered by installStatus(), so the two never show at the same time.
QString ConnectMuseSheetModel::installProgress() const
{
    if (!m_model)
        return {};
    switch (m_model->museInstallState().phase) {
    case MuseInstallState::Phase::downloading:
        return QStringLiteral("Downloading the launcher from ") + connectLauncherHost() + QStringLiteral("\u2026");
    case MuseInstallState::Phase::installing:
        return QStringLiteral("Downloading Muse Code from Meta. This can take a few minutes.");
    default:
        return {};
    }
}

QVariantMap ConnectMuseSheetModel::installStatus() const
{
    if (!m_model)
        return {};
    // The meaning of state.text depends on the phase: the path in the way for confirmReplace, the
    // installed path for succeeded, and the whole message for failed.
    const MuseInstallState state = m_model->museInstallState();
    switch (state.phase) {
    case MuseInstallState::Phase::confirmReplace:
        return statusLine(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning"),
                          state.text + QStringLiteral(" already exists and isn't the Muse Code launcher. Replace it?"));
    case MuseInstallState::Phase::succeeded: {
        QString text = QStringLiteral("Installed at ") + state.text;
        if (state.version)
            text += QStringLiteral(" \u2014 ") + *state.version;
        return statusLine(QStringLiteral("checkmark.circle.fill"), QStringLiteral("success"), text + QLatin1Char('.'));
    }
    case MuseInstallState::Phase::failed:
        return statusLine(QStringLiteral("xmark.octagon.fill"), QStringLiteral("danger"), state.text);
    case MuseInstallState::Phase::cancelled:
        return statusLine(QStringLiteral("slash.circle"), QStringLiteral("warning"),
                          QStringLiteral("Install cancelled. Nothing was changed if it stopped before the launcher "
                                         "was saved."));
    default:
        return {};
    }
}

QString ConnectMuseSheetModel::pathToggleHelp() const
{
    const QString profile = m_model ? m_model->museShellProfile() : QStringLiteral("~/.profile");
    return QStringLiteral("Adds one line to ") + profile + QStringLiteral(" so the terminal finds muse. Corvel doesn't need it.");
}

QString ConnectMuseSheetModel::pathToggleNote() const
{
    const QString profile = m_model ? m_model->museShellProfile() : QStringLiteral("~/.profile");
    return QStringLiteral("Adds one line to ") + profile + QStringLiteral(" so the terminal finds muse. Corvel finds it either way.");
}

// Notes about the PATH line and the probe belong to a finished install, so both getters return
// nothing outside the succeeded phase, even if the state carries a note.
QString ConnectMuseSheetModel::installPathNote() const
{
    if (!m_model || m_model->museInstallState().phase != MuseInstallState::Phase::succeeded)
        return {};
    return m_model->museInstallState().pathNote.value_or(QString());
}

QString ConnectMuseSheetModel::installProbeNote() const
{
    if (!m_model || m_model->museInstallState().phase != MuseInstallState::Phase::succeeded)
        return {};
    return m_model->museInstallState().probeNote.value_or(QString());
}

// Output is shown while the installer runs and kept after a failure so the reason stays readable.
// Success and cancellation hide it.
QString ConnectMuseSheetModel::installOutput() const
{
    if (!m_model)
        return {};
    const MuseInstallState::Phase phase = m_model->museInstallState().phase;
    if (phase != MuseInstallState::Phase::installing && phase != MuseInstallState::Phase::failed)
        return {};
    return tail(m_model->museInstallLines(), kInstallOutputLines).join(QLatin1Char('\n'));
}

QString ConnectMuseSheetModel::installOutputAccessibleName() const
{
    if (installOutput().isEmpty())
        return {};
    return QStringLiteral("Installer output: ")
            + tail(m_model->museInstallLines(), kInstallOutputLines).join(QStringLiteral(". "));
}

// An empty label also means that no install can be started now: returnAction() uses it as that
// test, so giving another phase a label would let Return start an install there.
QString ConnectMuseSheetModel::installButtonLabel() const
{
    if (!m_model)
        return {};
    switch (m_model->museInstallState().phase) {
    case MuseInstallState::Phase::idle:
        return QStringLiteral("Install Muse Code");
    case MuseInstallState::Phase::failed:
    case MuseInstallState::Phase::cancelled:
        return QStringLiteral("Try again");
    default:
        return {};
    }
}

QString ConnectMuseSheetModel::replaceAccessibleName() const
{
    if (!m_model)
        return {};
    return QStringLiteral("Replace ") + m_model->museInstallState().text + QStringLiteral(" with the Muse Code launcher");
}

// Trimmed so that a command of only whitespace counts as none; copyInstallCommand() then explains
// what to do instead and leaves the clipboard alone.
QString ConnectMuseSheetModel::installCommand() const
{
    if (!m_model)
        return {};
    return m_model->cliInstallCommand().value_or(QString()).trimmed();
}

// Serves both the first attempt and the answer to the replace question; replacing is passed on to
// the model.
void ConnectMuseSheetModel::startInstall(bool replacing)
{
    if (!m_model)
        return;
    // Set before the install is created, so a state change during that call already makes
    // showInstalledLine() hide its line.
    m_startedInstall = true;
    // Only the switch's value at the start of an install matters.
    m_model->startViewWork(m_model->installMuseCLI(replacing, m_addToPath, CommandOrigin::Toolbar, Uuid::create()));
}

// Declines the replacement by putting the default install state back. The phase check keeps a late
// click from wiping the state of an install that has since moved on.
void ConnectMuseSheetModel::keepExisting()
{
    if (m_model && m_model->museInstallState().phase == MuseInstallState::Phase::confirmReplace)
        m_model->setMuseInstallState({});
}

// The message is both announced for assistive technology and returned, so the caller can show the
// same words.
QString ConnectMuseSheetModel::copyInstallCommand()
{
    const QString command = installCommand();
    QString text;
    if (command.isEmpty()) {
        text = QStringLiteral("No install command configured \u2014 see the install docs or Locate an installed muse.");
    } else {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(command);
        }
        text = QStringLiteral("Copied. Paste it into the terminal and press Return, then Check below.");
    }
    Q_EMIT announcement(text);
    return text;
}

// --- Sign-in step ------------------------------------------------------------------

bool ConnectMuseSheetModel::signedIn() const
{
    return m_model && m_model->museAccount().isSignedIn();
}

QString ConnectMuseSheetModel::accountSummary() const
{
    return m_model ? m_model->museAccount().summary() : QString();
}

QString ConnectMuseSheetModel::billingNote() const
{
    return m_model ? m_model->museAccount().billingNote().value_or(QString()) : QString();
}

QString ConnectMuseSheetModel::billingTint() const
{
    return m_model && m_model->museAccount().kind == MuseAccountKind::Kind::apiKey ? QStringLiteral("warning")
                                                                                   : QStringLiteral("secondaryText");
}

bool ConnectMuseSheetModel::loginRunning() const
{
    return m_model && m_model->providerLoginRunning();
}

QString ConnectMuseSheetModel::loginCode() const
{
    if (!m_model || !m_model->providerLoginPrompt())
        return {};
    return m_model->providerLoginPrompt()->code.value_or(QString());
}

QString ConnectMuseSheetModel::loginCodeAccessibleName() const
{
    return QStringLiteral("Sign-in code: ") + spelled(loginCode());
}

// Returned even when the address isn't an allowed one, so that it can be displayed; whether it may
// be opened is decided by loginURLAllowed(). The encoded form is used, so unusual characters
// appear escaped.
QString ConnectMuseSheetModel::loginURL() const
{
    if (!m_model || !m_model->providerLoginPrompt() || !m_model->providerLoginPrompt()->url)
        return {};
    return m_model->providerLoginPrompt()->url->toString(QUrl::FullyEncoded);
}

bool ConnectMuseSheetModel::loginURLAllowed() const
{
    if (!m_model || !m_model->providerLoginPrompt() || !m_model->providerLoginPrompt()->url)
        return false;
    return MuseConnectLinks::isAllowedSignInURL(*m_model->providerLoginPrompt()->url);
}

// An unrecognized prompt is treated like no prompt at all: the text stays on "Starting sign-in"
// until the model has one it understands. loginRunning() has already established that m_model is
// set.
QString ConnectMuseSheetModel::loginWaiting() const
{
    if (!loginRunning())
        return {};
    const auto &prompt = m_model->providerLoginPrompt();
    return prompt && !prompt->isUnrecognized() ? QStringLiteral("Waiting for approval\u2026")
                                               : QStringLiteral("Starting sign-in\u2026");
}

// Counterpart of loginWaiting(): raw lines are shown only while there is no recognized prompt, so
// the person can still follow a sign-in whose output wasn't understood.
QString ConnectMuseSheetModel::loginOutput() const
{
    if (!loginRunning())
        return {};
    const auto &prompt = m_model->providerLoginPrompt();
    if (prompt && !prompt->isUnrecognized())
        return {};
    return tail(m_model->providerLoginLines(), kInstallOutputLines).join(QLatin1Char('\n'));
}

// Shows the outcome of the last sign-in only when none is running, so a retry hides the old
// failure at once. Success returns no row, and the optional is tested first because the switch
// dereferences it.
QVariantMap ConnectMuseSheetModel::loginResult() const
{
    if (!m_model || loginRunning() || !m_model->providerLoginOutcome())
        return {};
    switch (*m_model->providerLoginOutcome()) {
    case ProviderLoginOutcome::failed:
        return statusLine(QStringLiteral("xmark.octagon.fill"), QStringLiteral("danger"),
                          QStringLiteral("Sign-in didn't finish. The last lines from Muse Code are below."));
    case ProviderLoginOutcome::cancelled:
        return statusLine(QStringLiteral("slash.circle"), QStringLiteral("warning"), QStringLiteral("Sign-in cancelled."));
    case ProviderLoginOutcome::succeeded:
        return {};
    }
    return {};
}

QString ConnectMuseSheetModel::loginResultOutput() const
{
    // Comparing the optional directly also covers a missing outcome, which is unequal to failed
    // and so returns nothing.
    if (!m_model || loginRunning() || m_model->providerLoginOutcome() != ProviderLoginOutcome::failed)
        return {};
    return tail(m_model->providerLoginLines(), kFailedLoginLines).join(QLatin1Char('\n'));
}

void ConnectMuseSheetModel::setKeyDraft(const QString &text)
{
    if (m_keyDraft == text)
        return;
    m_keyDraft = text;
    Q_EMIT changed();
}

// m_keyWorking keeps a second save from starting while the first is stored. Trimming serves only
// the emptiness test; saveKey() passes the draft on as typed. cliFound() also ensures that there
// is a model for runSaveKey().
bool ConnectMuseSheetModel::canSaveKey() const
{
    return !m_keyWorking && cliFound() && !loginRunning() && !m_keyDraft.trimmed().isEmpty();
}

// Picks notes about key storage out of the model's general sign-in note by their opening words.
// The match is on text and case, so rewording those notes in the model would make them vanish
// here.
QString ConnectMuseSheetModel::keyNote() const
{
    if (!m_model || !m_model->providerAuthNote())
        return {};
    const QString note = *m_model->providerAuthNote();
    return note.startsWith(QLatin1String("Key storage")) ? note : QString();
}

// Works without a signed-in account, so that the check itself can prove the sign-in. It is off
// during a verification, which keeps a second one from being started from this button.
bool ConnectMuseSheetModel::checkAnywayEnabled() const
{
    return cliFound() && !busy() && verificationPhase() != QLatin1String("verifying");
}

void ConnectMuseSheetModel::setConfirmingSignOut(bool value)
{
    if (m_confirmingSignOut == value)
        return;
    m_confirmingSignOut = value;
    Q_EMIT changed();
}

QString ConnectMuseSheetModel::installDocsURL()
{
    return MuseConnectLinks::installDocs().toString(QUrl::FullyEncoded);
}

QString ConnectMuseSheetModel::manageSubscriptionURL()
{
    return MuseConnectLinks::manageSubscription().toString(QUrl::FullyEncoded);
}

QString ConnectMuseSheetModel::apiKeysURL()
{
    return MuseConnectLinks::apiKeys().toString(QUrl::FullyEncoded);
}

// Repeats the enabled checks instead of trusting the button, since Return can lead here too, and a
// second sign-in must not start while one runs.
void ConnectMuseSheetModel::signInWithMeta()
{
    if (!m_model || !metaEnabled() || loginRunning())
        return;
    m_model->startViewWork(m_model->providerLogin(CommandOrigin::Toolbar, Uuid::create()));
}

void ConnectMuseSheetModel::cancelSignIn()
{
    if (m_model)
        m_model->cancelProviderLogin();
}

void ConnectMuseSheetModel::copyCode()
{
    const QString code = loginCode();
    if (code.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(code);
    }
    m_codeCopied = true;
    Q_EMIT announcement(QStringLiteral("Code copied."));
    Q_EMIT changed();
}

// Opens nothing itself: the result tells the caller whether it may open the address.
bool ConnectMuseSheetModel::openSignInPage()
{
    // An address off the vendor's sign-in domains is shown, never opened.
    return loginURLAllowed();
}

void ConnectMuseSheetModel::saveKey()
{
    if (!canSaveKey())
        return;
    // Copied before the draft is cleared, as the coroutine still needs the text.
    const QString key = m_keyDraft;
    // The key leaves the field at once, whatever the outcome.
    m_keyDraft.clear();
    // Raised before changed() goes out, so bindings that read canSaveKey() see the save in
    // progress.
    m_keyWorking = true;
    Q_EMIT changed();
    startViewWork(m_model, runSaveKey(key));
}

// Stores the key and, if that worked, checks the connection. The key is taken by value because the
// coroutine can outlive the caller's local. m_model must be non-null on entry, which canSaveKey()
// ensures.
QCoro::Task<void> ConnectMuseSheetModel::runSaveKey(QString key)
{
    // Either object can be destroyed while the coroutine is suspended. The local pointers turn
    // null in that case, and the local model also stays the one that stored the key if the sheet
    // is given another.
    QPointer<ConnectMuseSheetModel> self(this);
    QPointer<CorvelModel> model = m_model;
    auto storing = model->providerSetKey(std::move(key), CommandOrigin::Toolbar, Uuid::create());
    const bool stored = co_await std::move(storing);
    // Runs for success and failure alike, or a failed save would leave canSaveKey() false for
    // good.
    if (self) {
        m_keyWorking = false;
        Q_EMIT changed();
    }
    // Uses the local model and no members, so the check goes ahead even if the sheet was closed
    // while the key was being stored.
    if (stored && model) {
        auto verifying = model->verifyMuseConnection();
        co_await std::move(verifying);
    }
}

// The confirmation closes first, before the sign-out runs, so the question can't be answered
// twice.
void ConnectMuseSheetModel::confirmSignOut()
{
    setConfirmingSignOut(false);
    if (m_model)
        m_model->startViewWork(m_model->providerLogout(CommandOrigin::Toolbar, Uuid::create()));
}

// --- Verification and the ready step -------------------------------------------------

QString ConnectMuseSheetModel::verificationPhase() const
{
    if (!m_model)
        return QStringLiteral("idle");
    switch (m_model->connectVerification().phase) {
    case ConnectVerification::Phase::idle:
        return QStringLiteral("idle");
    case ConnectVerification::Phase::verifying:
        return QStringLiteral("verifying");
    case ConnectVerification::Phase::connected:
        return QStringLiteral("connected");
    case ConnectVerification::Phase::failed:
        return QStringLiteral("failed");
    case ConnectVerification::Phase::deferred:
        return QStringLiteral("deferred");
    }
    return QStringLiteral("idle");
}

// Returns a row only for finished or deferred checks; idle and verifying give an empty map, and
// the running state is read from verificationPhase().
QVariantMap ConnectMuseSheetModel::verificationStatus() const
{
    if (!m_model)
        return {};
    const ConnectVerification v = m_model->connectVerification();
    switch (v.phase) {
    case ConnectVerification::Phase::deferred:
        return statusLine(QStringLiteral("clock"), QStringLiteral("warning"), v.text);
    case ConnectVerification::Phase::failed:
        return statusLine(QStringLiteral("xmark.octagon.fill"), QStringLiteral("danger"), v.text);
    case ConnectVerification::Phase::connected: {
        // A connection without models isn't shown as a success, because the CLI answered but there
        // is nothing to work with.
        if (v.modelCount < 1)
            return statusLine(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning"),
                              QStringLiteral("Muse Code started, but no models are available. Sign in or check your "
                                             "account access, then try again."));
        // Prefers the model's own ID to a count. Without an ID, a count of 1 reads "1 model
        // available" and 3 reads "3 models available".
        const QString detail = v.modelID ? QStringLiteral("Model: ") + *v.modelID
                                         : QStringLiteral("%1 model%2 available")
                                                   .arg(v.modelCount)
                                                   .arg(v.modelCount == 1 ? QString() : QStringLiteral("s"));
        return statusLine(QStringLiteral("checkmark.circle.fill"), QStringLiteral("success"),
                          QStringLiteral("Connected. ") + detail + QLatin1Char('.'));
    }
    default:
        return {};
    }
}

QVariantMap ConnectMuseSheetModel::readyCliStatus() const
{
    if (!cliFound())
        return statusLine(QStringLiteral("xmark.octagon.fill"), QStringLiteral("danger"),
                          QStringLiteral("Muse Code isn't installed."));
    // Falls back from the most to the least specific: the version line, then the path, then the
    // plain name.
    QString what = QStringLiteral("Muse Code");
    if (m_model->cliVersionLine())
        what = *m_model->cliVersionLine();
    else if (const std::optional<QString> path = m_model->effectiveMusePath())
        what = *path;
    return statusLine(QStringLiteral("checkmark.circle.fill"), QStringLiteral("success"),
                      QStringLiteral("Installed: ") + what);
}

QVariantMap ConnectMuseSheetModel::readyAccountStatus() const
{
    return signedIn() ? statusLine(QStringLiteral("checkmark.circle.fill"), QStringLiteral("success"), accountSummary())
                      : statusLine(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning"),
                                   accountSummary());
}

// Starts a check whatever the last result was, unlike startVerifyIfNeeded(), so it can repeat one
// that has already connected.
void ConnectMuseSheetModel::startVerify()
{
    if (m_model)
        m_model->startViewWork(m_model->verifyMuseConnection());
}

// Called on arrival at the ready step, by setStep() or appeared(). A connected result is reused
// and a running check is left alone; idle, failed and deferred lead to a new check, provided the
// CLI is found.
void ConnectMuseSheetModel::startVerifyIfNeeded()
{
    if (!m_model)
        return;
    const ConnectVerification::Phase phase = m_model->connectVerification().phase;
    if (phase == ConnectVerification::Phase::connected || phase == ConnectVerification::Phase::verifying)
        return;
    if (!cliFound())
        return;
    startVerify();
}

void ConnectMuseSheetModel::checkAnyway()
{
    if (!m_model || !checkAnywayEnabled())
        return;
    startViewWork(m_model, runCheckAnyway());
}

// Verifies from the sign-in step and moves to the ready step if that proves the account. m_model
// is used only before the first suspension, where checkAnyway() has just tested it.
QCoro::Task<void> ConnectMuseSheetModel::runCheckAnyway()
{
    QPointer<ConnectMuseSheetModel> self(this);
    auto verifying = m_model->verifyMuseConnection();
    co_await std::move(verifying);
    // A round trip that lists models proves the sign-in, wherever the user
    // has moved meanwhile.
    if (self && verificationConnected())
        setStep(int(ConnectMuseStep::ready));
}

} // namespace corvel
