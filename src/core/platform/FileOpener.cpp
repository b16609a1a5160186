#include "core/platform/FileOpener.h"

#include "core/git/WorkingTreeProbes.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"
#include "core/util/Files.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSocketNotifier>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <qcorofuture.h>

#include <sys/stat.h>

namespace corvel {

namespace {

// Types that run something when opened: launchers, programs, scripts.
bool fileOpenerRunsWhenOpened(const QMimeType &type)
{
    static const QStringList runnable{
        QStringLiteral("application/x-desktop"),       QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),     QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-shellscript"),   QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-perl"),          QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),              QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-java-archive"),  QStringLiteral("application/x-jar"),
        QStringLiteral("application/vnd.appimage"),    QStringLiteral("application/x-flatpak"),
        QStringLiteral("application/x-deb"),           QStringLiteral("application/x-rpm"),
        QStringLiteral("text/javascript"),             QStringLiteral("application/javascript"),
        // Wine's loader takes these as programs to start; Java Web Start runs
        // the application a descriptor names.
        QStringLiteral("application/x-msi"),           QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-bat"),           QStringLiteral("application/x-mswinurl"),
        QStringLiteral("application/x-java-jnlp-file"),
    };
    for (const QString &name : runnable)
        if (type.inherits(name))
            return true;
    return false;
}

} // namespace

const QSet<QString> &FileOpener::launcherExtensions()
{
    // Files whose opening runs or installs something, with this desktop's
    // own kinds (launchers, AppImages, packages, what Wine starts) beside the
    // common ones.
    static const QSet<QString> extensions{
        QStringLiteral("app"),      QStringLiteral("command"),   QStringLiteral("terminal"), QStringLiteral("tool"),
        QStringLiteral("fileloc"),  QStringLiteral("webloc"),    QStringLiteral("inetloc"),  QStringLiteral("url"),
        QStringLiteral("pkg"),      QStringLiteral("mpkg"),      QStringLiteral("scpt"),     QStringLiteral("scptd"),
        QStringLiteral("applescript"), QStringLiteral("workflow"), QStringLiteral("action"), QStringLiteral("prefpane"),
        QStringLiteral("jar"),      QStringLiteral("dmg"),       QStringLiteral("shortcut"), QStringLiteral("saver"),
        QStringLiteral("kext"),     QStringLiteral("osax"),      QStringLiteral("bundle"),   QStringLiteral("plugin"),
        QStringLiteral("appex"),    QStringLiteral("xpc"),       QStringLiteral("service"),
        QStringLiteral("desktop"),  QStringLiteral("appimage"),  QStringLiteral("deb"),      QStringLiteral("rpm"),
        QStringLiteral("snap"),     QStringLiteral("flatpak"),   QStringLiteral("flatpakref"),
        QStringLiteral("msi"),      QStringLiteral("bat"),       QStringLiteral("lnk"),      QStringLiteral("jnlp"),
    };
    return extensions;
}

std::optional<QString> FileOpener::resolveInside(const QString &root, const QString &relative)
{
    if (root.isEmpty() || relative.trimmed().isEmpty())
        return std::nullopt;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QString joined = QDir::cleanPath(canonicalRoot + QLatin1Char('/') + relative);
    // Resolve the links of the longest part that exists; the rest is a name
    // that cannot lead anywhere else yet.
    QString existing = joined;
    QString rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink() && existing != canonicalRoot
           && existing.size() > 1) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        rest.prepend(existing.mid(slash));
        existing = existing.left(std::max<qsizetype>(slash, 1));
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) {
        // A link to nothing (yet) is judged by where its text leads; a loop
        // of links leads nowhere to judge.
        const std::optional<QString> through = worktree::resolvePath(existing);
        if (!through)
            return std::nullopt;
        resolved = *through;
    }
    resolved = QDir::cleanPath(resolved + rest);
    if (resolved != canonicalRoot && !resolved.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    return resolved;
}

FileOpener::Verdict FileOpener::verdict(const QString &root, const QString &relative)
{
    using Kind = Verdict::Kind;
    if (root.isEmpty() || relative.trimmed().isEmpty())
        return { Kind::NotOnDisk, {}, {} };
    const QString lexical = QDir::cleanPath(root + QLatin1Char('/') + relative);
    const QFileInfo lexicalInfo(lexical);
    // Where it leads is judged before whether anything is there, so a path
    // that leaves the project is named as such even when nothing is at its end.
    const auto resolved = resolveInside(root, relative);
    if (!resolved)
        return { lexicalInfo.isSymLink() && !lexicalInfo.exists() ? Kind::NotOnDisk : Kind::OutsideRepository, {}, {} };
    if (!lexicalInfo.exists() && !lexicalInfo.isSymLink())
        return { Kind::NotOnDisk, {}, {} };
    // Through a link the target is what would open, so it is what is named.
    const QFileInfo target(*resolved);
    const QString name = target.fileName().isEmpty() ? *resolved : target.fileName();
    struct stat st {};
    if (::stat(QFile::encodeName(*resolved).constData(), &st) != 0)
        return { Kind::NotOnDisk, {}, {} };
    if (S_ISDIR(st.st_mode))
        return { Kind::Refused, {}, name + QStringLiteral(" is a folder or bundle") };
    const QString suffix = target.suffix();
    if (!suffix.isEmpty() && launcherExtensions().contains(suffix.toLower()))
        return { Kind::Refused, {}, name + QStringLiteral(" is a .") + suffix + QStringLiteral(" launcher") };
    if (!S_ISREG(st.st_mode))
        return { Kind::Refused, {}, name + QStringLiteral(" is not a regular file") };
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return { Kind::Refused, {}, name + QStringLiteral(" is executable") };
    // By name and by content: a script renamed to ".txt" still starts with "#!".
    const QMimeDatabase types;
    if (fileOpenerRunsWhenOpened(types.mimeTypeForFile(*resolved, QMimeDatabase::MatchExtension))
        || fileOpenerRunsWhenOpened(types.mimeTypeForFile(*resolved, QMimeDatabase::MatchContent)))
        return { Kind::Refused, {}, name + QStringLiteral(" is an executable type") };
    QFile file(*resolved);
    if (file.open(QIODevice::ReadOnly) && file.read(2) == "#!")
        return { Kind::Refused, {}, name + QStringLiteral(" is an executable type") };
    return { Kind::Allowed, *resolved, {} };
}

