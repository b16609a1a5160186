#pragma once

#include "core/util/Uuid.h"
#include "model/ObservationRegistrar.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The review's left column: the snapshot card with its capture button and
 * the review's one error line, the changed files with their menu (open,
 * reveal, copy the path, view the diff, Quick Look), and the review rows
 * (the summary switch, the worktree row, the agent CLI's version).
 *
 * Every failure of its own actions becomes one sentence in the model's
 * change-review error. Main thread only.
 */
class VudavReviewSidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief Whether the screen shows the summary under the diff; flipped here. */
    Q_PROPERTY(bool showSummary READ showSummary WRITE setShowSummary NOTIFY showSummaryChanged)
    /** @brief Whether the diff shows the comment cards; flipped here. */
    Q_PROPERTY(bool showComments READ showComments WRITE setShowComments NOTIFY showCommentsChanged)
    /** @brief "snapshot", "noProject" or "noSnapshot": which form the snapshot card takes. */
    Q_PROPERTY(QString cardState READ cardState NOTIFY changed)
    Q_PROPERTY(QString snapshotTitle READ snapshotTitle NOTIFY changed)
    /** @brief The raw status of the pill: "fresh", "stale" or "unknown". */
    Q_PROPERTY(QString snapshotStatus READ snapshotStatus NOTIFY changed)
    Q_PROPERTY(QString capturedLine READ capturedLine NOTIFY changed)
    Q_PROPERTY(bool recapturing READ recapturing NOTIFY changed)
    Q_PROPERTY(bool recaptureEnabled READ recaptureEnabled NOTIFY changed)
    Q_PROPERTY(QString changesError READ changesError NOTIFY changed)
    /**
     * @brief [{path, name, kind, kindColor, stats, selected, accessibleName}]
     * of the snapshot's files. Made again only when the snapshot or the
     * selected file changes: a snapshot may hold tens of thousands of files,
     * and the approval poll changes what the card shows every 2 seconds.
     */
    Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged)
    /** @brief Whether `files` has rows, read without handing the rows to the view. */
    Q_PROPERTY(bool hasFiles READ hasFiles NOTIFY filesChanged)
    Q_PROPERTY(QString worktreeTitle READ worktreeTitle NOTIFY changed)
    Q_PROPERTY(QString worktreePath READ worktreePath NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    /**
     * @brief The file the window's own Quick Look sheet shows; "" while it is
     * closed. The desktop's previewer, where there is one, shows the file
     * instead and this stays "".
     */
    Q_PROPERTY(QString quickLookPath READ quickLookPath NOTIFY quickLookChanged)

public:
    explicit VudavReviewSidebarModel(QObject *parent = nullptr);
    ~VudavReviewSidebarModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    bool showSummary() const { return m_showSummary; }
    void setShowSummary(bool value);

    QString cardState() const;
    QString snapshotTitle() const;
    QString snapshotStatus() const;
    QString capturedLine() const;
    bool recapturing() const { return m_recapturing; }
    bool recaptureEnabled() const;
    QString changesError() const;
    QVariantList files() const;
    bool hasFiles() const { return !files().isEmpty(); }
    QString worktreeTitle() const;
    QString worktreePath() const;
    QString versionLine() const;

    Q_INVOKABLE void recapture();
    Q_INVOKABLE void selectFile(const QString &path);
    Q_INVOKABLE void open(const QString &path);
    Q_INVOKABLE void reveal(const QString &path);
    Q_INVOKABLE void copyPath(const QString &path);
    // Shows the file in the desktop's previewer, or else in the window's own
    // sheet; a file opening would refuse is never handed to the desktop.
    Q_INVOKABLE void quickLook(const QString &path);
    QString quickLookPath() const { return m_quickLookPath; }
    // The sheet was closed.
    Q_INVOKABLE void closeQuickLook();
    Q_INVOKABLE void toggleSummary() { setShowSummary(!m_showSummary); }
    bool showComments() const { return m_showComments; }
    void setShowComments(bool value);
    Q_INVOKABLE void toggleComments() { setShowComments(!m_showComments); }
    // The comments row's title: "Comments (" and the unresolved count and ")".
    Q_INVOKABLE static QString commentsTitle(int unresolved);
    Q_INVOKABLE void toggleWorktreePath();

Q_SIGNALS:
    void modelChanged();
    void showSummaryChanged();
    void showCommentsChanged();
    void changed();
    void filesChanged();
    void quickLookChanged();

private:
    void observe();
    QCoro::Task<void> recaptureTask();
    QCoro::Task<void> openTask(QString path);
    QCoro::Task<void> quickLookTask(QString file, bool mayHandOff);
    void setQuickLookPath(const QString &path);
    std::optional<QString> worktreeBranch() const;
    // What the rows of `files` are made from.
    struct FilesSource
    {
        std::optional<Uuid> snapshot;
        QString manifest;
        std::optional<QString> selected;
        bool operator==(const FilesSource &) const = default;
    };
    FilesSource filesSource() const;

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    bool m_showSummary = true;
    bool m_showComments = true;
    bool m_recapturing = false;
    bool m_showWorktreePath = false;
    QString m_quickLookPath;
    mutable std::optional<FilesSource> m_filesSource;
    mutable QVariantList m_files;
};

} // namespace corvel
