/*
 * Backs a panel that browses folders and picks a folder, files or a place to save. Browsing goes
 * through show(), which lists the folder and drops the pick, the Shift anchor, the error and any
 * pending replacement. Clicks and arrow keys go through pick() and pickRange() to setPick(), which
 * signals pickChanged; listing, errors and replacement questions signal changed. The choosing
 * methods turn typed text or the pick into URLs, and remember in m_lastChoiceFolder where begin()
 * starts when it is given no usable folder.
 */
#include "ui/shell/FolderPanelModel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>

namespace corvel {

// The window makes its panel with the window, long before it opens: the
// folder is listed by begin(), when it opens, not at launch.
FolderPanelModel::FolderPanelModel(QObject *parent) : QObject(parent), m_folder(QDir::cleanPath(QDir::homePath())) {}

// Turning this on reads nothing by itself: m_files is filled by the next show(), so set it before
// begin(). Turning it off empties the list at once.
void FolderPanelModel::setListsFiles(bool lists)
{
    if (m_listsFiles == lists)
        return;
    m_listsFiles = lists;
    if (!lists)
        m_files.clear();
    Q_EMIT changed();
}

bool FolderPanelModel::canGoUp() const
{
    return !QDir(m_folder).isRoot();
}

// Only "~" alone or a leading "~/" means home; "~bob" counts as a relative name. With base "/a/b",
// "../c" becomes "/a/b/../c" and then "/a/c". The result need not exist, so callers test it.
QString FolderPanelModel::resolve(const QString &typed, const QString &base)
{
    const auto expanded = [&base](QString path) {
        if (path == QLatin1String("~"))
            path = QDir::homePath();
        else if (path.startsWith(QLatin1String("~/")))
            path = QDir::homePath() + path.mid(1);
        if (QDir::isRelativePath(path))
            path = base + QLatin1Char('/') + path;
        return QDir::cleanPath(path);
    };
    // Spaces around a pasted path are dropped, unless they are part of a
    // name that is there: a folder may end in one, and "Copy Path" gives it
    // so.
    const QString trimmed = typed.trimmed();
    if (trimmed != typed) {
        const QString exact = expanded(typed);
        if (QFileInfo::exists(exact))
            return exact;
    }
    return expanded(trimmed);
}

void FolderPanelModel::show(const QString &folder)
{
    // Cleaned of any trailing slash, because up() and the comparisons in choose() and
    // chooseFiles() rely on that form.
    m_folder = QDir::cleanPath(folder);
    const QDir dir(m_folder);
    m_subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    m_files = m_listsFiles ? dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase) : QStringList();
    m_pathError.clear();
    m_replacingPath.clear();
    m_anchor.clear();
    // The old pick goes before changed is signalled, so a listener to it reads the new rows with
    // an empty pick.
    setPick(QString(), {});
    Q_EMIT changed();
}

void FolderPanelModel::setPick(const QString &current, const QStringList &picked)
{
    if (current == m_current && picked == m_picked)
        return;
    m_current = current;
    m_picked = picked;
    Q_EMIT pickChanged();
}

void FolderPanelModel::pick(const QString &name, int modifiers)
{
    const bool isFile = m_files.contains(name);
    if (!isFile && !m_subfolders.contains(name))
        return;
    if (!m_picksSeveral)
        modifiers = 0;
    // The anchor stays put here, so a second Shift click resizes the range from the same row. With
    // no anchor yet, the click falls through to a plain pick.
    if (isFile && (modifiers & Qt::ShiftModifier) && !m_anchor.isEmpty()) {
        pickRange(name);
        return;
    }
    m_anchor = name;
    if (isFile && (modifiers & Qt::ControlModifier)) {
        // Looked up in a set: with a big folder all picked, a search of the
        // pick for each file held the window for seconds.
        const QSet<QString> was(m_picked.cbegin(), m_picked.cend());
        const bool adding = !was.contains(name);
        // Rebuilt by walking m_files, so the pick keeps the order shown and a picked subfolder
        // drops out. With a and c picked, Ctrl on b gives a, b, c; Ctrl on a then gives b, c.
        QStringList picked;
        for (const QString &file : std::as_const(m_files))
            if (file == name ? adding : was.contains(file))
                picked << file;
        setPick(name, picked);
        return;
    }
    setPick(name, { name });
}

