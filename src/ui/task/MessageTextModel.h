#pragma once

#include "core/markdown/MessageMarkdown.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace corvel {

// How much work the text of one message cost; tests and benchmarks read it.
struct MessageRenderCounts
{
    qint64 proseParses = 0;    // prose runs cut into blocks
    qint64 blockBuilds = 0;    // blocks whose inline text was rendered
    qint64 itemRenders = 0;    // list items whose inline text was rendered
};

namespace MessageBlockView {
// "•" for a bullet list; otherwise the written number, or the position plus
// one when there is none, followed by ".".
QString listMarker(bool ordered, qsizetype index, std::optional<qint64> number);
// Inline text as the view's list of runs: {start, length, styles, href}.
QVariantList runsForView(const InlineText &text);
} // namespace MessageBlockView

/**
 * The items of one list block. A list of thousands of items (a listing of
 * files) grows at its end while a reply streams: each new set of items is
 * compared with the one shown position by position, and only the items that
 * differ are rendered anew and reported changed, so a delta costs the items
 * it touched, not the whole list.
 */
class MessageListItemsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MessageBlockListModel")

public:
    enum Roles {
        MarkerRole = Qt::UserRole + 1,
        DepthRole,
        DisplayTextRole,                // the text with inline markup taken out
        InlineTextRole,                 // {text, runs}
    };
    Q_ENUM(Roles)

    MessageListItemsModel(MessageRenderCounts *counts, QObject *parent = nullptr);

    void setItems(bool ordered, const QList<MessageListItem> &items);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    InlineText render(const MessageListItem &item) const;

    MessageRenderCounts *m_counts;
    bool m_ordered = false;
    QList<MessageListItem> m_items;
    QList<InlineText> m_rendered;
};

/**
 * The blocks of one prose run. Setting a new text parses it again, but only
 * blocks that differ from the block at the same position are rendered anew
 * and reported changed, so a streaming reply redraws only its last block.
 */
class MessageBlockListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MessageTextModel")

    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY textChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,    // "heading", "paragraph", "list", "quote", "separator"
        LevelRole,                      // headings: 1 to 6
        DisplayTextRole,                // the text with inline markup taken out
        InlineTextRole,                 // {text, runs}: the display text and its styled runs
        SourceTextRole,                 // the block's text as written
        ItemsRole,                      // lists: their MessageListItemsModel
        AccessibleNameRole,
    };
    Q_ENUM(Roles)

    MessageBlockListModel(MessageRenderCounts *counts, QObject *parent = nullptr);

    void setText(const QString &prose);
    QString text() const { return m_text; }
    bool empty() const { return m_blocks.isEmpty(); }
    const QList<MessageBlock> &blocks() const { return m_blocks; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void textChanged();

private:
    struct Rendered
    {
        InlineText inlineText;
        MessageListItemsModel *items = nullptr;    // lists only; owned
    };
    // A list that was a list keeps its items' model, which renders only the
    // items that changed.
    void render(const MessageBlock &block, Rendered &rendered);

    MessageRenderCounts *m_counts;
    bool m_parsed = false;
    QString m_text;
    QList<MessageBlock> m_blocks;
    QList<Rendered> m_rendered;
};

/**
 * One message's text as the view shows it: prose runs and code blocks in
 * order. A prose run whose text did not change keeps its block model
 * untouched; a code block keeps its "Copied" state while the block at its
 * position stays a code block.
 */
class MessageTextModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY textChanged)
    /** @brief What a message with no segments shows as it stands; "" while it has segments. */
    Q_PROPERTY(QString rawText READ rawText NOTIFY textChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,    // "prose" or "code"
        BlocksRole,                     // prose: its MessageBlockListModel
        LanguageRole,                   // code: the language, "" when none
        CodeRole,
        CopiedRole,
    };
    Q_ENUM(Roles)

    explicit MessageTextModel(QObject *parent = nullptr);
    ~MessageTextModel() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool empty() const { return m_rows.isEmpty(); }
    QString rawText() const { return m_rows.isEmpty() ? m_text : QString(); }

    // Puts the code of the code block at row on the clipboard as plain text
    // and marks it copied for as long as the block lives.
    Q_INVOKABLE void copyCode(int row);

    const MessageRenderCounts &counts() const { return m_counts; }
    const QList<MessageSegment> segments() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void textChanged();

private:
    struct Row
    {
        MessageSegment segment;
        bool copied = false;
        MessageBlockListModel *blocks = nullptr;    // prose rows only; owned
    };
    void assign(Row &row, const MessageSegment &segment);

    bool m_parsed = false;
    QString m_text;
    QList<Row> m_rows;
    MessageRenderCounts m_counts;
};

} // namespace corvel
