#include "ui/shell/FolderPanelModel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace corvel {

// The window makes its panel with the window, long before it opens: the
// folder is listed by begin(), when it opens, not at launch.
FolderPanelModel::FolderPanelModel(QObject *parent) : QObject(parent), m_folder(QDir::cleanPath(QDir::homePath())) {}

bool FolderPanelModel::canGoUp() const
{
    return !QDir(m_folder).isRoot();
}

QString FolderPanelModel::resolve(const QString &typed, const QString &base)
{
    QString path = typed.trimmed();
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path))
        path = base + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

void FolderPanelModel::show(const QString &folder)
{
    m_folder = QDir::cleanPath(folder);
    m_subfolders = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    m_pathError.clear();
    Q_EMIT changed();
}

void FolderPanelModel::begin(const QUrl &start)
{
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
    if (canGoUp())
        show(QFileInfo(m_folder).absolutePath());
}

void FolderPanelModel::enter(const QString &name)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    if (!name.isEmpty() && QFileInfo(path).isDir())
        show(path);
}

QUrl FolderPanelModel::choose(const QString &typed, const QString &highlighted)
{
    QString chosen = m_folder;
    if (!typed.trimmed().isEmpty() && resolve(typed, m_folder) != m_folder) {
        chosen = resolve(typed, m_folder);
        if (!QFileInfo(chosen).isDir()) {
            m_pathError = QStringLiteral("No folder at ") + chosen;
            Q_EMIT changed();
            return {};
        }
    } else if (!highlighted.isEmpty() && QFileInfo(m_folder + QLatin1Char('/') + highlighted).isDir()) {
        chosen = QDir::cleanPath(m_folder + QLatin1Char('/') + highlighted);
    }
    // The next look starts beside the folder chosen, among its siblings.
    m_lastChoiceFolder = QFileInfo(chosen).absolutePath();
    return QUrl::fromLocalFile(chosen);
}

} // namespace corvel