void FolderPanelModel::pickRange(const QString &to)
{
    const QStringList all = rows();
    const qsizetype from = all.indexOf(m_anchor);
    const qsizetype end = all.indexOf(to);
    // Without both ends there is no range. pick() is called with no modifiers, so it takes the
    // target alone and cannot come back here.
    if (from < 0 || end < 0) {
        pick(to);
        return;
    }
    QStringList picked;
    // Works in either direction and skips subfolders, which come first in the rows. With 2
    // subfolders, an anchor at row 1 and a target at row 4, rows 2, 3 and 4 are picked.
    for (qsizetype i = std::min(from, end); i <= std::max(from, end); ++i)
        if (i >= m_subfolders.size())
            picked << all.at(i);
    setPick(to, picked);
}

bool FolderPanelModel::move(int delta, bool extend)
{
    const QStringList all = rows();
    if (all.isEmpty())
        return false;
    const qsizetype at = all.indexOf(m_current);
    // With no current row, Down starts at the first row and Up at the last. Of 5 rows, Down from
    // row 4 gives 5, which is refused below, so the pick stays.
    const qsizetype next = at < 0 ? (delta > 0 ? 0 : all.size() - 1) : at + delta;
    if (next < 0 || next >= all.size())
        return false;
    const QString name = all.at(next);
    if (extend && m_picksSeveral && m_files.contains(name) && !m_anchor.isEmpty())
        pickRange(name);
    else
        pick(name);
    return true;
}

void FolderPanelModel::pickAll()
{
    if (m_files.isEmpty() || !m_picksSeveral)
        return;
    // An anchor on a file is kept; otherwise the first file becomes the anchor, so a later Shift
    // click has a file to range from.
    if (m_anchor.isEmpty() || !m_files.contains(m_anchor))
        m_anchor = m_files.first();
    setPick(m_files.contains(m_current) ? m_current : m_files.first(), m_files);
}

void FolderPanelModel::begin(const QUrl &start)
{
    // A URL that is not a local file counts as no request and falls through to the remembered
    // folder, then home.
    const QString requested = start.isLocalFile() ? start.toLocalFile() : QString();
    if (!requested.isEmpty() && QFileInfo(requested).isDir())
        show(requested);
    else if (!m_lastChoiceFolder.isEmpty() && QFileInfo(m_lastChoiceFolder).isDir())
        show(m_lastChoiceFolder);
    else
        show(QDir::homePath());
}

bool FolderPanelModel::goTo(const QString &typed)
{
    if (typed.trimmed().isEmpty())
        return false;
    const QString path = resolve(typed, m_folder);
    if (!QFileInfo(path).isDir()) {
        m_pathError = QStringLiteral("No folder at ") + path;
        Q_EMIT changed();
        return false;
    }
    show(path);
    return true;
}

void FolderPanelModel::up()
{
    // Taking the parent works because m_folder has no trailing slash: "/a/b" gives "/a", while
    // "/a/b/" would give "/a/b" again.
    if (canGoUp())
        show(QFileInfo(m_folder).absolutePath());
}

void FolderPanelModel::enter(const QString &name)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    if (!name.isEmpty() && QFileInfo(path).isDir())
        show(path);
}

QUrl FolderPanelModel::choose(const QString &typed)
{
    QString chosen = typed.trimmed().isEmpty() ? m_folder : resolve(typed, m_folder);
    // Typed text that resolves to the folder shown counts as untouched, so the current subfolder
    // wins: with "/a/b" shown and "c" current, "/a/b/" chooses "/a/b/c".
    if (chosen != m_folder) {
        if (!QFileInfo(chosen).isDir()) {
            m_pathError = QStringLiteral("No folder at ") + chosen;
            Q_EMIT changed();
            return {};
        }
    } else if (m_subfolders.contains(m_current) && QFileInfo(m_folder + QLatin1Char('/') + m_current).isDir()) {
        chosen = QDir::cleanPath(m_folder + QLatin1Char('/') + m_current);
    }
    // The next look starts beside the folder chosen, among its siblings.
    m_lastChoiceFolder = QFileInfo(chosen).absolutePath();
    return QUrl::fromLocalFile(chosen);
}

