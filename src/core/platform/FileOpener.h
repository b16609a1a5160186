#pragma once

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <qcorotask.h>

#include <memory>
#include <optional>

namespace corvel {

class ChildProcess;

// Opening and revealing a project's files for the user. Opening goes through
// xdg-open, so only plain documents are handed on: anything that would run
// (an executable, a script, a launcher file) is refused before any child
// starts, as is anything outside the project. Revealing asks the file
// manager over its D-Bus interface.
class FileOpener
{
public:
    struct Verdict
    {
        enum class Kind { Allowed, Refused, NotOnDisk, OutsideRepository };
        Kind kind = Kind::NotOnDisk;
        // Allowed: the resolved absolute path.
        QString path;
        // Refused: a phrase that begins with the file's name.
        QString reason;
    };

    // Extensions of files whose opening runs something, lower case.
    static const QSet<QString> &launcherExtensions();
    // `relative` appended to `root`, with links resolved, when that lies in
    // the root; none for a blank path or one that resolves outside. The item
    // need not exist.
    static std::optional<QString> resolveInside(const QString &root, const QString &relative);
    // Decides without opening anything.
    static Verdict verdict(const QString &root, const QString &relative);

    // The environment children get; empty means the application's own.
    QMap<QString, QString> environment;
    // How long to wait for xdg-open to report before taking it as launched.
    double openWaitSeconds = 10;
    // How long the file manager may take to answer.
    int revealTimeoutMs = 3000;

    // Opens an allowed path with its default application; false when
    // xdg-open is missing or reports failure.
    QCoro::Task<bool> open(QString path) const;
    // Hands an address (a web or e-mail link, a folder) to xdg-open without
    // waiting for its answer: true once it has started, false when there is
    // none to start.
    bool launch(const QUrl &url) const;
    struct OpenResult
    {
        Verdict verdict;
        bool opened = false;
    };
    // Decides, then launches only what is allowed.
    QCoro::Task<OpenResult> openInProject(QString root, QString relative) const;

    enum class RevealResult {
        Shown,
        // Nothing at the path (nor, when asked for, at its parent folder).
        Missing,
        // No file manager on the session bus to ask.
        NoFileManager,
        // The file manager was asked and did not answer in time.
        FileManagerSilent,
        // The file manager answered with an error.
        FileManagerRefused,
    };
    // Shows the item in the file manager; when it is missing and
    // `openParentWhenMissing`, its existing parent folder instead.
    RevealResult reveal(const QString &path, bool openParentWhenMissing) const;
    // Why a reveal of something on disk failed, worded to follow "Could not
    // show X — "; empty for Shown and Missing, which the caller words for
    // what it showed.
    static QString revealProblem(RevealResult result);

private:
    QMap<QString, QString> childEnvironment() const;
    // xdg-open started on one address; none when it is missing or cannot start.
    std::shared_ptr<ChildProcess> startOpener(const QUrl &url) const;
};

} // namespace corvel
