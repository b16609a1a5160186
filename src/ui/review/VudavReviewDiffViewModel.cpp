/*
 * Turns the loaded diff of the selected file into a flat list of rows. A change in the observed
 * model values runs refresh(), which picks a state, hands the text to the parse scheduler and,
 * once a file is parsed, lets rebuildRows() compose the rows. The finished list goes to the rows
 * model's reset(), which compares it with the present one to choose between updates, inserts,
 * removals and a full reset. Changes of mode, comments or shown lines skip refresh() and rebuild
 * from the parsed file, so they touch the rows only in the "diff" state.
 */
#include "ui/review/VudavReviewDiffViewModel.h"

#include "core/command/VudavCommandText.h"
#include "core/review/VudavReviewText.h"
#include "model/CorvelModel.h"
#include "ui/review/VudavReviewScreenModel.h"


#include <algorithm>

namespace corvel {

namespace {

QString diffViewKindName(VudavDiffLine::Kind kind)
{
    switch (kind) {
    case VudavDiffLine::Kind::Added: return QStringLiteral("added");
    case VudavDiffLine::Kind::Removed: return QStringLiteral("removed");
    case VudavDiffLine::Kind::Info: return QStringLiteral("info");
    case VudavDiffLine::Kind::Context: break;
    }
    return QStringLiteral("context");
}

QString diffViewMarker(VudavDiffLine::Kind kind)
{
    switch (kind) {
    case VudavDiffLine::Kind::Added: return QStringLiteral("+");
    // This is the minus sign U+2212, not the ASCII hyphen, so code that compares markers has to
    // use the same character.
    case VudavDiffLine::Kind::Removed: return QStringLiteral("\u2212");
    case VudavDiffLine::Kind::Context:
    case VudavDiffLine::Kind::Info: break;
    }
    return QStringLiteral(" ");
}

// A line of a file with CR LF line ends comes with its carriage return,
// which the text column would draw as a line break: the row would show an
// empty line under its text that the file does not have. Where every line
// of the diff ends in one, it is left out. Where only some do (line ends
// the change converted, or a file of mixed ones), it is shown as a mark:
// left out, a line whose line end alone changed would look the same on
// both sides. A return inside a line (git splits only at line feeds) is
// always a mark: drawn as a break, it would split one numbered line of the
// diff into several. An empty line still takes a row's height.
QString diffViewShownText(const QString &text, bool returnsAlike)
{
    QString shown = text;
    const bool endsInReturn = shown.endsWith(u'\r');
    // Taken off before the replace below, so that returnsAlike decides about the ending return
    // while inner ones are marked regardless. With [CR] for the mark, "a\rb\r" becomes "a[CR]b"
    // when returnsAlike is true and "a[CR]b[CR]" when it is false.
    if (endsInReturn)
        shown.chop(1);
    shown.replace(u'\r', QChar(0x240D));
    if (endsInReturn && !returnsAlike)
        shown += QChar(0x240D);
    return shown.isEmpty() ? QStringLiteral(" ") : shown;
}

// Whether every line of the diff ends in a carriage return. A file's last
// line may have no line end at all: a line that git marks as having none
// does not count, nor the last line of a diff cut at the cap or of a new
// file's text, which carry no such mark. git marks every other last line,
// so the last line of a hunk counts: where the change is the file's last
// line end, it is the one that tells.
bool diffViewReturnsAlike(const VudavDiffFile &file)
{
    for (qsizetype h = 0; h < file.hunks.size(); ++h) {
        const VudavDiffHunk &hunk = file.hunks[h];
        const bool unmarkedEnd = h + 1 == file.hunks.size()
                                 && (file.truncated || (hunk.oldStart == 0 && hunk.oldCount == 0));
        for (qsizetype i = 0; i < hunk.lines.size(); ++i) {
            const VudavDiffLine &line = hunk.lines[i];
            const bool last = i + 1 == hunk.lines.size();
            // The look at the next line finds the line that an info line refers to. For "a\r", "b"
            // and then an info line, b is skipped and the answer stays true; without the info
            // line, b would make it false unless it were an unmarked end.
            if (line.kind == VudavDiffLine::Kind::Info || (last && unmarkedEnd)
                || (!last && hunk.lines[i + 1].kind == VudavDiffLine::Kind::Info))
                continue;
            if (!line.text.endsWith(u'\r'))
                return false;
        }
    }
    // Also the answer when no line counted, as nothing spoke against it.
    return true;
}

} // namespace

// --- Rows -----------------------------------------------------------------

int VudavDiffRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant VudavDiffRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row &r = m_rows[size_t(index.row())];
    switch (role) {
    case TypeRole: return r.type;
    case TextRole: return r.text;
    case OldNumberRole: return r.oldNumber;
    case NewNumberRole: return r.newNumber;
    case MarkerRole: return r.marker;
    case LineKindRole: return r.lineKind;
    case LeftNumberRole: return r.leftNumber;
    case LeftMarkerRole: return r.leftMarker;
    case LeftTextRole: return r.leftText;
    case LeftKindRole: return r.leftKind;
    case RightNumberRole: return r.rightNumber;
    case RightMarkerRole: return r.rightMarker;
    case RightTextRole: return r.rightText;
    case RightKindRole: return r.rightKind;
    case HunkRole: return r.hunk;
    case AccessibleNameRole: return r.accessibleName;
    case CommentRole: return r.comment;
    default: return {};
    }
}

