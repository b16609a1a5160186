/*
 * Holds the text of a message as three nested list models: segments, the blocks of each prose
 * segment, and the items of each list block. New text enters through MessageTextModel::setText and
 * is handed down level by level. Each level compares new and shown entries by position, updates
 * those that differ, then adds or removes rows at the end. Inline text is rendered during these
 * updates and kept, so data() only reads stored results. The lower models write to the top model's
 * render counts through a plain pointer, so those counts must outlive their use.
 */
#include "ui/task/MessageTextModel.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

QString MessageBlockView::listMarker(bool ordered, qsizetype index, std::optional<qint64> number)
{
    if (!ordered)
        return QStringLiteral("\u2022");
    // Without a written number the zero-based index decides: index 0 gives "1.". Numbering does
    // not carry on from a neighbour, so an unnumbered item at index 1 shows "2." even after an
    // item written as 7.
    return (number ? QString::number(*number) : QString::number(qint64(index) + 1)) + u'.';
}

QVariantList MessageBlockView::runsForView(const InlineText &text)
{
    QVariantList runs;
    runs.reserve(text.runs.size());
    for (const InlineRun &run : text.runs) {
        runs.append(QVariantMap { { QStringLiteral("start"), qint64(run.start) },
                                  { QStringLiteral("length"), qint64(run.length) },
                                  { QStringLiteral("styles"), int(run.styles) },
                                  { QStringLiteral("href"), run.href } });
    }
    return runs;
}

// --- Items of one list ----------------------------------------------------------------

MessageListItemsModel::MessageListItemsModel(MessageRenderCounts *counts, QObject *parent)
    : QAbstractListModel(parent), m_counts(counts)
{
}

InlineText MessageListItemsModel::render(const MessageListItem &item) const
{
    // The method can be const because the count lies behind a pointer and not in the model itself.
    // The pointer is not tested, so the constructor needs a valid one.
    ++m_counts->itemRenders;
    return renderedInlineMarkdown(item.text);
}

// Going from items a, b to a, bc, d leaves row 0 alone, renders and reports row 1, and inserts row
// 2. An item inserted at the front shifts the others, so the rows after it compare as changed too.
void MessageListItemsModel::setItems(bool ordered, const QList<MessageListItem> &items)
{
    // Must be worked out before m_ordered is overwritten. A switch between bullets and numbers
    // affects every marker but needs no text rendered again.
    const bool markersChanged = ordered != m_ordered;
    m_ordered = ordered;
    const qsizetype common = std::min(items.size(), m_items.size());
    for (qsizetype k = 0; k < common; ++k) {
        const MessageListItem &next = items[k];
        // as_const picks the const operator[], which does not detach the list. This is a reference
        // into m_items, so all comparisons have to come before the assignment below.
        const MessageListItem &shown = std::as_const(m_items)[k];
        QList<int> roles;
        if (markersChanged || next.number != shown.number)
            roles << MarkerRole;
        if (next.depth != shown.depth)
            roles << DepthRole;
        const bool textChanged = next.text != shown.text;
        if (textChanged)
            roles << DisplayTextRole << InlineTextRole;
        if (roles.isEmpty())
            continue;
        // Text and rendering are both stored before dataChanged goes out, because a directly
        // connected view may call data() during the signal.
        if (textChanged)
            m_rendered[k] = render(next);
        m_items[k] = next;
        Q_EMIT dataChanged(index(int(k)), index(int(k)), roles);
    }
    if (items.size() > m_items.size()) {
        // Both row numbers are inclusive: growing from 3 items to 5 announces rows 3 to 4. The
        // view must be told before the lists grow.
        beginInsertRows({}, int(m_items.size()), int(items.size() - 1));
        for (qsizetype k = m_items.size(); k < items.size(); ++k) {
            m_rendered.append(render(items[k]));
            m_items.append(items[k]);
        }
        endInsertRows();
    } else if (items.size() < m_items.size()) {
        beginRemoveRows({}, int(items.size()), int(m_items.size() - 1));
        // m_items and m_rendered are parallel lists, so they have to change size together; data()
        // uses one row number for both.
        m_items.resize(items.size());
        m_rendered.resize(items.size());
        endRemoveRows();
    }
}

int MessageListItemsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so any valid parent reports zero.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant MessageListItemsModel::data(const QModelIndex &index, int role) const
{
    // Refuses indexes that are invalid, belong to another model or lie out of range, so the row
    // can be used below without a further test.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MessageListItem &item = m_items[index.row()];
    const InlineText &rendered = m_rendered[index.row()];
    switch (role) {
    case MarkerRole: return MessageBlockView::listMarker(m_ordered, index.row(), item.number);
    case DepthRole: return qint64(item.depth);
    case DisplayTextRole: return rendered.text;
    case InlineTextRole:
        return QVariantMap{ { QStringLiteral("text"), rendered.text },
                            { QStringLiteral("runs"), MessageBlockView::runsForView(rendered) } };
    default: return {};
    }
}

QHash<int, QByteArray> MessageListItemsModel::roleNames() const
{
    return { { MarkerRole, "marker" }, { DepthRole, "depth" }, { DisplayTextRole, "displayText" },
             { InlineTextRole, "inlineText" } };
}

