#pragma once

#include "core/checkpoint/CheckpointGit.h"

#include <QtCore/QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace corvel::test {

// The real git questions, counted, with a hook that may throw before any of them.
class ScriptedGit final : public CheckpointGit
{
public:
    explicit ScriptedGit(std::shared_ptr<CheckpointGit> real = CheckpointGit::forSnapshotService(30)) : m_real(std::move(real)) { }

    // Called with the question's name ("baselineCommit", "changedPaths",
    // "committedChangedPaths", "baselineEntries", "baselineBlob") before it is asked.
    std::function<void(const char *question)> before;
    // Called with the path before each test of whether it stays inside the project.
    std::function<void(const QString &path)> beforeContainment;
    std::atomic<int> questions{ 0 };
    std::atomic<int> containmentTests{ 0 };
    QStringList asked; // questions in order (touched only on the store's executor)

    template<typename F>
    auto ask(const char *name, F &&f)
    {
        ++questions;
        asked.append(QString::fromLatin1(name));
        if (before)
            before(name);
        return f();
    }

    QString baselineCommit(const QString &repo) override { return ask("baselineCommit", [&] { return m_real->baselineCommit(repo); }); }
    QStringList changedPaths(const QString &repo) override { return ask("changedPaths", [&] { return m_real->changedPaths(repo); }); }
    QSet<QString> committedChangedPaths(const QString &from, const QString &to, const QString &repo) override
    {
        return ask("committedChangedPaths", [&] { return m_real->committedChangedPaths(from, to, repo); });
    }
    QHash<QString, Entry> baselineEntries(const QString &repo, const QString &baseline, const QStringList &paths) override
    {
        return ask("baselineEntries", [&] { return m_real->baselineEntries(repo, baseline, paths); });
    }
    QByteArray baselineBlob(const QString &repo, const QString &baseline, const QString &path, qint64 maxBytes) override
    {
        return ask("baselineBlob", [&] { return m_real->baselineBlob(repo, baseline, path, maxBytes); });
    }
    std::optional<QString> containedPath(const QString &path, const QString &repo) override
    {
        ++containmentTests;
        if (beforeContainment)
            beforeContainment(path);
        return m_real->containedPath(path, repo);
    }
    QString unbornMarker() const override { return m_real->unbornMarker(); }

private:
    std::shared_ptr<CheckpointGit> m_real;
};

} // namespace corvel::test
