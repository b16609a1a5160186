/*
 * Keeps the walkthrough's own state (page, replay flag, whether the connect sheet shows) and works
 * out the texts and button states from it and the application model each time they are read. No
 * text is cached, so the single changed() signal is enough to refresh the bindings. The footer's
 * buttons move through setPage(), which guards the range and announces the new step. The
 * walkthrough ends through done(), emitted by finish() or, in a replay, also by skip() and
 * close().
 */
#include "ui/connect/OnboardingModel.h"

#include "core/prefs/PreferenceStore.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "ui/design/ApplicationReturn.h"
#include "ui/settings/SettingsViewModel.h"

namespace corvel {

OnboardingModel::OnboardingModel(QObject *parent) : QObject(parent)
{
    watchReturns();
}

// The replay flag is assigned directly, before the model is bound, so whatever reads the object on
// the first changed() already sees the right mode.
OnboardingModel::OnboardingModel(CorvelModel &model, bool replay, QObject *parent) : QObject(parent)
{
    m_replay = replay;
    setModelObject(&model);
    watchReturns();
}

// Both constructors call this, since QML may set the model later or replace it. The handler
// therefore tests the pointer at each return instead of capturing a model.
void OnboardingModel::watchReturns()
{
    // A CLI installed from a terminal meanwhile changes nothing of the
    // model: each return to the application reads the search again.
    onReturnToApplication(this, [this] {
        if (m_model)
            Q_EMIT changed();
    });
}

// The index counts from 0 and the text from 1: index 2 gives "Step 3 of 4: Connect Muse Code",
// while -1 and 4 give no heading. The total is written into the text, so it has to change together
// with kPageCount.
std::optional<QString> OnboardingModel::stepHeadingFor(int index, bool cliReady)
{
    if (index < 0 || index >= kPageCount)
        return std::nullopt;
    return QStringLiteral("Step %1 of 4: %2").arg(index + 1).arg(pageTitle(index, cliReady));
}

QString OnboardingModel::pageTitle(int index, bool cliReady)
{
    switch (index) {
    case 0:
        return QStringLiteral("Welcome to Corvel");
    case 1:
        return QStringLiteral("You stay in charge");
    case 2:
        return QStringLiteral("Connect Muse Code");
    case 3:
        // Only a connected agent makes the person set; otherwise the page
        // says what is still to do.
        return cliReady ? QStringLiteral("You're set") : QStringLiteral("Almost set \u2014 Muse Code is not connected");
    default:
        return {};
    }
}

// The publisher's pages, as the about box names them.
QUrl OnboardingModel::termsURL()
{
    return QUrl(SettingsViewModel::termsURL());
}

QUrl OnboardingModel::privacyURL()
{
    return QUrl(SettingsViewModel::privacyURL());
}

QObject *OnboardingModel::modelObject() const
{
    return m_model.data();
}

void OnboardingModel::setModelObject(QObject *object)
{
    // When rebindModel() returns false nothing is announced. A text that comes to depend on
    // another model field needs that field's signal in this list, or its binding keeps the old
    // value.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::providerAuthChanged, &CorvelModel::museCLIFoundOverrideChanged,
                       &CorvelModel::museInstallStateChanged, &CorvelModel::providerLoginRunningChanged,
                       &CorvelModel::connectVerificationChanged },
                     &OnboardingModel::changed))
        return;
    Q_EMIT changed();
}

void OnboardingModel::setReplay(bool value)
{
    if (m_replay == value)
        return;
    m_replay = value;
    Q_EMIT changed();
}

void OnboardingModel::setPage(int page)
{
    // A page out of range is ignored, not clamped, and so is the current page, which keeps a
    // screen reader from hearing the same step twice.
    if (page < 0 || page >= kPageCount || page == m_page)
        return;
    // The page must be stored before the announcement, because stepHeading() reads it.
    m_page = page;
    Q_EMIT announcement(stepHeading());
    Q_EMIT changed();
}

bool OnboardingModel::cliFound() const
{
    return m_model && m_model->museCLIFound();
}

bool OnboardingModel::cliReady() const
{
    // Both halves are needed: an account that is signed in while the executable is missing still
    // gives the "Almost set" title and the "Connect" label.
    return cliFound() && signedIn();
}

QString OnboardingModel::cliStatusText() const
{
    // The row names the executable itself, whatever a test override says.
    const std::optional<QString> path = m_model ? m_model->effectiveMusePath() : std::nullopt;
    if (path)
        return QStringLiteral("Muse Code found at ") + *path;
    return QStringLiteral("Muse Code not found \u2014 live turns need it. Local work still runs without it.");
}

QString OnboardingModel::accountSummary() const
{
    return m_model ? m_model->museAccount().summary() : QString();
}

bool OnboardingModel::signedIn() const
{
    return m_model && m_model->museAccount().isSignedIn();
}

QString OnboardingModel::connectButtonLabel() const
{
    return cliReady() ? QStringLiteral("Review connection\u2026") : QStringLiteral("Connect Muse Code\u2026");
}

QString OnboardingModel::connectButtonAccessibleName() const
{
    return cliReady() ? QStringLiteral("Review the Muse Code connection")
                      : QStringLiteral("Connect Muse Code: install and sign in");
}

QString OnboardingModel::doneBody() const
{
    if (cliReady())
        return QStringLiteral("Muse Code is connected. Open a project and send your first task.");
    return QStringLiteral("Connect Muse Code any time from Settings \u203a Dora VEZ & Account, or the Set up\u2026 "
                          "button in a chat. You can organize projects, capture checkpoints, and save routines "
                          "without signing in. Running a routine requires Muse Code.");
}

void OnboardingModel::setShowingConnect(bool value)
{
    if (m_showingConnect == value)
        return;
    m_showingConnect = value;
    Q_EMIT changed();
}

bool OnboardingModel::connectBusy() const
{
    return m_model && (m_model->museInstallState().isRunning() || m_model->providerLoginRunning());
}

void OnboardingModel::appeared()
{
    if (m_model)
        m_model->refreshProviderAuth();
}

void OnboardingModel::next()
{
    // showSkip() holds on pages 0 to 2, so page 2 still advances to 3 and the last page stays put.
    if (showSkip())
        setPage(m_page + 1);
}

void OnboardingModel::back()
{
    if (showBack())
        setPage(m_page - 1);
}

void OnboardingModel::skip()
{
    if (!showSkip())
        return;
    // A first run only jumps to the last page, so the user still has to pass through finish(),
    // where the run is recorded. A replay has nothing to record and ends at once.
    if (m_replay)
        Q_EMIT done();
    else
        setPage(3);
}

void OnboardingModel::close()
{
    if (m_replay)
        Q_EMIT done();
}

void OnboardingModel::finish()
{
    // Calls from pages 0 to 2 do nothing, so a first run can't be recorded early. Without a model
    // the walkthrough still ends, but nothing is written.
    if (!showFinish())
        return;
    // Only the end of a first run records it; a replay leaves it as it was.
    if (!m_replay && m_model)
        m_model->preferences().setBool(QStringLiteral("corvel.onboarded"), true);
    Q_EMIT done();
}

} // namespace corvel
