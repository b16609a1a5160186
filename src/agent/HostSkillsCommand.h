#pragma once
#include "core/secrets/SecretReference.h"
#include "core/skills/HostSkills.h"
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QCoro/QCoroTask>
#include <optional>
#include <stop_token>

namespace corvel {

// One `muse skills …` run: its own process group, a complete environment, a
// time-out and a cap on what is kept of its output. Every failure comes out
// as a HostSkillsError.
struct HostSkillsCommand
{
    QString executable;
    QStringList arguments;
    QMap<QString, QString> environment;
    std::optional<QString> workingDirectory;
    double timeoutSeconds = 30;
    qint64 outputCap = 2000000;
    // Saved values redacted in the error output before it is shortened to
    // its end: cut first, a value the cut went through would keep its end.
    QList<NamedSecret> hiddenValues;
    // A stop requested ends the command's process group at once.
    std::stop_token stop;

    // The agent CLI with its child environment and the standard limits.
    static HostSkillsCommand forMuse(const QString &executable, QStringList arguments);

    // The standard output, decoded as UTF-8 (invalid sequences replaced).
    QCoro::Task<QString> run() const;
    // The bytes of standard output, unchanged.
    QCoro::Task<QByteArray> runBytes() const;
};

} // namespace corvel