QMap<QString, QString> FileOpener::childEnvironment() const
{
    if (!environment.isEmpty())
        return environment;
    QMap<QString, QString> env;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        env.insert(key, system.value(key));
    return env;
}

std::shared_ptr<ChildProcess> FileOpener::startOpener(const QUrl &url) const
{
    const auto env = childEnvironment();
    // Never through "." or a relative PATH entry: that is whatever folder
    // Corvel was started from, a project's among them.
    const QString opener = files::findInSearchPath(QStringLiteral("xdg-open"), env.value(QStringLiteral("PATH")));
    if (opener.isEmpty())
        return nullptr;
    SpawnOptions options;
    options.executable = opener;
    // "--" is not understood by xdg-open; an address with a scheme can never
    // be read as an option.
    options.arguments = { url.toString(QUrl::FullyEncoded) };
    options.environment = env;
    options.grouping = ProcessGrouping::NewSession;
    options.stdoutMode = StreamMode::Null;
    options.stderrMode = StreamMode::Null;
    try {
        return ChildProcess::spawn(options);
    } catch (const std::exception &) {
        return nullptr;
    }
}

bool FileOpener::launch(const QUrl &url) const
{
    const std::shared_ptr<ChildProcess> child = startOpener(url);
    if (!child)
        return false;
    // xdg-open may run a browser or a file manager as itself, for as long as
    // the person keeps it: it is collected when it ends, without a thread
    // held waiting for it where its pidfd can be watched.
    if (child->pidfd() < 0) {
        runBlockingTask([child] { child->waitFor(-1); });
        return true;
    }
    auto *watch = new QSocketNotifier(child->pidfd(), QSocketNotifier::Read);
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, child] {
        if (child->tryReap() != ChildProcess::ReapResult::Running) {
            watch->setEnabled(false);
            watch->deleteLater();
        }
    });
    return true;
}

QCoro::Task<bool> FileOpener::open(QString path) const
{
    const std::shared_ptr<ChildProcess> child = startOpener(QUrl::fromLocalFile(path));
    if (!child)
        co_return false;
    const int waitMs = int(openWaitSeconds * 1000);
    auto waiting = runBlockingTask([child, waitMs] { return child->waitFor(waitMs); });
    const bool ended = co_await waiting;
    if (!ended) {
        // Some handlers keep xdg-open running as the application itself: it
        // has launched, and is collected whenever it ends.
        runBlockingTask([child] { child->waitFor(-1); });
        co_return true;
    }
    co_return child->terminationStatus() == 0;
}

QCoro::Task<FileOpener::OpenResult> FileOpener::openInProject(QString root, QString relative) const
{
    OpenResult result{ verdict(root, relative), false };
    if (result.verdict.kind == Verdict::Kind::Allowed) {
        auto opening = open(result.verdict.path);
        result.opened = co_await opening;
    }
    co_return result;
}

FileOpener::RevealResult FileOpener::reveal(const QString &path, bool openParentWhenMissing) const
{
    QString target = path;
    QString method = QStringLiteral("ShowItems");
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!openParentWhenMissing || !QFileInfo(parent).isDir())
            return RevealResult::Missing;
        target = parent;
        method = QStringLiteral("ShowFolders");
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return RevealResult::NoFileManager;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{ QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded) } << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, revealTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return RevealResult::Shown;
    const QString error = reply.errorName();
    // Nobody owns the name and nothing can be started for it: there is no
    // file manager to ask, which is no fault of the file.
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"))
        return RevealResult::NoFileManager;
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return RevealResult::FileManagerSilent;
    return RevealResult::FileManagerRefused;
}

QString FileOpener::revealProblem(RevealResult result)
{
    switch (result) {
    case RevealResult::Shown:
    case RevealResult::Missing: return {};
    case RevealResult::NoFileManager: return QStringLiteral("no file manager is running on this desktop to show it");
    case RevealResult::FileManagerSilent: return QStringLiteral("the file manager did not answer");
    case RevealResult::FileManagerRefused: return QStringLiteral("the file manager refused to show it");
    }
    return {};
}

} // namespace corvel