// Delegates reach the roles by these names, so a renamed one breaks their bindings without a
// compile error.
QHash<int, QByteArray> VudavDiffRowsModel::roleNames() const
{
    return {
        { TypeRole, "type" },
        { TextRole, "text" },
        { OldNumberRole, "oldNumber" },
        { NewNumberRole, "newNumber" },
        { MarkerRole, "marker" },
        { LineKindRole, "lineKind" },
        { LeftNumberRole, "leftNumber" },
        { LeftMarkerRole, "leftMarker" },
        { LeftTextRole, "leftText" },
        { LeftKindRole, "leftKind" },
        { RightNumberRole, "rightNumber" },
        { RightMarkerRole, "rightMarker" },
        { RightTextRole, "rightText" },
        { RightKindRole, "rightKind" },
        { HunkRole, "hunk" },
        { AccessibleNameRole, "accessibleName" },
        { CommentRole, "comment" },
    };
}

namespace {

// Compares what a row stands for, not what it shows. Two line rows of the same hunk count as the
// same place even with different text, and the row is then updated rather than replaced. Only
// comment cards carry an ID; for other rows both lookups give an invalid value, and these compare
// equal.
bool diffRowSamePlace(const VudavDiffRowsModel::Row &a, const VudavDiffRowsModel::Row &b)
{
    return a.type == b.type && a.hunk == b.hunk && a.comment.value(QStringLiteral("id")) == b.comment.value(QStringLiteral("id"));
}

// Whether the rows of `few`, in their order, each have their place among `many`.
bool diffRowsPlacedAmong(const std::vector<VudavDiffRowsModel::Row> &few, const std::vector<VudavDiffRowsModel::Row> &many)
{
    // One pass that takes the first fit is enough for a match in order. With few = [hunk, line,
    // line] and many = [hunk, line, comment, line], all of one hunk, matched reaches 3 and the
    // answer is true. If few also held a "more" row, matched would stay at 3 of 4. An empty few is
    // always placed.
    size_t matched = 0;
    for (const auto &row : many)
        if (matched < few.size() && diffRowSamePlace(few[matched], row))
            ++matched;
    return matched == few.size();
}

} // namespace

// Replaces a row without changing the count. An equal row sends no signal, so its delegate is not
// refreshed for nothing.
void VudavDiffRowsModel::changeInPlace(size_t at, Row row)
{
    if (m_rows[at] == row)
        return;
    m_rows[at] = std::move(row);
    const QModelIndex changed = index(int(at));
    Q_EMIT dataChanged(changed, changed);
}

