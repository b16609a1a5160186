#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The window's folder panel: the folder being looked at, its subfolders,
 * and a path the user types. Each opening starts in the folder its caller
 * names, else where the last choice was made, else the home folder; never
 * in the process's working folder, which means nothing to the user.
 *
 * Main thread only. A folder is listed when it is entered: a folder of a
 * few thousand entries is read in well under a frame.
 */
class FolderPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The folder shown, an absolute path. */
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    /** @brief The names of its subfolders, hidden ones left out, in name order. */
    Q_PROPERTY(QStringList subfolders READ subfolders NOTIFY changed)
    /** @brief Why the typed path was not taken; empty when it was. */
    Q_PROPERTY(QString pathError READ pathError NOTIFY changed)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY changed)

public:
    explicit FolderPanelModel(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    QStringList subfolders() const { return m_subfolders; }
    QString pathError() const { return m_pathError; }
    bool canGoUp() const;

    // Starts a new look: in `start` when it is a folder, else where the last
    // choice was made, else in the home folder.
    Q_INVOKABLE void begin(const QUrl &start);
    // Goes to a typed path: absolute, "~" or "~/…", or relative to the folder
    // shown. False, with pathError set, when it names no folder.
    Q_INVOKABLE bool goTo(const QString &typed);
    Q_INVOKABLE void up();
    Q_INVOKABLE void enter(const QString &name);
    // The folder chosen: the typed path when it differs from the folder shown,
    // else the highlighted subfolder, else the folder shown. An empty URL,
    // with pathError set, when the typed path names no folder. The next
    // opening starts where this choice was made.
    Q_INVOKABLE QUrl choose(const QString &typed, const QString &highlighted);

    // The typed text as an absolute path, relative to `base`; "~" is the home folder.
    static QString resolve(const QString &typed, const QString &base);

Q_SIGNALS:
    void changed();

private:
    void show(const QString &folder);

    QString m_folder;
    QStringList m_subfolders;
    QString m_pathError;
    QString m_lastChoiceFolder;
};

} // namespace corvel
