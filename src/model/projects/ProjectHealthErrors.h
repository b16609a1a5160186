#pragma once

// Refusals of project commands while a project is being removed, and of work
// in a project whose folder is gone, with the one test of that folder. Each
// refusal carries the user's sentence.

#include "core/util/Errors.h"

namespace corvel {

// Whether a project's folder is there: only a directory counts, so a plain
// file left at its path is as gone as nothing at all. It asks the file system
// afresh each time; the rows and menus that show the answer ask as they redraw.
bool folderPresent(const QString &path);

class ProjectFolderMissing : public Error
{
public:
    explicit ProjectFolderMissing(QString path)
        : Error(QStringLiteral("This project's folder is missing (") + path
                + QStringLiteral("). Locate it, or remove the project from Corvel.")),
          m_path(std::move(path)) { }
    const QString &path() const noexcept { return m_path; }
    friend bool operator==(const ProjectFolderMissing &a, const ProjectFolderMissing &b) { return a.m_path == b.m_path; }

private:
    QString m_path;
};

class ProjectRemovalTasksChanged : public Error
{
public:
    ProjectRemovalTasksChanged()
        : Error(QStringLiteral("This project's tasks changed while confirmation was open. Review them and choose "
                               "Remove from Corvel again. No tasks were deleted by this attempt.")) { }
    friend bool operator==(const ProjectRemovalTasksChanged &, const ProjectRemovalTasksChanged &) { return true; }
};

class ProjectRemovalProjectChanged : public Error
{
public:
    ProjectRemovalProjectChanged()
        : Error(QStringLiteral("This project changed while confirmation was open. Review it and choose Remove from "
                               "Corvel again. No tasks were deleted by this attempt.")) { }
    friend bool operator==(const ProjectRemovalProjectChanged &, const ProjectRemovalProjectChanged &) { return true; }
};

class ProjectRemovalInProgress : public Error
{
public:
    ProjectRemovalInProgress()
        : Error(QStringLiteral("This project is being removed from Corvel. Wait for removal to finish before "
                               "starting new work.")) { }
    friend bool operator==(const ProjectRemovalInProgress &, const ProjectRemovalInProgress &) { return true; }
};

} // namespace corvel