// Picks the mildest signals that lead to the new rows. Lists with the same places send only
// dataChanged, whatever inPlace says. With inPlace, a list that only gained or only lost rows is
// patched. Everything else, such as rows gained and lost in one step, is a model reset. The rows
// are moved out of the argument along the way.
void VudavDiffRowsModel::reset(std::vector<Row> rows, bool inPlace)
{
    // The size test has to come first, because std::equal() reads as many elements of m_rows as
    // rows has.
    const bool samePlaces = rows.size() == m_rows.size() && std::equal(rows.begin(), rows.end(), m_rows.begin(), diffRowSamePlace);
    if (samePlaces) {
        for (size_t i = 0; i < rows.size(); ++i)
            changeInPlace(i, std::move(rows[i]));
        return;
    }
    // Worked out before the branches below, which change m_rows and move out of rows.
    const bool countMoves = rows.size() != m_rows.size();
    if (inPlace && diffRowsPlacedAmong(m_rows, rows)) {
        // Rows come in where they go, and the list keeps the rows it shows
        // where they are, rather than going back to its top.
        size_t at = 0;
        while (at < rows.size()) {
            if (at < m_rows.size() && diffRowSamePlace(m_rows[at], rows[at])) {
                changeInPlace(at, std::move(rows[at]));
                ++at;
                continue;
            }
            // Finds the run of new rows before the next kept one. Everything before at is already
            // final, so one index serves both lists. With A B shown and A x y B wanted, at is 1
            // and end stops at 3; rows 1 to 2 go in, and at = 3 then meets B in both lists.
            size_t end = at;
            while (end < rows.size() && !(at < m_rows.size() && diffRowSamePlace(m_rows[at], rows[end])))
                ++end;
            // The last index is inclusive, hence end - 1. Row at has just failed to match, so end
            // is at least at + 1 and the range is not empty.
            beginInsertRows({}, int(at), int(end - 1));
            m_rows.insert(m_rows.begin() + qsizetype(at), std::make_move_iterator(rows.begin() + qsizetype(at)),
                          std::make_move_iterator(rows.begin() + qsizetype(end)));
            endInsertRows();
            at = end;
        }
    } else if (inPlace && diffRowsPlacedAmong(rows, m_rows)) {
        size_t at = 0;
        while (at < m_rows.size()) {
            if (at < rows.size() && diffRowSamePlace(m_rows[at], rows[at])) {
                changeInPlace(at, std::move(rows[at]));
                ++at;
                continue;
            }
            // The reverse of the insertion: finds the run of old rows before the next one to keep.
            // With A x B shown and A B wanted, at is 1 and end is 2. After the removal at stays 1,
            // because B has moved down to that index.
            size_t end = at;
            while (end < m_rows.size() && !(at < rows.size() && diffRowSamePlace(m_rows[end], rows[at])))
                ++end;
            beginRemoveRows({}, int(at), int(end - 1));
            m_rows.erase(m_rows.begin() + qsizetype(at), m_rows.begin() + qsizetype(end));
            endRemoveRows();
        }
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    if (countMoves)
        Q_EMIT countChanged();
}

// --- The view -------------------------------------------------------------

VudavReviewDiffViewModel::VudavReviewDiffViewModel(QObject *parent) : QObject(parent)
{
    // The scheduler also reports from inside refresh(), which reads it anyway.
    connect(&m_scheduler, &VudavDiffParseScheduler::changed, this, [this] {
        if (!m_refreshing)
            refresh();
    });
}

VudavReviewDiffViewModel::~VudavReviewDiffViewModel() = default;

QObject *VudavReviewDiffViewModel::modelObject() const
{
    return m_model.data();
}

void VudavReviewDiffViewModel::setModelObject(QObject *model)
{
    auto *next = qobject_cast<CorvelModel *>(model);
    // An object of another type casts to null and so clears the model, just as null does.
    if (next == m_model)
        return;
    m_model = next;
    // The former observation ends before another starts. None is started without a model, since
    // the function that reads the values dereferences m_model.
    m_observation.cancel();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    refresh();
}

void VudavReviewDiffViewModel::setComments(const QVariantList &comments)
{
    if (comments == m_commentList)
        return;
    m_commentList = comments;
    Q_EMIT commentsChanged();
    // Rows exist only in this state. In the others the stored list waits for the refresh() that
    // enters it. The rebuild is in place, so that a card can come or go without sending the view
    // back to its top.
    if (m_state == QStringLiteral("diff"))
        rebuildRows(true);
}

void VudavReviewDiffViewModel::setShowComments(bool show)
{
    if (show == m_showComments)
        return;
    m_showComments = show;
    Q_EMIT commentsChanged();
    if (m_state == QStringLiteral("diff"))
        rebuildRows(true);
}

QStringList VudavReviewDiffViewModel::modes()
{
    return { QStringLiteral("Unified"), QStringLiteral("Split") };
}

void VudavReviewDiffViewModel::setMode(const QString &mode)
{
    // An unknown mode is dropped rather than stored, because rebuildRows() tests for "Split" alone
    // and would draw any other name as unified.
    if (mode == m_mode || !modes().contains(mode))
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    // Unified and split lines have different row types, so there is little to keep in place and a
    // plain rebuild is asked for.
    if (m_state == QStringLiteral("diff"))
        rebuildRows();
}

QString VudavReviewDiffViewModel::modeAccessibleName(const QString &mode)
{
    return mode + QStringLiteral(" diff view");
}

QString VudavReviewDiffViewModel::truncationTitle()
{
    return VudavReviewText::partialDiffTitle();
}

QString VudavReviewDiffViewModel::progressText() const
{
    if (m_state == QStringLiteral("loading"))
        return QStringLiteral("Loading diff\u2026");
    if (m_state == QStringLiteral("parsing"))
        return QStringLiteral("Parsing diff\u2026");
    return {};
}

QString VudavReviewDiffViewModel::path() const
{
    return m_model ? m_model->selectedFilePath().value_or(QString()) : QString();
}

QString VudavReviewDiffViewModel::shownPath() const
{
    return VudavCommandText::visibleName(path());
}

// The counts come from the snapshot's entry for the file, not from the parsed diff, so they can
// show while the diff is still loading. The text is empty without a model, a selection or a
// snapshot, or when the snapshot does not list the file.
QString VudavReviewDiffViewModel::statsBadge() const
{
    if (!m_model)
        return {};
    const auto selected = m_model->selectedFilePath();
    const auto snapshot = m_model->currentSnapshot();
    if (!selected || !snapshot)
        return {};
    for (const FileDigest &file : snapshot->files)
        if (file.path == *selected)
            return VudavReviewText::statsLine(file.addedLines, file.removedLines);
    return {};
}

QString VudavReviewDiffViewModel::diffNotice() const
{
    return m_model ? m_model->diffNotice().value_or(QString()) : QString();
}

void VudavReviewDiffViewModel::observe()
{
    // The first function reads values only to register them with the observation. A new input of
    // refresh() needs a read here as well, or its changes may go unnoticed.
    m_observation.start(
            this,
            [this] {
                (void)m_model->selectedID();
                (void)m_model->currentSnapshot();
                (void)m_model->selectedFilePath();
                (void)m_model->loadedDiff();
                (void)m_model->diffTextMatchesSelection();
                (void)m_model->diffNotice();
            },
            [this] { refresh(); },
            m_model);
}

// Tests what is missing in order: snapshot, file selection, matching text, finished parse. Each
// later test relies on the earlier ones having passed. The results are gathered in locals and
// stored before the rows are rebuilt and changed() goes out, so that listeners read the new state.
void VudavReviewDiffViewModel::refresh()
{
    // Held while setText() may report a change at once. The connected slot would otherwise enter
    // refresh() again before this run has stored its state.
    m_refreshing = true;
    QString state = QStringLiteral("empty");
    QString emptyText;
    QStringList truncation;
    bool drawRows = false;
    if (!m_model || !m_model->currentSnapshot()) {
        emptyText = m_model && m_model->selected()
                            ? QStringLiteral("No snapshots yet \u2014 capture the working tree from the Changes sidebar.")
                            : QStringLiteral("Select a project to review its changes.");
    } else if (!m_model->selectedFilePath()) {
        emptyText = QStringLiteral("Select a file to review its diff.");
    } else if (!m_model->diffTextMatchesSelection()) {
        // The loaded text belongs to another selection here, so it is not parsed: its lines would
        // appear under the wrong path.
        state = QStringLiteral("loading");
    } else {
        const QString &text = m_model->loadedDiff().text;
        // Another text starts every hunk at the cap again; the same text
        // loaded again keeps what the reviewer opened.
        if (m_lastText != text) {
            m_lastText = text;
            m_shownLimit.clear();
        }
        m_scheduler.setText(text);
        m_refreshing = false;
        // When the parse ends, the scheduler's signal runs refresh() again. The text is then the
        // same as m_lastText, so the limits are kept.
        if (m_scheduler.parsing()) {
            state = QStringLiteral("parsing");
        } else if (m_scheduler.file().isEmpty()) {
            emptyText = QStringLiteral("No diff for this file \u2014 it matches the live tree at the baseline.");
        } else {
            state = QStringLiteral("diff");
            // Truncation markers are collected apart from the rows; rebuildRows() skips the same
            // notes, so they are not shown twice.
            for (const QString &note : m_scheduler.file().notes)
                if (VudavDiffParser::isTruncationMarker(note))
                    truncation.append(note);
            drawRows = true;
        }
    }
    m_refreshing = false;
    m_state = state;
    m_emptyText = emptyText;
    m_truncation = truncation;
    // Not in place, as a refresh may bring another file, which has to start at its top. When all
    // places agree, reset() still only updates the rows. Outside the "diff" state the list is
    // emptied, or the previous file's lines would stay.
    if (drawRows)
        rebuildRows();
    else if (m_rows.count() > 0)
        m_rows.reset({});
    Q_EMIT changed();
}

// A hunk that was not opened further has no entry and gets renderCap, which is also the floor for
// stored values.
qint64 VudavReviewDiffViewModel::limit(qint64 hunk) const
{
    return std::max(renderCap, m_shownLimit.value(hunk, renderCap));
}

// Raises the limit of one hunk by a batch. Were renderCap 400, a hunk of 1000 lines would show 400
// and hide 600, so the first call stores 800. The second finds 200 hidden and stores 1000, after
// which nothing is hidden and further calls return early.
void VudavReviewDiffViewModel::showMore(int hunk)
{
    if (m_state != QStringLiteral("diff"))
        return;
    const auto &hunks = m_scheduler.file().hunks;
    if (hunk < 0 || hunk >= hunks.size())
        return;
    // Split view can put a removed and an added line into one row, so a hunk may have fewer rows
    // there than lines. The total has to be counted in the unit that rebuildRows() draws in the
    // current mode.
    const qint64 total = m_mode == QStringLiteral("Split")
                                 ? qint64(m_scheduler.cache().splitRows(hunk).size())
                                 : qint64(hunks[hunk].lines.size());
    const qint64 shown = std::min(total, limit(hunk));
    const qint64 hidden = total - shown;
    if (hidden < 1)
        return;
    m_shownLimit.insert(hunk, shown + std::min(renderCap, hidden));
    rebuildRows(true);
}

// A missing number gives empty text rather than 0, which would read as a line number.
QString VudavReviewDiffViewModel::numberText(const std::optional<qint64> &n)
{
    return n ? QString::number(*n) : QString();
}

// Composes the list in a fixed order: the split heading, the notes, then for each hunk its header,
// its lines up to the limit, a "more" row and its comment cards. diffRowSamePlace() tells rows
// apart by the type, hunk and comment ID set here, so a new sort of row needs its own type to be
// matched properly.
void VudavReviewDiffViewModel::rebuildRows(bool inPlace)
{
    const VudavDiffFile &file = m_scheduler.file();
    const bool split = m_mode == QStringLiteral("Split");
    // Judged once over the whole file, including lines beyond the limit, so that showing more
    // lines does not change the marks on those already drawn.
    const bool returnsAlike = diffViewReturnsAlike(file);
    std::vector<VudavDiffRowsModel::Row> rows;
    if (split) {
        VudavDiffRowsModel::Row head;
        head.type = QStringLiteral("splitHead");
        head.leftText = QStringLiteral("Before");
        head.rightText = QStringLiteral("After");
        head.accessibleName = QStringLiteral("Before, After");
        rows.push_back(std::move(head));
    }
    for (const QString &note : file.notes) {
        if (VudavDiffParser::isTruncationMarker(note))
            continue;
        VudavDiffRowsModel::Row r;
        r.type = QStringLiteral("note");
        r.text = note;
        r.accessibleName = note;
        rows.push_back(std::move(r));
    }
    for (qsizetype h = 0; h < file.hunks.size(); ++h) {
        const VudavDiffHunk &hunk = file.hunks[h];
        VudavDiffRowsModel::Row header;
        header.type = QStringLiteral("hunk");
        header.text = hunk.headerLine();
        header.hunk = int(h);
        header.accessibleName = header.text;
        rows.push_back(std::move(header));
        qint64 total = 0;
        const qint64 drawn = limit(h);
        if (split) {
            const QList<VudavSplitRow> pairs = m_scheduler.cache().splitRows(h);
            total = pairs.size();
            for (qint64 i = 0; i < std::min(total, drawn); ++i) {
                const VudavSplitRow &pair = pairs[i];
                VudavDiffRowsModel::Row r;
                r.type = QStringLiteral("split");
                r.hunk = int(h);
                if (pair.old) {
                    r.leftNumber = numberText(pair.old->oldNumber);
                    r.leftMarker = diffViewMarker(pair.old->kind);
                    r.leftText = diffViewShownText(pair.old->text, returnsAlike);
                    r.leftKind = diffViewKindName(pair.old->kind);
                } else {
                    // A pair may lack a side. The space gives the empty cell a text to draw, as
                    // diffViewShownText() does for an empty line, and the kind "none" tells it
                    // from an empty line that is in the file.
                    r.leftMarker = r.leftText = QStringLiteral(" ");
                    r.leftKind = QStringLiteral("none");
                }
                if (pair.new_) {
                    r.rightNumber = numberText(pair.new_->newNumber);
                    r.rightMarker = diffViewMarker(pair.new_->kind);
                    r.rightText = diffViewShownText(pair.new_->text, returnsAlike);
                    r.rightKind = diffViewKindName(pair.new_->kind);
                } else {
                    r.rightMarker = r.rightText = QStringLiteral(" ");
                    r.rightKind = QStringLiteral("none");
                }
                r.accessibleName = VudavReviewText::splitRowAccessibilityLabel(pair);
                rows.push_back(std::move(r));
            }
        } else {
            total = hunk.lines.size();
            for (qint64 i = 0; i < std::min(total, drawn); ++i) {
                const VudavDiffLine &line = hunk.lines[i];
                VudavDiffRowsModel::Row r;
                r.type = QStringLiteral("line");
                r.hunk = int(h);
                r.text = diffViewShownText(line.text, returnsAlike);
                r.oldNumber = numberText(line.oldNumber);
                r.newNumber = numberText(line.newNumber);
                r.marker = diffViewMarker(line.kind);
                r.lineKind = diffViewKindName(line.kind);
                r.accessibleName = VudavReviewText::rowAccessibilityLabel(line);
                rows.push_back(std::move(r));
            }
        }
        const qint64 shown = std::min(total, drawn);
        // total counts pairs or lines, whichever the branch above drew. The batch in the label is
        // worked out as in showMore(), so it names the number of rows a request will add. Were
        // renderCap 400, a hunk of 950 with 400 drawn would offer 400 of 550 hidden.
        const qint64 hidden = total - shown;
        if (hidden >= 1) {
            VudavDiffRowsModel::Row more;
            more.type = QStringLiteral("more");
            more.hunk = int(h);
            more.text = VudavReviewText::showMoreLabel(std::min(renderCap, hidden), hidden);
            more.accessibleName = more.text;
            rows.push_back(std::move(more));
        }
        // Cards are the last rows of a hunk, which is why continue is enough. Rows added after
        // this point would vanish along with the comments.
        if (!m_showComments)
            continue;
        // Cards stand at the end of their hunk, after any "more" row, so a comment shows even if
        // its line is beyond the limit. Within a hunk they keep the order of the list. A comment
        // whose hunkIndex() matches no hunk gets no card.
        for (const QVariant &entry : m_commentList) {
            const VudavReviewComment comment = VudavReviewScreenModel::commentFromMap(entry.toMap());
            if (VudavReviewComments::hunkIndex(comment, file.hunks) != h)
                continue;
            VudavDiffRowsModel::Row card;
            card.type = QStringLiteral("comment");
            card.hunk = int(h);
            const QString place = VudavReviewComments::placeText(comment);
            card.text = comment.body;
            // The joined text belongs to the unresolved case alone, since + binds tighter than the
            // conditional. A resolved comment is announced by its action, without place or body.
            card.accessibleName = comment.resolved ? QStringLiteral("Reopen comment")
                                                   : QStringLiteral("Comment ") + place + QStringLiteral(": ") + comment.body;
            // The id entry is what diffRowSamePlace() reads, so a card whose body or resolved flag
            // changes is updated where it stands. A comment without a line stores an invalid
            // value, not 0.
            card.comment = QVariantMap{
                { QStringLiteral("id"), comment.id.text() },
                { QStringLiteral("initials"), comment.initials },
                { QStringLiteral("author"), comment.author },
                { QStringLiteral("line"), comment.line ? QVariant(*comment.line) : QVariant() },
                { QStringLiteral("place"), place },
                { QStringLiteral("header"), place + QStringLiteral(" \u00B7 ") + comment.age },
                { QStringLiteral("resolvedText"), QStringLiteral("Resolved \u00B7 ") + place },
                { QStringLiteral("body"), comment.body },
                { QStringLiteral("resolved"), comment.resolved },
            };
            rows.push_back(std::move(card));
        }
    }
    m_rows.reset(std::move(rows), inPlace);
}

} // namespace corvel
