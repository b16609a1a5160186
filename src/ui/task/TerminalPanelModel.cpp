/*
 * Mirrors a terminal session's lines as list rows and forwards the panel's actions to that
 * session. Each linesChanged leads to syncLines, which compares the session's list with the rows
 * held here and turns the difference into removals, text changes and insertions, or into a full
 * reset. m_rows and m_ids run in parallel and must change together, while m_drawn holds a
 * replacement text only for rows whose shown text was worked out separately. Without a session the
 * getters give empty or false values and the actions do nothing.
 */
#include "ui/task/TerminalPanelModel.h"

#include <QtCore/QSet>
#include <QtQml/QQmlEngine>

namespace corvel {

namespace {

QString terminalPanelKindName(TerminalLine::Kind kind)
{
    switch (kind) {
    case TerminalLine::Kind::command:
        return QStringLiteral("command");
    case TerminalLine::Kind::output:
        return QStringLiteral("output");
    case TerminalLine::Kind::error:
        return QStringLiteral("error");
    case TerminalLine::Kind::note:
        break;
    }
    return QStringLiteral("note");
}

} // namespace

TerminalPanelModel::TerminalPanelModel(QObject *parent) : QAbstractListModel(parent) { }

void TerminalPanelModel::setSessionObject(QObject *object)
{
    auto *session = qobject_cast<ProjectTerminalSession *>(object);
    if (session == m_session)
        return;
    // Cuts every connection from the old session to this model, so its later signals cannot change
    // rows that now belong to another one.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    beginResetModel();
    m_droppedRows = 0;
    m_droppedChars = 0;
    // The session is set before resetDrawn runs, because drawOver takes the redactor from
    // m_session.
    m_session = session;
    m_rows = session ? session->lines() : QList<TerminalLine>();
    m_ids.clear();
    for (const TerminalLine &line : std::as_const(m_rows))
        m_ids.append(line.id);
    resetDrawn();
    endResetModel();
    if (session) {
        // The session is handed to QML through a property; this keeps the QML engine's garbage
        // collector from deleting it.
        QQmlEngine::setObjectOwnership(session, QQmlEngine::CppOwnership);
        connect(session, &ProjectTerminalSession::linesChanged, this, &TerminalPanelModel::syncLines);
        connect(session, &ProjectTerminalSession::stateChanged, this, &TerminalPanelModel::stateChanged);
        connect(session, &ProjectTerminalSession::typedCommandCleared, this, &TerminalPanelModel::typedCommandCleared);
        connect(session, &ProjectTerminalSession::rootChanged, this, &TerminalPanelModel::rootChanged);
        connect(session, &QObject::destroyed, this, [this] { setSessionObject(nullptr); });
    }
    Q_EMIT sessionChanged();
    Q_EMIT rootChanged();
    Q_EMIT stateChanged();
    if (!m_ids.isEmpty())
        Q_EMIT lineAppended();
}

QString TerminalPanelModel::typedCommand() const
{
    return m_session ? m_session->typedCommand() : QString();
}

void TerminalPanelModel::setTypedCommand(const QString &text)
{
    // No signal is sent from here: the typedCommand property notifies through sessionChanged, when
    // another session is set.
    if (m_session)
        m_session->setTypedCommand(text);
}

void TerminalPanelModel::syncLines()
{
    const QList<TerminalLine> lines = m_session ? m_session->lines() : QList<TerminalLine>();
    const QUuid lastBefore = m_ids.isEmpty() ? QUuid() : m_ids.last();
    // The place of the new first line among the old ids is the number of rows evicted. With old
    // rows a, b, c and new lines b, c, d it is 1: row a goes, b and c stay, d is added. An empty
    // new list drops every row, and -1 means the first line was not held before.
    qsizetype dropped = lines.isEmpty() ? m_rows.size() : m_ids.indexOf(lines.first().id);
    if (dropped < 0) {
        // Every old row may have gone at once (a batch longer than the cap).
        const QSet<QUuid> old(m_ids.cbegin(), m_ids.cend());
        bool anyKept = false;
        for (const TerminalLine &line : lines)
            anyKept = anyKept || old.contains(line.id);
        // If some old line is still there behind an unknown first one, dropped stays negative and
        // the rows are reset.
        if (!anyKept)
            dropped = m_rows.size();
    }
    bool precise = dropped >= 0;
    // A list moves its rows down for each one that leaves the front, and
    // output that never stops sends them by the million; the window draws
    // in single precision, and past some millions of pixels rows land on
    // top of each other. Laid out afresh now and then, they start at the
    // top again; the list follows the last line either way.
    if (precise && dropped > 0) {
        m_droppedRows += dropped;
        for (qsizetype i = 0; i < dropped; ++i)
            m_droppedChars += m_rows[i].text.size();
        // Passing either limit turns this removal into a reset, which also sets both counters back
        // to zero.
        if (m_droppedRows > 10 * ProjectTerminalSession::lineCap
            || m_droppedChars > ProjectTerminalSession::retainedByteCap)
            precise = false;
    }
    // The rows that remain must match the start of the new list id by id. A shorter list or
    // another order cannot be told as a front removal and an append, so it leads to a reset.
    if (precise)
        for (qsizetype i = dropped; i < m_rows.size(); ++i)
            if (i - dropped >= lines.size() || lines[i - dropped].id != m_rows[i].id) {
                precise = false;
                break;
            }
    if (!precise) {
        beginResetModel();
        m_droppedRows = 0;
        m_droppedChars = 0;
        m_rows = lines;
        m_ids.clear();
        for (const TerminalLine &line : std::as_const(m_rows))
            m_ids.append(line.id);
        resetDrawn();
        endResetModel();
    } else {
        if (dropped > 0) {
            // The range is inclusive, hence dropped - 1. The drawn texts are removed while m_ids
            // still holds the ids of the rows that go.
            beginRemoveRows({}, 0, int(dropped - 1));
            for (qsizetype i = 0; i < dropped && !m_drawn.isEmpty(); ++i)
                m_drawn.remove(m_ids[i]);
            m_rows.remove(0, dropped);
            m_ids.remove(0, dropped);
            endRemoveRows();
        }
        // With the front gone, row i and lines[i] are the same line, and the check above ensured
        // that lines is at least as long as m_rows. Only the text is compared and announced.
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].text != lines[i].text) {
                m_rows[i].text = lines[i].text;
                drawOver(m_rows[i]);
                const QModelIndex at = index(int(i));
                Q_EMIT dataChanged(at, at, { TextRole });
            }
        // What the new list has beyond the kept rows is new. The first row number is read before
        // the loop, since m_rows grows inside it.
        if (lines.size() > m_rows.size()) {
            beginInsertRows({}, int(m_rows.size()), int(lines.size() - 1));
            for (qsizetype i = m_rows.size(); i < lines.size(); ++i) {
                m_rows.append(lines[i]);
                m_ids.append(lines[i].id);
                drawOver(lines[i]);
            }
            endInsertRows();
        }
    }
    // A list laid out afresh starts at its top: it goes back to the end.
    if (!m_ids.isEmpty() && (m_ids.last() != lastBefore || !precise))
        Q_EMIT lineAppended();
}

