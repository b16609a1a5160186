#include "model/CorvelModel.h"
#include "model/shells/ProjectTerminalSession.h"

namespace corvel {

namespace {

QString taskScreenQuery(const QString &query)
{
    return query.trimmed().toLower();
}

} // namespace

bool CorvelModel::museCLIFound() const
{
    if (const auto forced = museCLIFoundOverride())
        return *forced;
    return effectiveMusePath().has_value();
}

bool CorvelModel::hasSendableComposerContent() const
{
    return !composerDraft().trimmed().isEmpty() || !composerAttachments().isEmpty();
}

QList<ProjectRecord> CorvelModel::filterProjects(const QList<ProjectRecord> &projects, const QString &query)
{
    const QString q = taskScreenQuery(query);
    if (q.isEmpty())
        return projects;
    QList<ProjectRecord> kept;
    for (const ProjectRecord &p : projects)
        if (p.displayName.toLower().contains(q) || p.canonicalRoot.toLower().contains(q)
            || p.gitRoot.value_or(QString()).toLower().contains(q))
            kept.append(p);
    return kept;
}

QList<ChatThread> CorvelModel::filterThreads(const QList<ChatThread> &threads, const QString &query)
{
    const QString q = taskScreenQuery(query);
    if (q.isEmpty())
        return threads;
    QList<ChatThread> kept;
    for (const ChatThread &t : threads)
        if (t.title.toLower().contains(q))
            kept.append(t);
    return kept;
}

void CorvelModel::requestConnectMuse()
{
    setConnectMuseRequested(true);
    requestConnectMuse(std::nullopt, std::nullopt);
}

} // namespace corvel
