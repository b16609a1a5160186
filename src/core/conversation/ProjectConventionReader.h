#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

// The standing instructions a project keeps at its root for the agent.
namespace ProjectConventionReader {

struct ConventionFile
{
    QString name;
    QString body;

    friend bool operator==(const ConventionFile &, const ConventionFile &) = default;
};

// "CORVEL.md", "AGENTS.md", "CLAUDE.md", in the order they are injected.
const QStringList &names();
constexpr qint64 largestFileBytes = 65536;
// Characters of the injected block before its truncation note.
constexpr qsizetype injectionBudget = 8000;
extern const QString header;

// The convention files present at root, opened relative to the root folder,
// never through a link, regular files only, each cut to largestFileBytes
// (on a whole character) with a note. Blank, unreadable and non-UTF-8 files
// are left out. Blocking; never fails.
QList<ConventionFile> files(const QString &root);
// The block a turn carries: the header and one "## name" section per file,
// cut to injectionBudget characters with a note; empty without files.
QString block(const QString &root);

} // namespace ProjectConventionReader

} // namespace corvel
