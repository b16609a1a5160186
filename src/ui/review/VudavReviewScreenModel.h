#pragma once

#include "model/ObservationRegistrar.h"
#include "core/review/VudavReviewText.h"
#include "ui/review/VudavReviewSession.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The review overlay: its header, the changed files of the snapshot under
 * review and the selected file's diff, the error line, the layout choice,
 * the refresh when it opens, the approval poll every 2 seconds while a
 * snapshot is current, and the watch that tells the window the review moved
 * to another project, snapshot or chat. Main thread only.
 */
class VudavReviewScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(corvel::VudavReviewSession *sharedSession READ sharedSession WRITE setSharedSession NOTIFY sessionChanged)
    Q_PROPERTY(corvel::VudavReviewSession *session READ session NOTIFY sessionChanged)
    /** @brief The width the screen was given; 0 before the first measurement. */
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wide READ wide NOTIFY layoutChanged)
    Q_PROPERTY(QString snapshotLine READ snapshotLine NOTIFY changed)
    /**
     * @brief The review's line comments: [{id, initials, author, line, age,
     * body, resolved}], line left out for a comment on the whole file. The
     * creator passes them in; they live as long as the screen.
     */
    Q_PROPERTY(QVariantList comments READ comments WRITE setComments NOTIFY commentsChanged)
    /** @brief How many comments are not resolved. */
    Q_PROPERTY(int unresolvedComments READ unresolvedComments NOTIFY commentsChanged)
    Q_PROPERTY(QString diffNotice READ diffNotice NOTIFY changed)
    Q_PROPERTY(QString changesError READ changesError NOTIFY changed)
    /**
     * @brief The compact toolbar's "Approve…" and "Request changes…": the
     * approve card's keys, which open the sheet while the card is out of sight.
     */
    Q_PROPERTY(QString approveKeys READ approveKeys CONSTANT)
    Q_PROPERTY(QString requestKeys READ requestKeys CONSTANT)
    Q_PROPERTY(QString compactApproveAccessibleName READ compactApproveAccessibleName CONSTANT)
    Q_PROPERTY(QString compactRequestAccessibleName READ compactRequestAccessibleName CONSTANT)

public:
    static constexpr double wideFrom = 1280;
    static constexpr int pollMilliseconds = 2000;

    explicit VudavReviewScreenModel(QObject *parent = nullptr);
    ~VudavReviewScreenModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    VudavReviewSession *sharedSession() const { return m_shared; }
    void setSharedSession(VudavReviewSession *session);
    VudavReviewSession *session() const;

    double width() const { return m_width; }
    void setWidth(double width);
    bool wide() const { return isWide(m_width); }
    static bool isWide(double width) { return width <= 0 || width >= wideFrom; }

    QString snapshotLine() const;
    QVariantList comments() const;
    // One entry of `comments` read back; a null id when it has none.
    static VudavReviewComment commentFromMap(const QVariantMap &map);
    void setComments(const QVariantList &comments);
    const QList<VudavReviewComment> &commentList() const { return m_comments; }
    void setCommentList(QList<VudavReviewComment> comments);
    int unresolvedComments() const;
    QString diffNotice() const;
    QString changesError() const;
    bool polling() const { return m_pollLive; }
    static QString approveKeys();
    static QString requestKeys();
    // "Open approval controls, Control-Shift-Return" and its request twin.
    static QString compactApproveAccessibleName();
    static QString compactRequestAccessibleName();

    // Runs when the screen comes into view: one refresh of the changes and
    // the worktrees, then the approval poll.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void selectFile(const QString &path);
    // A comment card's Resolve (true) or its resolved row (false).
    Q_INVOKABLE void setCommentResolved(const QString &id, bool resolved);
    Q_INVOKABLE void openCompactActions();
    Q_INVOKABLE void openCompactRequest();
    // Escape: closes the compact sheet when open, else leaves the review.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void modelChanged();
    void sessionChanged();
    void layoutChanged();
    void changed();
    void commentsChanged();
    // The project, snapshot or chat under review changed while shown.
    void identityChanged();
    void done();

private:
    void observe();
    void noteIdentity();
    void followSnapshotForPolling();
    void pollApproval();
    static QCoro::Task<void> approvalPollStep(QPointer<VudavReviewScreenModel> self, CorvelModel *model, quint64 generation);

    QPointer<CorvelModel> m_model;
    QPointer<VudavReviewSession> m_shared;
    VudavReviewSession *m_owned;
    RepeatingObservation m_observation;
    double m_width = 0;
    bool m_appeared = false;
    std::optional<ProjectID> m_seenProject;
    std::optional<Uuid> m_seenSnapshot;
    std::optional<Uuid> m_seenChat;
    std::optional<Uuid> m_polledSnapshot;
    // Whether the poll of m_polledSnapshot runs: a refresh under way or the
    // wait for the next.
    bool m_pollLive = false;
    quint64 m_pollGeneration = 0;
    QTimer m_poll;
    QList<VudavReviewComment> m_comments;
};

} // namespace corvel
