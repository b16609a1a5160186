/*
 * Runs the sheet's two asynchronous jobs, building the preview bodies and archiving them, as
 * coroutines that check whether this object still exists after their wait. open() and
 * setRedacted() raise m_generation and start a preview; its bodies land in m_reviewed, and save()
 * hands a copy of them to runSave(). A failed save shows through m_failure, a finished one leaves
 * through done(). State is set before the shared changed signal goes out, since its listeners read
 * it back at once.
 */
#include "ui/settings/DiagnosticsSheetModel.h"

#include "core/prefs/PreferenceStore.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace corvel {

DiagnosticsSheetModel::DiagnosticsSheetModel(CorvelModel *model, QObject *parent) : QObject(parent), m_model(model), m_diagnostics(model)
{
    // Without a model the sheet can still be made: the two technical lines read as empty and a
    // preview task returns before doing any work.
    if (!model)
        return;
    connect(model, &CorvelModel::runtimeConnectedChanged, this, &DiagnosticsSheetModel::changed);
    connect(model, &CorvelModel::cliVersionLineChanged, this, &DiagnosticsSheetModel::changed);
    // The two technical lines follow what they are made of: the posture keys
    // and the executable override in the preferences, and the version and
    // schema the host reported.
    connect(&model->preferences(), &PreferenceStore::valueChanged, this, &DiagnosticsSheetModel::changed);
    connect(model, &CorvelModel::museResolvedVersionsChanged, this, &DiagnosticsSheetModel::changed);
    connect(model, &CorvelModel::museSchemaFingerprintChanged, this, &DiagnosticsSheetModel::changed);
    connect(model, &CorvelModel::museSchemaFingerprintOverrideChanged, this, &DiagnosticsSheetModel::changed);
}

QUrl DiagnosticsSheetModel::suggestedFile()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The platform can name a downloads folder that does not exist on disk, so the name alone is
    // not enough.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(QDir(folder).filePath(suggestedFileName));
}

QString DiagnosticsSheetModel::serveArgumentsLine() const
{
    return m_model ? m_model->serveHostArguments().join(QLatin1Char(' ')) : QString();
}

QString DiagnosticsSheetModel::protocolLine() const
{
    return m_model ? m_model->museRuntimeProvenanceLine() : QString();
}

void DiagnosticsSheetModel::open()
{
    // Each showing starts as the first did. A save that ended leaves the
    // sheet busy until it is dismissed, so without this a second export
    // would find Save disabled for good.
    m_redacted = true;
    m_busy = false;
    m_failure.reset();
    m_reviewed.reset();
    m_preview = preparingText;
    Q_EMIT changed();
    // The raised generation makes a preview left over from an earlier showing drop its result,
    // even if its switch value is the same.
    startViewWork(m_model, loadPreview(++m_generation, m_redacted));
}

void DiagnosticsSheetModel::setRedacted(bool on)
{
    if (m_busy || on == m_redacted)
        return;
    m_redacted = on;
    // Save stays off until the preview of the new value is on screen.
    m_reviewed.reset();
    m_preview = preparingText;
    m_failure.reset();
    Q_EMIT changed();
    startViewWork(m_model, loadPreview(++m_generation, on));
}

QCoro::Task<void> DiagnosticsSheetModel::loadPreview(quint64 generation, bool value)
{
    // This object can be destroyed while the task is suspended; the pointer is then null, and it
    // is tested before any member is read.
    QPointer<DiagnosticsSheetModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    std::optional<ModelDiagnostics::Bodies> bodies;
    std::optional<QString> failure;
    try {
        // The copy lives in this frame for as long as the task may run.
        const ModelDiagnostics diagnostics = m_diagnostics;
        auto building = diagnostics.diagnosticsFileBodiesForReview(value);
        bodies = co_await std::move(building);
    } catch (const std::exception &error) {
        failure = VudavUserMessage::describe(error);
    }
    // If preview 4 is still being built when the switch is flipped, the generation becomes 5 and
    // the late result of 4 is dropped here.
    if (!self || generation != m_generation || value != m_redacted)
        co_return;
    if (bodies) {
        m_reviewed = std::move(bodies);
        m_preview = ModelDiagnostics::diagnosticsPreview(*m_reviewed, value);
        m_failure.reset();
    } else {
        m_reviewed.reset();
        m_preview = unavailableText;
        m_failure = failure;
    }
    Q_EMIT changed();
}

void DiagnosticsSheetModel::cancel()
{
    Q_EMIT done(cancelledLine);
}

void DiagnosticsSheetModel::save(const QUrl &destination)
{
    // No reviewed bodies means the preview is still pending or has failed, so text that was not on
    // screen is not saved.
    if (!m_reviewed || m_busy || destination.isEmpty() || !destination.isLocalFile())
        return;
    m_busy = true;
    m_failure.reset();
    Q_EMIT changed();
    // The task owns a copy of the bodies, so a later reset of m_reviewed does not change what is
    // archived.
    startViewWork(m_model, runSave(*m_reviewed, destination.toLocalFile()));
}

QCoro::Task<void> DiagnosticsSheetModel::runSave(ModelDiagnostics::Bodies bodies, QString destination)
{
    QPointer<DiagnosticsSheetModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    std::optional<QString> failure;
    QString fileName;
    try {
        const ModelDiagnostics diagnostics = m_diagnostics;
        const QString folder = ModelDiagnostics::buildDiagnosticsBundle(bodies);
        auto archiving = diagnostics.archiveDiagnostics(folder, destination, archiveTimeoutSeconds);
        fileName = co_await std::move(archiving);
    } catch (const std::exception &error) {
        failure = QStringLiteral("Export failed: ") + VudavUserMessage::describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_failure = failure;
        // m_reviewed is untouched by a failed save, so clearing busy makes Save available again
        // for the same bodies.
        m_busy = false;
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT done(savedPrefix + fileName);
}

void DiagnosticsSheetModel::setBuildInfo(const QString &appVersion, const QVariantMap &info)
{
    // No preview is rebuilt here: a task copies m_diagnostics when it runs, so new values show
    // from the next preview on.
    m_diagnostics.appVersion = appVersion;
    m_diagnostics.buildInfo = info;
}

void DiagnosticsSheetModel::setNote(const QString &line)
{
    m_note = line;
    Q_EMIT changed();
}

} // namespace corvel
