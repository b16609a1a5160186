/*
 * Answers the task screen's checks and searches, where both filters put the query and the compared
 * text through the same lowering so that letter case does not decide a match, and passes on a
 * connect request.
 */
#include "model/CorvelModel.h"
#include "model/shells/ProjectTerminalSession.h"
#include "core/util/Text.h"

namespace corvel {

namespace {

QString taskScreenQuery(const QString &query)
{
    return text::lowerComposed(query.trimmed());
}

} // namespace

bool CorvelModel::museCLIFound() const
{
    // A forced value of false wins too, even when a path is in effect.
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
    // From here q is not empty, so a project with no repository root, compared as an empty string,
    // cannot match by that field.
    QList<ProjectRecord> kept;
    for (const ProjectRecord &p : projects)
        if (text::lowerComposed(p.displayName).contains(q) || text::lowerComposed(p.canonicalRoot).contains(q)
            || text::lowerComposed(p.gitRoot.value_or(QString())).contains(q))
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
        if (text::lowerComposed(t.title).contains(q))
            kept.append(t);
    return kept;
}

void CorvelModel::requestConnectMuse()
{
    setConnectMuseRequested(true);
    requestConnectMuse(std::nullopt, std::nullopt);
}

} // namespace corvel