// --- Blocks of one prose run -----------------------------------------------------------

MessageBlockListModel::MessageBlockListModel(MessageRenderCounts *counts, QObject *parent)
    : QAbstractListModel(parent), m_counts(counts)
{
}

// Brings the stored result for one block up to date. The Rendered passed in may come from an
// earlier block of another kind at the same position, so leftovers are cleared first.
void MessageBlockListModel::render(const MessageBlock &block, Rendered &rendered)
{
    ++m_counts->blockBuilds;
    rendered.inlineText = {};
    if (block.kind != MessageBlock::Kind::list && rendered.items) {
        // The view of the list may still hold it until it takes the new kind.
        rendered.items->deleteLater();
        // Cleared at once, although the object lives until the event loop deletes it, so that
        // ItemsRole reports null from here on.
        rendered.items = nullptr;
    }
    switch (block.kind) {
    case MessageBlock::Kind::heading:
    case MessageBlock::Kind::paragraph:
    case MessageBlock::Kind::quote:
        rendered.inlineText = renderedInlineMarkdown(block.text);
        break;
    case MessageBlock::Kind::list:
        // A model that is already there is kept, which lets setItems compare the new items with
        // those shown. A new one gets this model as its parent.
        if (!rendered.items)
            rendered.items = new MessageListItemsModel(m_counts, this);
        rendered.items->setItems(block.ordered, block.items);
        break;
    case MessageBlock::Kind::separator:
        break;
    }
}

void MessageBlockListModel::setText(const QString &prose)
{
    // m_text starts out empty, so m_parsed is what tells "never set" from "set to empty": a first
    // call with empty text still goes through and signals textChanged.
    if (m_parsed && prose == m_text)
        return;
    m_parsed = true;
    m_text = prose;
    ++m_counts->proseParses;
    QList<MessageBlock> blocks = parseMarkdownBlocks(prose);
    const qsizetype common = std::min(blocks.size(), m_blocks.size());
    for (qsizetype k = 0; k < common; ++k) {
        if (blocks[k] == m_blocks[k])
            continue;
        m_blocks[k] = blocks[k];
        render(blocks[k], m_rendered[k]);
        // No roles are named, which tells views that any of them may have changed; the block can
        // even be of another kind now.
        Q_EMIT dataChanged(index(int(k)), index(int(k)));
    }
    if (blocks.size() > m_blocks.size()) {
        beginInsertRows({}, int(m_blocks.size()), int(blocks.size() - 1));
        for (qsizetype k = m_blocks.size(); k < blocks.size(); ++k) {
            Rendered rendered;
            render(blocks[k], rendered);
            // The copy carries the same items pointer. That model belongs to this object as its
            // QObject parent, not to the Rendered struct, so copying the struct is harmless to it.
            m_rendered.append(rendered);
            m_blocks.append(blocks[k]);
        }
        endInsertRows();
    } else if (blocks.size() < m_blocks.size()) {
        beginRemoveRows({}, int(blocks.size()), int(m_blocks.size() - 1));
        // Dropping a Rendered does not delete its items model, so this must run before the resize
        // loses the pointers. Otherwise the models would stay until this object is destroyed.
        for (qsizetype k = blocks.size(); k < m_rendered.size(); ++k) {
            if (m_rendered[k].items)
                m_rendered[k].items->deleteLater();
        }
        m_blocks.resize(blocks.size());
        m_rendered.resize(blocks.size());
        endRemoveRows();
    }
    // Sent after the rows are final, because the empty property depends on the blocks and shares
    // this signal.
    Q_EMIT textChanged();
}

int MessageBlockListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_blocks.size());
}

namespace {

QString messageBlockKindName(MessageBlock::Kind kind)
{
    switch (kind) {
    case MessageBlock::Kind::heading: return QStringLiteral("heading");
    case MessageBlock::Kind::paragraph: return QStringLiteral("paragraph");
    case MessageBlock::Kind::list: return QStringLiteral("list");
    case MessageBlock::Kind::quote: return QStringLiteral("quote");
    case MessageBlock::Kind::separator: return QStringLiteral("separator");
    }
    return {};
}

} // namespace

QVariant MessageBlockListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MessageBlock &block = m_blocks[index.row()];
    const Rendered &rendered = m_rendered[index.row()];
    switch (role) {
    case KindRole: return messageBlockKindName(block.kind);
    case LevelRole: return qint64(block.level);
    case DisplayTextRole: return rendered.inlineText.text;
    case InlineTextRole:
        return QVariantMap{ { QStringLiteral("text"), rendered.inlineText.text },
                            { QStringLiteral("runs"), MessageBlockView::runsForView(rendered.inlineText) } };
    case SourceTextRole: return block.text;
    // Null for blocks that are not lists. The cast stores it as a plain QObject pointer, the type
    // under which QML takes objects.
    case ItemsRole: return QVariant::fromValue(static_cast<QObject *>(rendered.items));
    case AccessibleNameRole:
        switch (block.kind) {
        case MessageBlock::Kind::quote: return QStringLiteral("Quote: ") + block.text;
        case MessageBlock::Kind::separator: return QStringLiteral("Separator");
        // A list has no inline text of its own, so its name is empty here.
        default: return rendered.inlineText.text;
        }
    default: return {};
    }
}

