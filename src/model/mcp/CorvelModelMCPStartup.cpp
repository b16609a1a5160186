/*
 * Loads start-up reports on threads of their own, publishes them in the model and derives
 * connector problems from the published report. Each load carries the report generation current at
 * its start, and its result is dropped when that number has moved on meanwhile. A report of a
 * named session replaces the present one and allows newest-log loading again, whereas a newest-log
 * load only fills an empty place.
 */
#include "model/CorvelModel.h"

#include "model/mcp/MCPStartupReportLog.h"

#include "core/util/SerialExecutor.h"

#include <QtCore/QDateTime>
#include <QCoro/QCoroFuture>
#include <QtCore/QPointer>

#include <algorithm>

namespace corvel {

namespace {

// Parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first suspension.
QCoro::Task<void> loadStartupReportForSession(QPointer<CorvelModel> model, QString sessionId, quint64 generation,
                                              QString root)
{
    QFuture<OptMCPStartupReport> loading = startOnOwnThread<OptMCPStartupReport>([sessionId, root] {
        return MCPStartupReportLog::load(sessionId, root, QDateTime::currentDateTime());
    });
    const OptMCPStartupReport report = co_await loading;
    // The session may have been put on the ignored list during the load, so the test made before
    // the start is repeated. The model pointer comes first, since the other tests go through it.
    if (!model || model->mcpStartupReportGeneration() != generation
        || model->mcpStartupReportIgnoredSessionIDs().contains(sessionId) || !report)
        co_return;
    model->publishMCPStartupReportOfSession(*report);
}

QCoro::Task<void> loadStartupReportOfNewestLog(QPointer<CorvelModel> model, quint64 generation, QString root)
{
    QFuture<OptMCPStartupReport> loading = startOnOwnThread<OptMCPStartupReport>([root]() -> OptMCPStartupReport {
        const auto path = MCPStartupReportLog::latestSessionLogPath(root, QDateTime::currentDateTime());
        if (!path)
            return std::nullopt;
        return MCPStartupReportLog::load(*path);
    });
    const OptMCPStartupReport report = co_await loading;
    // A report published while this load ran wins, as it may belong to a session that was asked
    // for by id.
    if (!report || !model || model->mcpStartupReportGeneration() != generation
        || !model->mcpStartupReportMayLoadLatest() || model->mcpStartupReport())
        co_return;
    model->setMcpStartupReport(report);
}

} // namespace

void CorvelModel::refreshMCPStartupReport(const QString &sessionId)
{
    if (mcpStartupReportIgnoredSessionIDs().contains(sessionId))
        return;
    m_detachedTasks.start(loadStartupReportForSession(QPointer<CorvelModel>(this), sessionId,
                                                      mcpStartupReportGeneration(), cliSessionRootPath()));
}

void CorvelModel::publishMCPStartupReportOfSession(const MCPStartupReport &report)
{
    setMcpStartupReport(report);
    setMcpStartupReportMayLoadLatest(true);
    m_preferences->setBool(QStringLiteral("corvel.mcpStartupReportMayLoadLatest"), true);
}

void CorvelModel::refreshMCPStartupReportFromLatestSession()
{
    if (!mcpStartupReportMayLoadLatest() || mcpStartupReport())
        return;
    m_detachedTasks.start(loadStartupReportOfNewestLog(QPointer<CorvelModel>(this), mcpStartupReportGeneration(),
                                                       cliSessionRootPath()));
}

bool CorvelModel::mcpStartupStatusNeedsFreshSession() const
{
    // A fresh session is needed only when no report is present, the newest log is barred and
    // migration has not failed. Even then the answer is false without an enabled connector.
    if (mcpStartupReportMayLoadLatest() || mcpStartupReport() || mcpMigrationFailed())
        return false;
    const MCPConnectorList list = mcpConnectors();
    return std::any_of(list.cbegin(), list.cend(), [](const MCPConnector &c) { return c.enabled; });
}

std::optional<QString> CorvelModel::connectorProblem(const QString &id) const
{
    const MCPConnectorList list = mcpConnectors();
    const auto found = std::find_if(list.cbegin(), list.cend(), [&id](const MCPConnector &c) { return c.id == id; });
    // A connector that is unknown or turned off has no problem, even if the report names it as
    // skipped.
    if (found == list.cend() || !found->enabled)
        return std::nullopt;
    const auto report = mcpStartupReport();
    if (!report)
        return std::nullopt;
    // This reason concerns the whole runtime, so it goes before the per-connector test: an enabled
    // connector that is also in skipped gets the "Off" text.
    if (report->disabledReason)
        return QStringLiteral("Off: muse couldn't read this project's connector settings");
    if (report->skipped.contains(id))
        return QStringLiteral("Skipped: not signed in");
    return std::nullopt;
}

QStringList CorvelModel::skippedConnectorIDs() const
{
    QStringList ids;
    const auto report = mcpStartupReport();
    if (!report)
        return ids;
    // Walking the connector list gives its order and leaves out skipped names that are no longer
    // configured or are turned off.
    for (const MCPConnector &c : mcpConnectors()) {
        if (c.enabled && report->skipped.contains(c.id))
            ids.append(c.id);
    }
    return ids;
}

} // namespace corvel
