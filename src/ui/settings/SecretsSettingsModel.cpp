/*
 * Turns the model's secret state and the save draft's state into the texts, rows and button states
 * of the secrets section, and sends its actions back to them. Almost nothing is stored: getters
 * compute their answer at each read, and changes in the model or the draft are passed on as
 * changed() so that bindings read again. Refreshing, staging, removing and saving go through the
 * draft and share its busy flag. History scans and redactions share a separate flag kept here, so
 * one of them can run beside a secret change. The model is held by a guarded pointer, and getters
 * fall back to empty or false results once it is gone.
 */
#include "ui/settings/SecretsSettingsModel.h"

#include "core/records/Plural.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Text.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"

namespace corvel {

const QString SecretsSettingsModel::introductionText = QStringLiteral(
        "API keys and tokens for real work, kept in your keyring. Use secret://name in the terminal, recipes, and "
        "routine prompts \u2014 values substitute at run time and never persist in transcripts. Staging shares a value "
        "with the next turn only, and a turn that receives a value can still echo it: prefer short-lived, scoped "
        "credentials.");

const QString SecretsSettingsModel::historyExplanation = QStringLiteral(
        "A turn that receives a value can echo it into history. Scan to find stored literals (values under 4 "
        "characters are never matched); redaction rewrites them to secret://refs, only when you ask.");

// Without a draft from the caller, one is made as a child and dies with this object. A draft
// passed in keeps its owner and must outlive this object, since it is held by a plain pointer.
SecretsSettingsModel::SecretsSettingsModel(CorvelModel &model, SecretSaveDraft *draft, QObject *parent)
    : QObject(parent), m_model(&model), m_draft(draft ? draft : new SecretSaveDraft(QString(), this))
{
    // A getter that starts to read another model field needs that field's signal in this list, or
    // its binding goes stale.
    for (auto signal : { &CorvelModel::secretNamesChanged, &CorvelModel::secretListLoadedChanged,
                         &CorvelModel::secretListUnavailableChanged, &CorvelModel::secretsErrorChanged,
                         &CorvelModel::stagedSecretsByTaskChanged, &CorvelModel::ephemeralStagedSecretsChanged,
                         &CorvelModel::activeChatIDChanged, &CorvelModel::historyExposureChanged,
                         &CorvelModel::historyScanNoticeChanged })
        connect(&model, signal, this, &SecretsSettingsModel::changed);
    for (auto signal : { &SecretSaveDraft::nameDraftChanged, &SecretSaveDraft::valueDraftChanged,
                         &SecretSaveDraft::mutationBusyChanged, &SecretSaveDraft::noticeChanged })
        connect(m_draft, signal, this, &SecretsSettingsModel::changed);
}

// Zero gives an empty string rather than "0", and so does a lost model.
QString SecretsSettingsModel::storedCount() const
{
    const qsizetype n = m_model ? m_model->secretNames().size() : 0;
    return n == 0 ? QString() : QString::number(n);
}

// Picks the line from three facts: list unavailable, list loaded, any names known. Unavailable is
// weighed before loaded, so a failed first check does not read as still checking. With three names
// known and the list unavailable, the names stay and the line asks for a refresh; with three names
// and a loaded list there is no line.
QString SecretsSettingsModel::statusLine() const
{
    if (!m_model)
        return QString();
    const bool unavailable = m_model->secretListUnavailable();
    const bool loaded = m_model->secretListLoaded();
    const bool any = !m_model->secretNames().isEmpty();
    if (!unavailable && !loaded)
        return QStringLiteral("Checking the keyring for stored secrets\u2026");
    if (unavailable && any)
        return QStringLiteral("Previously known names shown. Refresh to verify their current status.");
    if (!unavailable && any)
        return QString();
    if (unavailable)
        return QStringLiteral("Secret list unavailable. Refresh to check again.");
    return QStringLiteral("No secrets stored.");
}

QVariantList SecretsSettingsModel::rows() const
{
    QVariantList out;
    if (!m_model)
        return out;
    // Read once before the loop, so every row is marked against the same staged list.
    const QStringList staged = m_model->stagedSecretNames();
    for (const QString &name : m_model->secretNames())
        out.append(QVariantMap{ { QStringLiteral("name"), name },
                                { QStringLiteral("reference"), SecretReference::reference(name) },
                                { QStringLiteral("staged"), staged.contains(name) } });
    return out;
}

bool SecretsSettingsModel::showClearStaged() const
{
    return m_model && !m_model->stagedSecretNames().isEmpty();
}

QString SecretsSettingsModel::errorText() const
{
    return m_model ? m_model->secretsError().value_or(QString()) : QString();
}

// True for a save and equally for a refresh, stage or removal, as they all run through the draft.
bool SecretsSettingsModel::busy() const
{
    return m_draft->mutationBusy();
}

QString SecretsSettingsModel::saveButtonTitle() const
{
    return busy() ? QStringLiteral("Working\u2026") : QStringLiteral("Save secret");
}

// Mirrors the conditions SecretSaveDraft::save() checks itself; change both together, or the
// button is enabled for a save that is refused.
bool SecretsSettingsModel::saveEnabled() const
{
    return !busy() && !text::trimmed(m_draft->nameDraft()).isEmpty() && !m_draft->valueDraft().isEmpty();
}

// A notice that repeats the model's error is hidden, because errorText() already gives that line.
// The notice itself stays in the draft and shows again if the model's error changes.
QString SecretsSettingsModel::noticeText() const
{
    const std::optional<QString> &notice = m_draft->notice();
    if (!notice || (m_model && m_model->secretsError() == notice))
        return QString();
    return *notice;
}

bool SecretsSettingsModel::noticeIsError() const
{
    return m_draft->noticeIsError();
}

QString SecretsSettingsModel::scanButtonTitle() const
{
    return m_historyBusy ? QStringLiteral("Checking\u2026") : QStringLiteral("Scan stored history");
}

// Tells three cases apart: no result gives no line, a result with nothing found says so, and a
// result with findings counts them and the chats they are in.
QString SecretsSettingsModel::exposureLine() const
{
    if (!m_model || !m_model->historyExposure())
        return QString();
    const HistoryExposure exposure = *m_model->historyExposure();
    if (!exposure.found.any())
        return QStringLiteral("No stored secret values found.");
    return exposure.found.phrase() + QStringLiteral(" in ") + Plural::count(exposure.chats, QStringLiteral("chat"))
            + QLatin1Char(' ') + exposure.found.verb() + QStringLiteral(" carrying stored secret values.");
}

bool SecretsSettingsModel::exposureIsWarning() const
{
    return m_model && m_model->historyExposure() && m_model->historyExposure()->found.any();
}

QString SecretsSettingsModel::redactButtonTitle() const
{
    // This test also guards the last line, which reads the exposure without checking again that it
    // exists.
    if (!exposureIsWarning())
        return QString();
    if (m_historyBusy)
        return QStringLiteral("Redacting\u2026");
    return QStringLiteral("Redact ") + m_model->historyExposure()->found.phrase();
}

QString SecretsSettingsModel::historyNotice() const
{
    return m_model ? m_model->historyScanNotice().value_or(QString()) : QString();
}

// The operation captures a guarded pointer instead of this, so it needs neither this object nor a
// living model: with the model gone it ends without doing anything. While another change runs,
// runMutation() returns false and the request is dropped, not queued.
void SecretsSettingsModel::refresh()
{
    QPointer<CorvelModel> model = m_model;
    m_draft->runMutation(m_model, [model]() -> QCoro::Task<void> {
        if (model) {
            auto refreshing = model->refreshSecrets();
            co_await refreshing;
        }
    });
}

void SecretsSettingsModel::stage(const QString &name)
{
    QPointer<CorvelModel> model = m_model;
    // The name is captured by copy, since the caller's reference may be gone while the operation
    // waits.
    m_draft->runMutation(m_model, [model, name]() -> QCoro::Task<void> {
        if (model) {
            auto staging = model->stageSecretForTurn(name, CommandOrigin::Toolbar, Uuid::create());
            co_await staging;
        }
    });
}

void SecretsSettingsModel::remove(const QString &name)
{
    QPointer<CorvelModel> model = m_model;
    m_draft->runMutation(m_model, [model, name]() -> QCoro::Task<void> {
        if (model) {
            auto removing = model->removeSecret(name, CommandOrigin::Toolbar, Uuid::create());
            co_await removing;
        }
    });
}

// Calls the model directly, without the draft, so it also works while another change is running.
void SecretsSettingsModel::clearStaged()
{
    if (m_model)
        m_model->setStagedSecretNames({});
}

// Blank fields and a running change are refused inside save(), which then leaves the fields and
// the notice as they were.
void SecretsSettingsModel::saveSecret()
{
    if (m_model)
        m_draft->save(*m_model);
}

void SecretsSettingsModel::setHistoryBusy(bool busy)
{
    if (m_historyBusy == busy)
        return;
    m_historyBusy = busy;
    Q_EMIT changed();
}

// A QCoro task runs at once up to its first wait, so runHistory() has raised the flag before this
// call returns and a second click finds it set.
void SecretsSettingsModel::scanHistory()
{
    if (!m_historyBusy)
        startViewWork(m_model, runHistory(false));
}

void SecretsSettingsModel::redactHistory()
{
    if (!m_historyBusy)
        startViewWork(m_model, runHistory(true));
}

// Serves both the scan and the redaction, which differ only in the model call awaited. Without a
// model it still lowers the flag and emits historyFinished(), so a listener is not left waiting.
QCoro::Task<void> SecretsSettingsModel::runHistory(bool redact)
{
    QPointer<SecretsSettingsModel> self(this);
    QPointer<CorvelModel> model = m_model;
    setHistoryBusy(true);
    if (model) {
        auto running = redact ? model->redactHistorySecretsSafely() : model->scanHistoryForSecretsSafely();
        co_await running;
    }
    // The section may have been closed during the wait; its members must not be touched then.
    if (!self)
        co_return;
    // Lowered before the signal, so a listener can start the next scan or redaction from its
    // handler.
    setHistoryBusy(false);
    Q_EMIT historyFinished();
}

} // namespace corvel
