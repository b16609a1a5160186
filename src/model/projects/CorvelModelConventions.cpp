// The repository's convention files: the enabling rule and the reads that
// /conventions and every new turn make.

#include "model/CorvelModel.h"

#include "core/conversation/ProjectConventionReader.h"
#include "core/process/BlockingPool.h"
#include "core/util/Text.h"

#include <qcoro/qcorofuture.h>

namespace corvel {

const QStringList &CorvelModel::conventionFileNames()
{
    return ProjectConventionReader::names();
}

bool CorvelModel::effectiveRepoConventionsEnabled() const
{
    // Both the setting and the workspace trust must hold. activeConventions and the block built
    // for the selected project ask this same question, so what is listed and what is injected
    // follow one rule.
    return repoConventionsEnabled() && serveTrustWorkspace();
}

QCoro::Task<QList<std::pair<QString, qsizetype>>> CorvelModel::activeConventions()
{
    const auto project = selected();
    if (!effectiveRepoConventionsEnabled() || !project)
        co_return {};
    // The closure owns a copy of the root, so the pool's read does not depend on a project record
    // that may be replaced while this coroutine waits.
    QFuture<QList<ProjectConventionReader::ConventionFile>> reading =
            runBlockingTask([root = project->canonicalRoot] { return ProjectConventionReader::files(root); });
    const auto files = co_await reading;
    QList<std::pair<QString, qsizetype>> counts;
    for (const auto &file : files)
        counts.append({ file.name, text::graphemeCount(file.body) });
    co_return counts;
}

QCoro::Task<QString> CorvelModel::conventionsInjectionBlock(std::optional<QString> root, bool enabled)
{
    // A disabled rule or an absent root gives an empty string without touching the disk.
    if (!enabled || !root)
        co_return QString();
    QFuture<QString> reading = runBlockingTask([root = *root] { return ProjectConventionReader::block(root); });
    co_return co_await reading;
}

QCoro::Task<QString> CorvelModel::conventionsInjectionBlock()
{
    const auto project = selected();
    // Root and rule are both taken before the wait, so a selection that moves during the read
    // cannot mix two projects.
    auto building = conventionsInjectionBlock(project ? std::optional<QString>(project->canonicalRoot) : std::nullopt,
                                              effectiveRepoConventionsEnabled());
    co_return co_await building;
}

} // namespace corvel