QList<QUrl> FolderPanelModel::chooseFiles(const QString &typed)
{
    const QString path = typed.trimmed().isEmpty() ? m_folder : resolve(typed, m_folder);
    if (path != m_folder) {
        const QFileInfo info(path);
        if (info.isDir()) {
            show(path);
            return {};
        }
        if (!info.isFile()) {
            // A pipe, a socket or a device is there, but is no file to take.
            m_pathError = (info.exists() ? QStringLiteral("Not a regular file: ") : QStringLiteral("No file at ")) + path;
            Q_EMIT changed();
            return {};
        }
        m_lastChoiceFolder = info.absolutePath();
        return { QUrl::fromLocalFile(path) };
    }
    // A subfolder is only ever picked alone: Open goes into it, as its
    // double click does.
    if (m_picked.size() == 1 && m_subfolders.contains(m_picked.front())) {
        enter(m_picked.front());
        return {};
    }
    const QSet<QString> picked(m_picked.cbegin(), m_picked.cend());
    QList<QUrl> chosen;
    // Each picked file is looked up on disk again, as it may have gone since the folder was
    // listed; one that has is left out.
    for (const QString &name : std::as_const(m_files)) {
        const QString file = m_folder + QLatin1Char('/') + name;
        if (picked.contains(name) && QFileInfo(file).isFile())
            chosen << QUrl::fromLocalFile(file);
    }
    if (!chosen.isEmpty())
        m_lastChoiceFolder = m_folder;
    return chosen;
}

QUrl FolderPanelModel::chooseSaveFile(const QString &typedFolder, const QString &name, const QStringList &suffixes,
                                      bool replace)
{
    const QString folder = typedFolder.trimmed().isEmpty() ? m_folder : resolve(typedFolder, m_folder);
    // Each refusal also drops a pending replacement, so a yes given before an error does not carry
    // over.
    const auto refuse = [this](const QString &error) {
        m_pathError = error;
        m_replacingPath.clear();
        Q_EMIT changed();
        return QUrl();
    };
    if (!QFileInfo(folder).isDir())
        return refuse(QStringLiteral("No folder at ") + folder);
    QString file = name.trimmed();
    if (file.isEmpty())
        return refuse(QStringLiteral("Name the file to save"));
    if (file.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("A file name cannot contain \u201C/\u201D"));
    // The system would read the name only up to it, and write over the
    // file named so far without the question below being asked of it.
    if (file.contains(QChar(0)))
        return refuse(QStringLiteral("A file name cannot contain a NUL character"));
    // Done before the path is checked, so the question is about the final name. With suffixes "md"
    // and "txt", "notes" becomes "notes.md" and "notes.TXT" stays.
    const bool suffixed = std::any_of(suffixes.begin(), suffixes.end(), [&](const QString &suffix) {
        return file.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
    });
    if (!suffixed && !suffixes.isEmpty())
        file += QLatin1Char('.') + suffixes.front();
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + file);
    const QFileInfo info(path);
    if (info.isDir())
        return refuse(QStringLiteral("\u201C") + file + QStringLiteral("\u201D is a folder"));
    // The yes was for that file: another name, or the same name in another
    // folder, is asked for again.
    if (info.exists() && !(replace && m_replacingPath == path)) {
        m_pathError.clear();
        m_replacingPath = path;
        Q_EMIT changed();
        return {};
    }
    m_lastChoiceFolder = folder;
    m_replacingPath.clear();
    m_pathError.clear();
    Q_EMIT changed();
    return QUrl::fromLocalFile(path);
}

QString FolderPanelModel::replacing() const
{
    return m_replacingPath.isEmpty() ? QString() : QFileInfo(m_replacingPath).fileName();
}

void FolderPanelModel::forgetReplacing()
{
    if (m_replacingPath.isEmpty())
        return;
    m_replacingPath.clear();
    Q_EMIT changed();
}

} // namespace corvel
