#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The window's folder panel: the folder being looked at, its subfolders,
 * and a path the user types; with `listsFiles`, its files too, for a panel
 * that chooses files. Each opening starts in the folder its caller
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
    /** @brief The names of its files, hidden ones left out, in name order; empty unless listsFiles. */
    Q_PROPERTY(QStringList files READ files NOTIFY changed)
    Q_PROPERTY(bool listsFiles READ listsFiles WRITE setListsFiles NOTIFY changed)
    /** @brief Whether several files may be picked at once; else a file is picked alone. */
    Q_PROPERTY(bool picksSeveral MEMBER m_picksSeveral NOTIFY changed)
    /** @brief The row the keyboard is on, a subfolder or a file; empty for none. */
    Q_PROPERTY(QString current READ current NOTIFY pickChanged)
    /** @brief The rows picked: the current subfolder alone, or files, in the order shown. */
    Q_PROPERTY(QStringList picked READ picked NOTIFY pickChanged)
    /** @brief Why the typed path was not taken; empty when it was. */
    Q_PROPERTY(QString pathError READ pathError NOTIFY changed)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY changed)
    /** @brief The name of the file a save would replace, until the save is
     *  confirmed or the name or folder changes; empty for none. */
    Q_PROPERTY(QString replacing READ replacing NOTIFY changed)

public:
    explicit FolderPanelModel(QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    QStringList subfolders() const { return m_subfolders; }
    QStringList files() const { return m_files; }
    bool listsFiles() const { return m_listsFiles; }
    void setListsFiles(bool lists);
    QString pathError() const { return m_pathError; }
    bool canGoUp() const;
    QString current() const { return m_current; }
    QStringList picked() const { return m_picked; }
    QString replacing() const;

    // Starts a new look: in `start` when it is a folder, else where the last
    // choice was made, else in the home folder.
    Q_INVOKABLE void begin(const QUrl &start);
    // Goes to a typed path: absolute, "~" or "~/…", or relative to the folder
    // shown. False, with pathError set, when it names no folder.
    Q_INVOKABLE bool goTo(const QString &typed);
    Q_INVOKABLE void up();
    Q_INVOKABLE void enter(const QString &name);
    // The folder chosen: the typed path when it differs from the folder shown,
    // else the current subfolder, else the folder shown. An empty URL,
    // with pathError set, when the typed path names no folder. The next
    // opening starts where this choice was made.
    Q_INVOKABLE QUrl choose(const QString &typed);
    // The files chosen: the typed path when it differs from the folder shown
    // and names a file, else the files picked, in the order shown. A typed
    // folder, or a subfolder picked, is gone into instead, and a typed path
    // that names nothing sets pathError; these choose nothing. The next
    // opening starts in the folder the files were chosen from.
    Q_INVOKABLE QList<QUrl> chooseFiles(const QString &typed);
    // The file a save chose: `name` in the typed folder when one is typed,
    // else in the folder shown, with the first of `suffixes` added when it
    // ends in none of them. An empty URL, with pathError set, when the typed
    // folder is none, or the name is empty, holds a "/" or names a folder.
    // An empty URL too when the file exists: `replacing` then names it, and
    // the same choice with `replace` takes it. The next opening starts in the
    // folder saved to.
    Q_INVOKABLE QUrl chooseSaveFile(const QString &typedFolder, const QString &name, const QStringList &suffixes,
                                    bool replace = false);
    // The name was edited: a replacement asked for it is asked no more.
    Q_INVOKABLE void forgetReplacing();

    // A click on a row. Alone it picks that row; when several files may be
    // picked, Ctrl adds a file to the files picked or takes it out, and Shift
    // picks the files from the last row clicked to this one. A folder is only
    // ever picked alone.
    Q_INVOKABLE void pick(const QString &name, int modifiers = 0);
    // Up or Down: the next row up or down becomes current and is picked;
    // `extend` (Shift) picks the files from the last row clicked to it.
    // False at either end.
    Q_INVOKABLE bool move(int delta, bool extend = false);
    // Every file of the folder shown, when several may be picked.
    Q_INVOKABLE void pickAll();

    // The typed text as an absolute path, relative to `base`; "~" is the home folder.
    static QString resolve(const QString &typed, const QString &base);

Q_SIGNALS:
    void changed();
    void pickChanged();

private:
    void show(const QString &folder);
    // Subfolders, then files: the rows as the panel shows them.
    QStringList rows() const { return m_subfolders + m_files; }
    void pickRange(const QString &to);
    void setPick(const QString &current, const QStringList &picked);

    QString m_folder;
    QStringList m_subfolders;
    QStringList m_files;
    bool m_listsFiles = false;
    bool m_picksSeveral = false;
    QString m_current;
    // Where a Shift range starts: the last row picked without Shift.
    QString m_anchor;
    QStringList m_picked;
    QString m_pathError;
    QString m_lastChoiceFolder;
    // The file a save asked to replace, until it is answered or let go.
    QString m_replacingPath;
};

} // namespace corvel
