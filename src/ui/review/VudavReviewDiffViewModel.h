#pragma once

#include "core/review/VudavDiff.h"
#include "core/review/VudavDiffParseScheduler.h"
#include "model/ObservationRegistrar.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace corvel {

class CorvelModel;

/**
 * The rows of the diff body as one flat list: file notes, hunk headers,
 * unified or side-by-side rows, and one show-more row under each hunk that
 * holds more rows than it draws. The list view builds a delegate only for the
 * rows in sight, so a long hunk costs nothing until it is scrolled to.
 */
class VudavDiffRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the diff view's model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TypeRole = Qt::UserRole + 1, ///< "splitHead", "note", "hunk", "line", "split" or "more"
        TextRole,                    ///< a note, a hunk's header line, a unified line's text or the button's title
        OldNumberRole,               ///< unified: the old line number, or ""
        NewNumberRole,               ///< unified: the new line number, or ""
        MarkerRole,                  ///< unified: "+", "−" or " "
        LineKindRole,                ///< unified: "context", "added", "removed" or "info"
        LeftNumberRole,              ///< split: the old side's number, or ""
        LeftMarkerRole,              ///< split: the old side's marker
        LeftTextRole,                ///< split: the old side's text
        LeftKindRole,                ///< split: the old side's kind, "none" for an empty half
        RightNumberRole,             ///< split: the new side's number, or ""
        RightMarkerRole,             ///< split: the new side's marker
        RightTextRole,               ///< split: the new side's text
        RightKindRole,               ///< split: the new side's kind, "none" for an empty half
        HunkRole,                    ///< the hunk's position in the file, -1 for file notes
        AccessibleNameRole,          ///< the row's spoken label
        CommentRole,                 ///< comment: {id, initials, author, place, header, resolvedText, age, body, resolved, line}
        LastRole
    };

    struct Row
    {
        QString type;
        QString text;
        QString oldNumber, newNumber, marker, lineKind;
        QString leftNumber, leftMarker, leftText, leftKind;
        QString rightNumber, rightMarker, rightText, rightKind;
        int hunk = -1;
        QString accessibleName;
        QVariantMap comment;

        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    const std::vector<Row> &rows() const { return m_rows; }
    // Rows of the same kinds in the same places are changed in place, so the
    // delegates that show them (a comment card's send state) stay. With
    // `inPlace`, rows added among those that stay (more of a hunk, a comment
    // shown) or taken from among them are inserted or removed where they
    // are, so the list keeps what it shows; any other change resets.
    void reset(std::vector<Row> rows, bool inPlace = false);

Q_SIGNALS:
    void countChanged();

private:
    void changeInPlace(size_t at, Row row);

    std::vector<Row> m_rows;
};

/**
 * The centre column of the review: which of its states shows for the model's
 * selected file, the header with the path, line counts and the two modes,
 * the model's notice and the truncation banner, and the rows of the parsed
 * diff with at most `renderCap` rows per hunk until more are asked for.
 *
 * Texts above the inline limit are parsed on a worker while "Parsing diff…"
 * shows; a worker's result that no longer matches the loaded text is dropped.
 * The view writes nothing to the model. Main thread only.
 */
class VudavReviewDiffViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief "Unified" or "Split". */
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QStringList modes READ modes CONSTANT)
    /** @brief "empty", "loading", "parsing" or "diff". */
    Q_PROPERTY(QString state READ state NOTIFY changed)
    /** @brief The message of the empty state; "" in the others. */
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    /** @brief The text beside the spinner of the loading and parsing states. */
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    /** @brief The selected path; "" without one. */
    Q_PROPERTY(QString path READ path NOTIFY changed)
    /** @brief The selected path as the header shows it: hidden characters as marks. */
    Q_PROPERTY(QString shownPath READ shownPath NOTIFY changed)
    /** @brief The line counts of the selected file; "" when it is not in the snapshot. */
    Q_PROPERTY(QString statsBadge READ statsBadge NOTIFY changed)
    Q_PROPERTY(QString diffNotice READ diffNotice NOTIFY changed)
    /** @brief The truncation markers among the file's notes, in order. */
    Q_PROPERTY(QStringList truncationMarkers READ truncationMarkers NOTIFY changed)
    Q_PROPERTY(QString truncationTitle READ truncationTitle CONSTANT)
    Q_PROPERTY(corvel::VudavDiffRowsModel *rows READ rows CONSTANT)
    /** @brief The screen's review comments, as the screen model lists them. */
    Q_PROPERTY(QVariantList comments READ comments WRITE setComments NOTIFY commentsChanged)
    /** @brief The screen's comments switch. */
    Q_PROPERTY(bool showComments READ showComments WRITE setShowComments NOTIFY commentsChanged)

public:
    static constexpr qint64 renderCap = 800;

    explicit VudavReviewDiffViewModel(QObject *parent = nullptr);
    ~VudavReviewDiffViewModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QString mode() const { return m_mode; }
    void setMode(const QString &mode);
    static QStringList modes();

    QString state() const { return m_state; }
    QString emptyText() const { return m_emptyText; }
    QString progressText() const;
    QString path() const;
    QString shownPath() const;
    QString statsBadge() const;
    QString diffNotice() const;
    QStringList truncationMarkers() const { return m_truncation; }
    static QString truncationTitle();
    VudavDiffRowsModel *rows() { return &m_rows; }
    QVariantList comments() const { return m_commentList; }
    void setComments(const QVariantList &comments);
    bool showComments() const { return m_showComments; }
    void setShowComments(bool show);

    // The rows drawn for one hunk: the larger of the cap and its raised limit.
    qint64 limit(qint64 hunk) const;
    // Reveals up to `renderCap` further rows of the hunk, in both modes.
    Q_INVOKABLE void showMore(int hunk);
    // Spoken label of a mode button.
    Q_INVOKABLE static QString modeAccessibleName(const QString &mode);

    VudavDiffParseScheduler &scheduler() { return m_scheduler; }

Q_SIGNALS:
    void modelChanged();
    void modeChanged();
    void changed();
    void commentsChanged();

private:
    void observe();
    void refresh();
    // `inPlace`: the same text in the same mode, more or fewer of its rows.
    void rebuildRows(bool inPlace = false);
    static QString numberText(const std::optional<qint64> &n);

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    bool m_refreshing = false;
    VudavDiffParseScheduler m_scheduler;
    QString m_mode = QStringLiteral("Unified");
    QString m_state = QStringLiteral("empty");
    QString m_emptyText;
    QStringList m_truncation;
    std::optional<QString> m_lastText;
    QHash<qint64, qint64> m_shownLimit;
    VudavDiffRowsModel m_rows;
    QVariantList m_commentList;
    bool m_showComments = true;
};

} // namespace corvel