QHash<int, QByteArray> MessageBlockListModel::roleNames() const
{
    return { { KindRole, "kind" },
             { LevelRole, "level" },
             { DisplayTextRole, "displayText" },
             { InlineTextRole, "inlineText" },
             { SourceTextRole, "sourceText" },
             { ItemsRole, "items" },
             { AccessibleNameRole, "accessibleName" } };
}

// --- Segments of one message -----------------------------------------------------------

MessageTextModel::MessageTextModel(QObject *parent) : QAbstractListModel(parent) { }

// The block models are QObject children of this model and are deleted with it.
MessageTextModel::~MessageTextModel() = default;

const QList<MessageSegment> MessageTextModel::segments() const
{
    QList<MessageSegment> out;
    for (const Row &row : m_rows)
        out.append(row.segment);
    return out;
}

// Puts a changed segment into an existing row. setText calls it only for segments that differ and
// sends dataChanged itself afterwards.
void MessageTextModel::assign(Row &row, const MessageSegment &segment)
{
    const bool kindChanged = row.segment.kind != segment.kind;
    if (kindChanged) {
        // Another kind of view stands at this position now.
        row.copied = false;
        // Deleting null does nothing, so a row that held code passes through here too. The pointer
        // is then cleared so that BlocksRole does not hand out a deleted model.
        delete row.blocks;
        row.blocks = nullptr;
    }
    row.segment = segment;
    if (segment.kind == MessageSegment::Kind::prose) {
        // A row that stays prose keeps its model, so only the blocks that changed are rendered
        // again.
        if (!row.blocks)
            row.blocks = new MessageBlockListModel(&m_counts, this);
        row.blocks->setText(segment.text);
    }
}

void MessageTextModel::setText(const QString &text)
{
    // As in the block model, m_parsed lets a first call with empty text through.
    if (m_parsed && text == m_text)
        return;
    m_parsed = true;
    m_text = text;
    const QList<MessageSegment> segments = parseMessageSegments(text);
    const qsizetype common = std::min(segments.size(), m_rows.size());
    for (qsizetype k = 0; k < common; ++k) {
        if (m_rows[k].segment == segments[k])
            continue;
        assign(m_rows[k], segments[k]);
        Q_EMIT dataChanged(index(int(k)), index(int(k)));
    }
    if (segments.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(segments.size() - 1));
        for (qsizetype k = m_rows.size(); k < segments.size(); ++k) {
            // A new row has no earlier state to compare with, so it is filled directly instead of
            // through assign. Its blocks are complete before the row is appended.
            Row row;
            row.segment = segments[k];
            if (row.segment.kind == MessageSegment::Kind::prose) {
                row.blocks = new MessageBlockListModel(&m_counts, this);
                row.blocks->setText(row.segment.text);
            }
            m_rows.append(row);
        }
        endInsertRows();
    } else if (segments.size() < m_rows.size()) {
        beginRemoveRows({}, int(segments.size()), int(m_rows.size() - 1));
        // The rows hold plain pointers, so the models must be deleted before the resize drops
        // them. Code rows hold null.
        for (qsizetype k = segments.size(); k < m_rows.size(); ++k)
            delete m_rows[k].blocks;
        m_rows.resize(segments.size());
        endRemoveRows();
    }
    // The text, empty and rawText properties share this signal, and the last two depend on the
    // rows, so it comes after they are final.
    Q_EMIT textChanged();
}

void MessageTextModel::copyCode(int row)
{
    // A row out of range or one holding prose is ignored, leaving the clipboard as it was.
    if (row < 0 || row >= m_rows.size() || m_rows[row].segment.kind != MessageSegment::Kind::code)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(m_rows[row].segment.text);
    }
    // Copying the same block again renews the clipboard but sends no second signal. Only
    // CopiedRole is named, so views need not read the code anew.
    if (!m_rows[row].copied) {
        m_rows[row].copied = true;
        Q_EMIT dataChanged(index(row), index(row), { CopiedRole });
    }
}

int MessageTextModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageTextModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    const bool code = row.segment.kind == MessageSegment::Kind::code;
    switch (role) {
    case KindRole: return code ? QStringLiteral("code") : QStringLiteral("prose");
    case BlocksRole: return QVariant::fromValue(static_cast<QObject *>(row.blocks));
    // A code block without a language and a prose row both give an empty string.
    case LanguageRole: return code ? row.segment.language.value_or(QString()) : QString();
    case CodeRole: return code ? row.segment.text : QString();
    case CopiedRole: return row.copied;
    default: return {};
    }
}

QHash<int, QByteArray> MessageTextModel::roleNames() const
{
    return { { KindRole, "kind" }, { BlocksRole, "blocks" }, { LanguageRole, "language" },
             { CodeRole, "code" }, { CopiedRole, "copied" } };
}

} // namespace corvel
