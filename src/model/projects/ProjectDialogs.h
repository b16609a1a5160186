#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace corvel {

// The modal questions of project health: the confirmation of a removal and
// the choice of a moved project's folder. The window provides them; tests
// answer them.
class ProjectDialogs
{
public:
    virtual ~ProjectDialogs() = default;

    // A warning with the buttons "Remove" (destructive) and "Cancel"; true
    // only when the user chose "Remove".
    virtual QCoro::Task<bool> confirmRemoval(QString message, QString informativeText) = 0;
    // A panel for one folder (no files) with the given message and prompt
    // button, starting in startDirectory when given; absent when cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString message, QString prompt,
                                                             std::optional<QString> startDirectory) = 0;
};

} // namespace corvel