bool TerminalPanelModel::running() const
{
    return m_session && m_session->isRunning();
}

QString TerminalPanelModel::root() const
{
    return m_session ? m_session->root() : QString();
}

QString TerminalPanelModel::placeholder() const
{
    return QStringLiteral("Run a command in ") + root();
}

bool TerminalPanelModel::accessDenied() const
{
    return m_session && m_session->redactionAccessDenied();
}

int TerminalPanelModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TerminalPanelModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const TerminalLine &line = m_rows[index.row()];
    switch (role) {
    case TextRole:
        // A row without an entry in m_drawn shows its text as the session holds it.
        return m_drawn.isEmpty() ? line.text : m_drawn.value(line.id, line.text);
    case KindRole:
        return terminalPanelKindName(line.kind);
    case LineIdRole:
        return line.id.toString(QUuid::WithoutBraces);
    default:
        return {};
    }
}

void TerminalPanelModel::resetDrawn()
{
    m_drawn.clear();
    for (const TerminalLine &line : std::as_const(m_rows))
        drawOver(line);
}

void TerminalPanelModel::drawOver(const TerminalLine &line)
{
    const QString shown = shownText(line.text);
    // Nothing was written over, so no entry is needed; one left from an earlier text of the same
    // line must go, or data would still show it.
    if (shown == line.text) {
        m_drawn.remove(line.id);
        return;
    }
    // Drawn over, a line can spell what none of its parts held as it came,
    // a saved value among them: that is hidden as output is. Without the
    // values to hide it with, the row shows its parts as they came, each
    // hidden already.
    if (m_session && m_session->outputRedactor) {
        if (m_session->redactionSecretsProvider && !m_session->redactionSecretsProvider())
            m_drawn.insert(line.id, line.text);
        else
            m_drawn.insert(line.id, m_session->outputRedactor(shown));
        return;
    }
    m_drawn.insert(line.id, shown);
}

// Keeps the current line in a buffer with a write position. A carriage return inside the line only
// moves the position to 0, so "10%\r25%" gives "25%", and "abc\rX" gives "Xbc" because the longer
// old text is not erased.
QString TerminalPanelModel::shownText(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    // Written over by scalar, so no surrogate pair is split.
    const QList<uint> scalars = text.toUcs4();
    QList<uint> shown;
    shown.reserve(scalars.size());
    QList<uint> line;
    qsizetype at = 0;
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const uint c = scalars[i];
        // A carriage return before a newline, or as the last character, ends the line and is kept.
        // For "abc\r\n" the text and the return are flushed first, then the newline is added with
        // an empty buffer.
        const bool pairedOrLast = i + 1 == scalars.size() || scalars[i + 1] == u'\n';
        if (c == u'\n' || (c == u'\r' && pairedOrLast)) {
            // The line ends here, whatever of it was not written over included.
            shown += line;
            shown.append(c);
            line.clear();
            at = 0;
        } else if (c == u'\r') {
            at = 0;
        } else {
            if (at < line.size())
                line[at] = c;
            else
                line.append(c);
            ++at;
        }
    }
    // The last line may have no ending; what was written of it is still in the buffer.
    shown += line;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(shown.constData()), shown.size());
}

QHash<int, QByteArray> TerminalPanelModel::roleNames() const
{
    return { { TextRole, "text" }, { KindRole, "kind" }, { LineIdRole, "lineId" } };
}

bool TerminalPanelModel::send(const QString &input)
{
    // Trimming serves the blank check only: the session gets the input with its spaces.
    if (!m_session || input.trimmed().isEmpty())
        return false;
    return m_session->send(input);
}

void TerminalPanelModel::stop()
{
    // interrupt() gives an asynchronous task; nothing here waits for its end, and the callback has
    // nothing to do.
    if (m_session && m_session->isRunning())
        QCoro::connect(m_session->interrupt(), this, [] { });
}

void TerminalPanelModel::restart()
{
    if (m_session)
        m_session->restart();
}

void TerminalPanelModel::clear()
{
    if (m_session)
        m_session->clear();
}

void TerminalPanelModel::retryKeychain()
{
    if (m_session)
        m_session->retryRedactionAccess();
}

void TerminalPanelModel::start()
{
    if (m_session)
        m_session->start();
}

} // namespace corvel
