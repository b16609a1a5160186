/*
 * Feeds markdown into the message models, the inline formatter, the attachment chip and the prompt
 * card, and checks both what they produce and how much work they do. Text set on a
 * MessageTextModel becomes rows of prose and code; a prose row holds a list of blocks, and a list
 * block holds a model of its items. Rendered inline text goes on to InlineTextFormatter, which
 * writes it into a QTextDocument from a given position. The later tests load the same pieces from
 * QML in a real window and compare a streamed view with one shown whole. Those tests need the
 * event loop to run between a change and its check, and several of them share the process's
 * clipboard.
 */
#include "model/ModelTestSupport.h"
#include "support/DesktopOpenerStandIn.h"
#include "support/QuickWindowSteps.h"

#include "model/CorvelModel.h"
#include "ui/design/VudavTextInView.h"
#include "ui/task/AttachmentChipModel.h"
#include "ui/task/InlineTextFormatter.h"
#include "ui/task/MessageTextModel.h"
#include "ui/shell/VudavLinkPolicy.h"
#include "ui/task/UserInputCardModel.h"

#include <QtCore/QSet>

#include <QtGui/QAccessible>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace corvel;
using namespace corvel::test;

namespace {

// Turns the model's rows into one comparable line, such as "prose code prose" for text around one
// fence. Each kind is added with a space after it, so the last space is trimmed away; a model
// without rows gives an empty string.
QString mvBlocksOf(const MessageTextModel &m)
{
    QString out;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QModelIndex i = m.index(r);
        out += m.data(i, MessageTextModel::KindRole).toString() + u' ';
    }
    return out.trimmed();
}

// Gives the block list behind a prose row, or null when the row's BlocksRole holds no such object.
// Callers use the result unchecked, so they must pass a row known to be prose. The pointer belongs
// to the model's side and tests also compare it, to show that the list object was kept across a
// change.
MessageBlockListModel *mvProse(const MessageTextModel &m, int row)
{
    return qobject_cast<MessageBlockListModel *>(m.data(m.index(row), MessageTextModel::BlocksRole).value<QObject *>());
}

} // namespace

TEST(MessageTextModel, StreamingRebuildsOnlyTheBlocksThatChanged)
{
    // The counts read here add up over the model's life and are not reset between steps. Each
    // expectation is therefore the previous total plus what the last setText cost: parses go 2, 3,
    // 4 and block builds go 4, 5, 6.
    MessageTextModel model;
    QString text = QStringLiteral("# Plan\n\nFirst *step*.\n\n- a\n- b\n\n```sh\nmake\n```\n\nThen the rest");
    model.setText(text);
    ASSERT_EQ(mvBlocksOf(model), QStringLiteral("prose code prose"));
    EXPECT_EQ(model.counts().proseParses, 2);
    EXPECT_EQ(model.counts().blockBuilds, 4);    // heading, paragraph, list, last paragraph

    // Both lists are fetched once and watched through every later setText. That works because the
    // model grows a prose run in place; if it replaced the list objects, the spies would be
    // listening to the wrong ones.
    MessageBlockListModel *head = mvProse(model, 0);
    MessageBlockListModel *tail = mvProse(model, 2);
    QSignalSpy headChanged(head, &QAbstractItemModel::dataChanged);
    QSignalSpy segmentsChanged(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy tailChanged(tail, &QAbstractItemModel::dataChanged);
    QSignalSpy tailInserted(tail, &QAbstractItemModel::rowsInserted);

    // One delta: only the last prose run is parsed and its last block rebuilt.
    text += QStringLiteral(" of **it**");
    model.setText(text);
    EXPECT_EQ(model.counts().proseParses, 3);
    EXPECT_EQ(model.counts().blockBuilds, 5);
    EXPECT_EQ(headChanged.count(), 0);
    EXPECT_EQ(tailChanged.count(), 1);
    ASSERT_EQ(segmentsChanged.count(), 1);
    // Row 2 is the prose after the fence: row 0 is the heading, paragraph and list, row 1 the
    // code. The outer model reports just that row, while the tail list reports its own single
    // block.
    EXPECT_EQ(segmentsChanged.first().at(0).toModelIndex().row(), 2);
    EXPECT_EQ(tail->data(tail->index(0), MessageBlockListModel::DisplayTextRole).toString(), QStringLiteral("Then the rest of it"));

    // A new block after the last: one insert, nothing before it rebuilt.
    text += QStringLiteral("\n\n> done");
    model.setText(text);
    // The quote is the one new block, so the total goes from 5 to 6. The paragraph before it sits
    // in the same prose run and is parsed again, yet it is not built again because its content
    // came out equal.
    EXPECT_EQ(model.counts().blockBuilds, 6);
    EXPECT_EQ(tailInserted.count(), 1);
    EXPECT_EQ(head, mvProse(model, 0));

    // Setting the same text again does nothing at all.
    model.setText(text);
    // Three parses up to the first delta and one more for the quote make 4. A setText with equal
    // text must return before parsing, or this would read 5.
    EXPECT_EQ(model.counts().proseParses, 4);
}

// A reply that is one long list (a listing of files) grows at its last item
// or by a new one: each delta renders and reports that item alone, and the
// list streamed ends as the same list shown whole.
TEST(MessageTextModel, AStreamedLongListRendersOnlyTheItemThatChanged)
{
    // Takes the last block of the first prose row, since the text opens with the paragraph
    // "Files:" and the list comes after it. The list grows at its end, so it stays the last block
    // through every delta.
    const auto itemsOf = [](const MessageTextModel &m) {
        MessageBlockListModel *blocks = mvProse(m, 0);
        return qobject_cast<QAbstractItemModel *>(blocks->data(blocks->index(blocks->rowCount() - 1),
                                                               MessageBlockListModel::ItemsRole).value<QObject *>());
    };
    // Flattens each item to marker, depth, shown text and number of inline runs. Two lists that
    // agree in these four agree in what a reader sees, without comparing the objects behind them.
    const auto rowsOf = [](const QAbstractItemModel *items) {
        QStringList rows;
        for (int r = 0; r < items->rowCount(); ++r) {
            const QModelIndex i = items->index(r, 0);
            rows << items->data(i, MessageListItemsModel::MarkerRole).toString() + u'|'
                            + items->data(i, MessageListItemsModel::DepthRole).toString() + u'|'
                            + items->data(i, MessageListItemsModel::DisplayTextRole).toString() + u'|'
                            + QString::number(items->data(i, MessageListItemsModel::InlineTextRole).toMap().value("runs").toList().size());
        }
        return rows;
    };
    for (const QString &marker : { QStringLiteral("- "), QStringLiteral("1. ") }) {
        SCOPED_TRACE(marker.toStdString());
        MessageTextModel model;
        // 3000 numbered files and one more item without a line feed make 3001 items, rows 0 to
        // 3000. The open last line lets the first delta continue row 3000 instead of starting a
        // new item.
        QString text = QStringLiteral("Files:\n\n");
        for (int k = 0; k < 3000; ++k)
            text += marker + QStringLiteral("src/file%1.cpp with `code`\n").arg(k);
        text += marker + QStringLiteral("the last");
        model.setText(text);
        QAbstractItemModel *items = itemsOf(model);
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->rowCount(), 3001);
        // These spies stay on the same items model for all five deltas, so the model must survive
        // each setText. The changed and inserted spies are cleared for every delta; the removed
        // and reset ones are left to gather, and are checked once at the end.
        QSignalSpy changed(items, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(items, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(items, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(items, &QAbstractItemModel::modelReset);

        // Text to append and the row it should touch. A delta either changes the last item or
        // inserts one after it, so in each case one of the two rows is -1.
        struct Delta
        {
            QString text;
            int changedRow;     // -1: none
            int insertedRow;    // -1: none
        };
        // The rows follow from the 3001 items at the start. Bold text extends row 3000, a new
        // marker line adds row 3001, the code span and the indented continuation line both belong
        // to 3001, and the indented marker line adds row 3002.
        const Delta deltas[] = {
            { QStringLiteral(" **word**"), 3000, -1 },
            { QStringLiteral("\n") + marker + QStringLiteral("another"), -1, 3001 },
            { QStringLiteral(" `more`"), 3001, -1 },
            { QStringLiteral("\n   carried on"), 3001, -1 },
            { QStringLiteral("\n  ") + marker + QStringLiteral("nested"), -1, 3002 },
        };
        for (const Delta &d : deltas) {
            SCOPED_TRACE(d.text.toStdString());
            changed.clear();
            inserted.clear();
            // The render count keeps growing, the first 3001 items included, so the cost of one
            // delta is the difference around its setText.
            const qint64 rendersBefore = model.counts().itemRenders;
            text += d.text;
            model.setText(text);
            EXPECT_EQ(itemsOf(model), items);
            EXPECT_EQ(model.counts().itemRenders - rendersBefore, 1);
            // Asserted rather than expected, because first() below must not be called on a spy
            // that recorded nothing. The same goes for the inserted spy.
            ASSERT_EQ(changed.count(), d.changedRow < 0 ? 0 : 1);
            if (d.changedRow >= 0) {
                EXPECT_EQ(changed.first().at(0).toModelIndex().row(), d.changedRow);
                EXPECT_EQ(changed.first().at(1).toModelIndex().row(), d.changedRow);
            }
            ASSERT_EQ(inserted.count(), d.insertedRow < 0 ? 0 : 1);
            if (d.insertedRow >= 0) {
                // rowsInserted carries the parent, the first row and the last row, so arguments 1
                // and 2 are compared. Both equal to the expected row means one item was inserted,
                // not a range.
                EXPECT_EQ(inserted.first().at(1).toInt(), d.insertedRow);
                EXPECT_EQ(inserted.first().at(2).toInt(), d.insertedRow);
            }
        }
        EXPECT_EQ(removed.count(), 0);
        EXPECT_EQ(reset.count(), 0);

        MessageTextModel whole;
        whole.setText(text);
        // The counts alone would pass for a list that did little work and ended wrong. A second
        // model given the final text in one go is the reference for the streamed one.
        EXPECT_EQ(rowsOf(items), rowsOf(itemsOf(whole)));

        // The reply rewritten shorter: the items past its end go.
        text.truncate(text.lastIndexOf(u'\n'));
        // The last line feed is the one before the nested item, so cutting there drops that item
        // alone: 3003 rows become 3002, reported as one removal. The removed spy was still at zero
        // before this step.
        model.setText(text);
        EXPECT_EQ(items->rowCount(), 3002);
        EXPECT_EQ(removed.count(), 1);
    }
}

TEST(MessageTextModel, CopyPutsExactlyTheCodeOnTheClipboardAndStaysCopiedWhileTheBlockLives)
{
    MessageTextModel model;
    // Row 0 is the prose "Intro" and row 1 the code, which is why copyCode is given 1 here and 0
    // for the prose case.
    model.setText(QStringLiteral("Intro\n```python\n  x = 1\n```\n"));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.data(model.index(1), MessageTextModel::CopiedRole).toBool());
    model.copyCode(1);
    // The copied text keeps the code's own indentation and has neither the fence lines nor a line
    // feed at its end.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  x = 1"));
    EXPECT_TRUE(model.data(model.index(1), MessageTextModel::CopiedRole).toBool());

    model.copyCode(0);    // prose: nothing
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  x = 1"));

    // The reply grows: the block at that position is still the same view.
    model.setText(QStringLiteral("Intro\n```python\n  x = 1\n  y = 2\n```\nmore"));
    EXPECT_TRUE(model.data(model.index(1), MessageTextModel::CopiedRole).toBool());
    // Another kind of block at that position starts afresh.
    model.setText(QStringLiteral("```\na\n```\nprose now\n```\nb\n```"));
    // The new text is code, prose, code, so row 1 turns from code into prose. That is what drops
    // the copied mark; the code block that returns to row 1 next must not show a mark earned by an
    // earlier one.
    EXPECT_EQ(model.data(model.index(1), MessageTextModel::KindRole).toString(), QStringLiteral("prose"));
    model.setText(QStringLiteral("Intro\n```\nz\n```"));
    EXPECT_FALSE(model.data(model.index(1), MessageTextModel::CopiedRole).toBool());
}

TEST(MessageTextModel, BlocksCarryMarkersAndAccessibleNames)
{
    // Each entry gives whether the list is ordered, the item's zero-based index, its written
    // number if there is one, and the marker expected. A written number wins, even a negative one;
    // without it the marker is the index plus one, so index 2 gives "3."; an unordered item gets
    // the bullet.
    const std::tuple<bool, qsizetype, std::optional<qint64>, const char *> markers[] = {
        { false, 0, std::nullopt, "\u2022" }, { true, 0, 1, "1." }, { true, 1, 9, "9." }, { true, 2, std::nullopt, "3." },
        { true, 0, -4, "-4." },
    };
    for (const auto &[ordered, index, number, expected] : markers)
        EXPECT_EQ(MessageBlockView::listMarker(ordered, index, number), QString::fromUtf8(expected));

    MessageTextModel model;
    // The second item is written as 9 and must show as "9.", not as the 6 that counting on from 5
    // would give. The quote and the rule are blocks 1 and 2 of the same prose run.
    model.setText(QStringLiteral("5. a\n9. b\n\n> **q**\n\n---"));
    MessageBlockListModel *blocks = mvProse(model, 0);
    ASSERT_EQ(blocks->rowCount(), 3);
    auto *items = qobject_cast<QAbstractItemModel *>(blocks->data(blocks->index(0), MessageBlockListModel::ItemsRole).value<QObject *>());
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(items->data(items->index(0, 0), MessageListItemsModel::MarkerRole).toString(), QStringLiteral("5."));
    EXPECT_EQ(items->data(items->index(1, 0), MessageListItemsModel::MarkerRole).toString(), QStringLiteral("9."));
    // The two roles differ on purpose in this check: the accessible name keeps the markdown source
    // behind the word "Quote", while the displayed text has the asterisks taken out and carries
    // the weight in its runs.
    EXPECT_EQ(blocks->data(blocks->index(1), MessageBlockListModel::AccessibleNameRole).toString(), QStringLiteral("Quote: **q**"));
    EXPECT_EQ(blocks->data(blocks->index(1), MessageBlockListModel::DisplayTextRole).toString(), QStringLiteral("q"));
    EXPECT_EQ(blocks->data(blocks->index(2), MessageBlockListModel::AccessibleNameRole).toString(), QStringLiteral("Separator"));

    // A prose run without blocks shows as its raw text.
    model.setText(QStringLiteral("> "));
    // A quote sign with nothing after it still gives a prose row, but one whose block list is
    // empty, so the row's own text is what remains to show. Blank text further down makes the
    // whole model count as empty.
    EXPECT_TRUE(mvProse(model, 0)->empty());
    EXPECT_EQ(mvProse(model, 0)->text(), QStringLiteral("> "));
    model.setText(QStringLiteral("  \n "));
    EXPECT_TRUE(model.empty());
}

TEST(InlineTextFormatter, RunsBecomeCharacterFormatsAndMarkupStaysText)
{
    // The tag is not markdown this renderer turns into anything, so it has to come through letter
    // for letter as visible text. It names a local file, which shows that a reply cannot make the
    // view load one.
    const InlineText rendered = renderedInlineMarkdown(QStringLiteral("**b** *i* `c` [l](https://x.org) <img src=\"file:///etc/passwd\">"));
    QTextDocument document;
    InlineTextFormatter::apply(&document, rendered.text, MessageBlockView::runsForView(rendered), Qt::blue, QStringLiteral("Mono"));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("b i c l <img src=\"file:///etc/passwd\">"));
    // A text cursor reports the format of the character before it, so looking at character n means
    // standing at n + 1. In "b i c l <img" the styled letters are at 0, 2, 4 and 6, and position
    // 10 is inside the tag.
    auto formatAt = [&](int position) {
        QTextCursor cursor(&document);
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(2).fontItalic());
    EXPECT_TRUE(formatAt(4).fontFixedPitch());
    EXPECT_TRUE(formatAt(6).isAnchor());
    EXPECT_EQ(formatAt(6).anchorHref(), QStringLiteral("https://x.org"));
    EXPECT_FALSE(formatAt(10).isAnchor());
    // Nothing became an image or any other object.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
}

TEST(AttachmentChipModel, AThumbnailIsAskedForUntilOneIsHeld)
{
    TempDir dir;
    const QString picture = dir.file(QStringLiteral("shot.png"));
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString notes = dir.file(QStringLiteral("report.pdf"));
    // The bytes are plain text, so no thumbnail can come from this file however often one is asked
    // for. It stands for an attachment that is not a picture.
    writeFile(notes, "not a picture");

    AttachmentChipModel chip;
    chip.setUrl(QUrl::fromLocalFile(notes));
    EXPECT_EQ(chip.fileName(), QStringLiteral("report.pdf"));
    EXPECT_EQ(chip.removeLabel(), QStringLiteral("Remove attachment report.pdf"));
    EXPECT_EQ(chip.path(), notes);
    // Neither request yields a picture, so the second is not skipped and the count reaches 2. The
    // second one also passes scale 0, which the pixel size below shows being taken as 2.
    chip.requestThumbnail(1);
    chip.requestThumbnail(0);
    EXPECT_TRUE(chip.thumbnail().isEmpty());
    EXPECT_EQ(chip.thumbnailRequests(), 2);
    EXPECT_EQ(chip.thumbnailPixels(), 80);    // no screen: scale 2

    AttachmentChipModel pictureChip;
    pictureChip.setUrl(QUrl::fromLocalFile(picture));
    // The same request twice: the first one gets a thumbnail, so the second finds it held and is
    // not counted. The result is read straight after the call, with no waiting.
    pictureChip.requestThumbnail(1.5);
    pictureChip.requestThumbnail(1.5);
    EXPECT_EQ(pictureChip.thumbnail(), QUrl::fromLocalFile(picture));
    EXPECT_EQ(pictureChip.thumbnailRequests(), 1);
    // The preview is 20 points wide and is decoded at twice its pixels on the screen, so scale 1.5
    // gives 20 x 1.5 x 2 = 60, as scale 2 gives 80 above.
    EXPECT_EQ(pictureChip.thumbnailPixels(), 60);

    // A picture by its name but with no file behind it: the request leaves the thumbnail empty, so
    // the view has nothing to load.
    AttachmentChipModel gone;
    gone.setUrl(QUrl::fromLocalFile(dir.file(QStringLiteral("missing.png"))));
    gone.requestThumbnail(1);
    EXPECT_TRUE(gone.thumbnail().isEmpty());
}

namespace {

// Builds a question whose text is fixed to "Pick" and whose options carry a label and nothing
// else. An empty label list makes a question answered by free text. Tests that need descriptions
// or previews set them on the result.
UserInputQuestion mvQuestion(QString id, QString mode, QList<QString> labels, QString header = {})
{
    UserInputQuestion q;
    q.id = std::move(id);
    q.header = std::move(header);
    q.question = QStringLiteral("Pick");
    q.mode = std::move(mode);
    // The limits of 1 and 2 are the same for every mode, "single" included. A test that depends on
    // other limits has to set them itself.
    q.minSelections = 1;
    q.maxSelections = 2;
    for (const QString &l : labels)
        q.options.append(UserInputOption { l, std::nullopt, std::nullopt, std::nullopt });
    return q;
}

UserInputPrompt mvPrompt(QList<UserInputQuestion> questions, std::optional<QString> session = QStringLiteral("s"),
                         std::optional<QString> tool = std::nullopt)
{
    // The id is "ui-7" for every prompt made here, and tests repeat it when they mark a prompt as
    // being answered or look its card up. Two prompts from this helper therefore count as the same
    // prompt sent again.
    return UserInputPrompt { QStringLiteral("ui-7"), std::move(session), std::nullopt, std::move(tool), std::move(questions) };
}

} // namespace

TEST(UserInputCardModel, TheFooterSaysWhyAPromptCannotBeAnswered)
{
    ModelFixture f;
    // The third and fourth prompts both use the mode "Single" with a capital. With options to pick
    // from, that spelling is unsupported; without options there is nothing to select, so the mode
    // does not matter and the question can be answered. The first prompt has a good question and
    // fails for its lack of a session alone.
    const struct
    {
        UserInputPrompt prompt;
        const char *reason;
    } cases[] = {
        { mvPrompt({ mvQuestion("a", "single", {}) }, std::nullopt), "This prompt names no session and cannot be answered." },
        { mvPrompt({}), "This prompt has no answerable questions." },
        { mvPrompt({ mvQuestion("a", "Single", { "x" }) }), "A question uses an unsupported selection mode." },
        { mvPrompt({ mvQuestion("a", "Single", {}) }), "" },
        { mvPrompt({ mvQuestion("a", "multiple", { "x" }), mvQuestion("b", "single", { "y" }) }), "" },
    };
    for (const auto &c : cases) {
        UserInputCardModel card(f.model.get(), c.prompt);
        EXPECT_EQ(card.unanswerableReason().value_or(QString()), QString::fromUtf8(c.reason));
        // Ties the two members together: a card can be answered exactly when it has no reason
        // against it, so the footer and the buttons cannot disagree.
        EXPECT_EQ(card.answerable(), QString::fromUtf8(c.reason).isEmpty());
    }
    // A prompt without a tool name gets the general sentence, while a tool name that is present
    // but empty is shown as it is. The two cases must stay apart in the optional, so an empty
    // string may not be folded into "none".
    EXPECT_EQ(UserInputCardModel(f.model.get(), mvPrompt({})).subtitle(), QStringLiteral("The model is asking"));
    EXPECT_EQ(UserInputCardModel(f.model.get(), mvPrompt({}, "s", QString())).subtitle(), QString());
    EXPECT_EQ(UserInputCardModel(f.model.get(), mvPrompt({}, "s", "ask_user")).identifier(), QStringLiteral("UserInputCard-ui-7"));
}

TEST(UserInputCardModel, DraftsHoldEveryQuestionAsTypedAndBusyFollowsTheModel)
{
    ModelFixture f;
    UserInputCardModel card(f.model.get(),
                            mvPrompt({ mvQuestion("one", "single", { "", "x", "y" }), mvQuestion("many", "multiple", { "a", "b", "c" }),
                                       mvQuestion("free", "single", {}) }));
    // Untouched: every question, empty.
    UserInputDrafts drafts = card.drafts();
    // Drafts exist for all three questions before anything is touched, so whoever sends the answer
    // need not tell an unanswered question from a missing one.
    ASSERT_EQ(drafts.size(), 3);
    EXPECT_EQ(drafts.value("one"), UserInputQuestionDraft {});
    // The empty label reads as chosen while nothing is picked, and picking it stores nothing.
    EXPECT_TRUE(card.questions()[0].toMap()["options"].toList()[0].toMap()["chosen"].toBool());
    // In a "single" question a new choice replaces the one before, so x is gone once y is picked.
    // Choosing the empty label then clears the selection instead of storing an empty string.
    card.choose("one", "x");
    card.choose("one", "y");
    EXPECT_EQ(card.drafts().value("one").selectedLabels, QStringList { "y" });
    card.choose("one", "");
    EXPECT_TRUE(card.drafts().value("one").selectedLabels.isEmpty());
    // Ticked in the order c, a, b, with b taken back. The stored labels read a, c: they stand in
    // the order in which the options are listed, not in the order of the clicks.
    card.setTicked("many", "c", true);
    card.setTicked("many", "a", true);
    card.setTicked("many", "b", true);
    card.setTicked("many", "b", false);
    EXPECT_EQ(card.drafts().value("many").selectedLabels, (QStringList { "a", "c" }));
    // Free text is kept with its outer spaces. Trimming while the user types would change the
    // field under the cursor.
    card.setFreeText("free", "  spaced  ");
    card.setNote("many", "n");
    EXPECT_EQ(card.drafts().value("free").freeText, QStringLiteral("  spaced  "));
    EXPECT_EQ(card.drafts().value("many").note, QStringLiteral("n"));

    // Clarify and Back keep what was typed on both sides.
    card.setClarifying(true);
    card.setClarification("because");
    card.setClarifying(false);
    card.setClarifying(true);
    EXPECT_EQ(card.clarification(), QStringLiteral("because"));
    EXPECT_EQ(card.drafts().value("free").freeText, QStringLiteral("  spaced  "));

    // Made before the model changes so that both turns are counted: the card's id enters the set
    // of prompts being answered and leaves it again, which gives exactly two signals.
    QSignalSpy busy(&card, &UserInputCardModel::busyChanged);
    f.model->setAnsweringUserInputIds({ QStringLiteral("ui-7") });
    EXPECT_TRUE(card.busy());
    f.model->setAnsweringUserInputIds({});
    EXPECT_FALSE(card.busy());
    EXPECT_EQ(busy.count(), 2);
}

// The host may send a prompt again under its id with other questions or
// options; the card on the board follows it and keeps what was typed.
TEST(UserInputCardModel, APromptTheHostUpdatesReachesItsCardWithWhatWasTyped)
{
    ModelFixture f;
    // Prompts arrive with the saved secrets in memory, to redact their text.
    ASSERT_TRUE(QCoro::waitFor(f.model->redactionSnapshotWithEpoch()));
    // The board, the map from prompt id to card and the model's pending prompts are the three
    // things cardsFor works with. The map must be the same one at every call, as it is how a card
    // is found again for a prompt that comes back under its id.
    QObject board;
    QHash<QString, UserInputCardModel *> cards;
    // Brings the cards in line with the prompts pending at this moment. Noting a prompt in the
    // model does not by itself update a card in this test, so show() is called after each change.
    const auto show = [&] { return UserInputCardModel::cardsFor(f.model.get(), f.model->localPendingUserInputs(), cards, &board); };
    const auto labels = [](const UserInputCardModel &card, int question) {
        QStringList out;
        for (const QVariant &o : card.questions().at(question).toMap().value(QStringLiteral("options")).toList())
            out.append(o.toMap().value(QStringLiteral("label")).toString());
        return out;
    };
    f.model->noteUserInputPrompt(mvPrompt({ mvQuestion("colour", "single", { "red", "green" }, "Colour"),
                                            mvQuestion("sizes", "multiple", { "s", "m" }), mvQuestion("why", "single", {}) }));
    ASSERT_EQ(show().size(), 1);
    UserInputCardModel *card = cards.value(QStringLiteral("ui-7"));
    ASSERT_NE(card, nullptr);
    card->choose("colour", "red");
    card->setTicked("sizes", "s", true);
    card->setFreeText("why", "because");
    card->setNote("colour", "bright");

    // The same id with new options: red and green become blue and yellow, s goes and l comes, and
    // the tool gets a name. The free-text question is unchanged, so what was typed there has
    // nothing to conflict with.
    f.model->noteUserInputPrompt(mvPrompt({ mvQuestion("colour", "single", { "blue", "yellow" }, "Colour"),
                                            mvQuestion("sizes", "multiple", { "m", "l" }), mvQuestion("why", "single", {}) },
                                          QStringLiteral("s"), QStringLiteral("ask_user")));
    // The spy is set up between the new prompt and show(), since it is show() that passes the
    // prompt to the card. One signal for the whole update means that the view is not redrawn
    // question by question.
    QSignalSpy changed(card, &UserInputCardModel::changed);
    // The returned object must be the card from before. A new card for the same id would lose the
    // drafts checked below.
    ASSERT_EQ(show().value(0).value<QObject *>(), card);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(card->subtitle(), QStringLiteral("ask_user"));
    EXPECT_EQ(labels(*card, 0), (QStringList{ "blue", "yellow" }));
    EXPECT_EQ(labels(*card, 1), (QStringList{ "m", "l" }));
    EXPECT_EQ(card->questionList()->rowCount(), 3);
    EXPECT_EQ(card->drafts().value("why").freeText, QStringLiteral("because"));
    EXPECT_EQ(card->drafts().value("colour").note, QStringLiteral("bright"));
    // The same prompt again changes nothing.
    show();
    EXPECT_EQ(changed.count(), 1);

    // The pick made for the old wording is not sent as if it were still offered.
    card->sendAnswer();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->userInputError().has_value(); }));
    EXPECT_EQ(f.model->userInputError(), QStringLiteral("Colour: an option is no longer offered — re-check the prompt."));
    // The prompt must have left the set of those being answered before the test goes on, since a
    // card is busy while its id is in there.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->answeringUserInputIds().isEmpty(); }));

    // Working on a question as it now stands lets the old, unseen ticks go.
    card->choose("colour", "blue");
    card->setTicked("sizes", "l", true);
    EXPECT_EQ(card->drafts().value("colour").selectedLabels, QStringList{ "blue" });
    EXPECT_EQ(card->drafts().value("sizes").selectedLabels, QStringList{ "l" });
}

namespace {

// One scene of the window's QML module in its own engine and window.
struct MessageViewsScene
{
    // Loads the QML text and, if it yields an item, shows it in a window of 600 by 900. On failure
    // root stays null and the reasons are in warnings, so each test must check root before it
    // touches the scene.
    explicit MessageViewsScene(const QByteArray &qml, QObject *card = nullptr)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Connected before the component is made, so that warnings from bindings evaluated during
        // creation are gathered too. A test can then require the list to be empty.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        // Set before create(), because the scene's bindings read testCard while it is being built.
        // Scenes without a prompt card leave it null.
        engine.rootContext()->setContextProperty(QStringLiteral("testCard"), card);
        QQmlComponent component(&engine);
        // The made-up file address gives the inline source a base for relative paths and a name to
        // appear in its error messages. Nothing is read from it.
        component.setData(qml, QUrl(QStringLiteral("file:///messages/Scene.qml")));
        for (const QQmlError &e : component.errors())
            warnings << e.toString();
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root)
            return;
        window.resize(600, 900);
        // An item without a visual parent is not drawn, so the root is placed in the window's
        // content item before the window is shown.
        root->setParentItem(window.contentItem());
        window.show();
        QCoreApplication::processEvents();
    }
    // Repeaters and loaders parent their items visually only, so the tree of
    // items is searched rather than the tree of objects.
    QQuickItem *item(const QString &name) { return root ? find(root.get(), name) : nullptr; }
    // Searches depth first, the starting item included, and returns the first match or null. Names
    // such as messageListItem occur once per row, so a search from the message gives the first
    // row's item.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    }
    void click(QQuickItem *target)
    {
        // Clicks the middle of the item, converted to window coordinates. The last argument is a
        // delay in milliseconds before the click; it is longer than Qt's usual double-click
        // interval of 400 ms, so two calls in a row stay two single clicks.
        QTest::mouseClick(&window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint(), 450);
        QCoreApplication::processEvents();
    }

    // Members are destroyed from the last to the first, so the root item goes before the window
    // that shows it, and the window before the engine that made the item. Keep the three in this
    // order.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QStringList warnings;
};

} // namespace


TEST(MessageViews, TheViewsLoadOffscreenCopyCodeRouteLinksAndDisableTheCardWhileBusy)
{
    ModelFixture f;
    UserInputCardModel card(f.model.get(), mvPrompt({ mvQuestion("q", "single", { "yes", "no" }, "Go?") }));
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    width: 560
    property string lastLink
    property int removals: 0
    MessageText {
        objectName: "message"
        width: 560
        text: "## Title\n\nSee [docs](https://example.org) and `x`.\n\n1. one\n   - two\n\n> quoted\n\n---\n\n```js\nlet a = 1\n```"
        onLinkActivated: (link) => parent.lastLink = link
    }
    AttachmentChip { objectName: "chip"; url: "file:///tmp/corvel-none/report.pdf"; onRemove: parent.removals++ }
    UserInputCard { card: testCard }
}
)", &card);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    // A scene can load and still have broken bindings, which reach the engine's warnings and
    // nothing else. Checked apart from the root, the two failures can be told from each other.
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();

    for (const char *name : { "messageHeading", "messageParagraph", "messageList", "messageQuote", "messageSeparator",
                              "codeBlockView", "codeBlockLanguage", "attachmentChipSymbol", "userInputHeader",
                              "userInputAnswerButton", "userInputClarifyButton", "userInputCancelButton" })
        EXPECT_NE(scene.item(QString::fromLatin1(name)), nullptr) << name;

    QQuickItem *copy = scene.item(QStringLiteral("codeBlockCopyButton"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copy"));
    scene.click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("let a = 1"));
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copied"));

    // A click on a link goes through the window's one link policy, which
    // opens a web link and refuses a file link; the host is told either way.
    auto *policy = scene.engine.singletonInstance<LinkPolicy *>(qmlTypeId("Corvel.Ui", 1, 0, "LinkPolicy"));
    ASSERT_NE(policy, nullptr);
    // Set up before any link is followed, so that the web link is handed to this recorder and not
    // to the desktop's browser.
    DesktopOpenerStandIn desktop;
    QStringList refused;
    QObject::connect(policy, &LinkPolicy::refused, [&](const QString &sentence) { refused << sentence; });
    QQuickItem *paragraph = scene.item(QStringLiteral("messageParagraph"));
    ASSERT_NE(paragraph, nullptr);
    // The signal is raised on the paragraph directly, which leaves finding the link's pixels to
    // the hover test. The file link goes second, so its trace in lastLink proves that a refused
    // link was reported to the host as well.
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("https://example.org")));
    QMetaObject::invokeMethod(paragraph, "linkActivated", Q_ARG(QString, QStringLiteral("file:///etc/passwd")));
    ASSERT_TRUE(desktop.waitForHandedOn(1));
    EXPECT_EQ(desktop.handedOn(), QStringList{ QStringLiteral("https://example.org") });
    EXPECT_EQ(refused.size(), 1);
    EXPECT_EQ(scene.root->property("lastLink").toString(), QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(paragraph->property("text").toString(), QStringLiteral("See docs and x."));

    // The chip's help texts: its full path, and what the remove button does.
    QObject *chip = scene.root->findChild<QObject *>(QStringLiteral("chip"));
    ASSERT_NE(chip, nullptr);
    QObject *pathHelp = chip->findChild<QObject *>(QStringLiteral("attachmentChipPath"));
    QObject *removeHelp = chip->findChild<QObject *>(QStringLiteral("attachmentChipRemoveHelp"));
    ASSERT_NE(pathHelp, nullptr);
    ASSERT_NE(removeHelp, nullptr);
    EXPECT_EQ(pathHelp->property("text").toString(), QStringLiteral("/tmp/corvel-none/report.pdf"));
    EXPECT_EQ(removeHelp->property("text").toString(), QStringLiteral("Remove this attachment"));
    EXPECT_FALSE(pathHelp->property("showing").toBool()) << "shown only while hovered";

    QQuickItem *remove = scene.item(QStringLiteral("attachmentChipRemove"));
    ASSERT_NE(remove, nullptr);
    // The chip does not take itself away. It raises remove, the scene counts it, and the owner of
    // the attachments decides what to do.
    scene.click(remove);
    EXPECT_EQ(scene.root->property("removals").toInt(), 1);

    QQuickItem *answer = scene.item(QStringLiteral("userInputAnswerButton"));
    ASSERT_NE(answer, nullptr);
    // The button is enabled although neither option has been picked, so being enabled depends here
    // on the card being answerable and not busy. The check before and after the busy phase shows
    // that the change is undone.
    EXPECT_TRUE(answer->isEnabled());
    f.model->setAnsweringUserInputIds({ QStringLiteral("ui-7") });
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer->isEnabled());
    EXPECT_FALSE(scene.item(QStringLiteral("userInputNote-q"))->isEnabled());
    f.model->setAnsweringUserInputIds({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(answer->isEnabled());
}

// Run in a child process under a scale factor by the test below: shows a
// chip for a square picture and reports the window's scale and the pixels
// the picture was decoded to.
TEST(MessageViews, DISABLED_ChildShowsAPictureChip)
{
    TempDir dir;
    const QString picture = dir.file(QStringLiteral("square.png"));
    // The picture is 400 pixels on each side, far more than the 80 asked for at scale 2, so the
    // decoded size shows what the chip requested and not a limit of the file.
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    MessageViewsScene scene(QStringLiteral(R"(
import QtQuick
import Corvel.Ui
Item { AttachmentChip { url: "%1" } }
)").arg(QUrl::fromLocalFile(picture).toString()).toUtf8());
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *thumb = scene.item(QStringLiteral("attachmentChipThumbnail"));
    ASSERT_NE(thumb, nullptr);
    ASSERT_TRUE(spinEventsUntil([&] { return thumb->property("status").toInt() == 1; }));    // Image.Ready
    // An image item stands at its decoded pixels over the window's scale.
    const qreal scale = scene.window.devicePixelRatio();
    // The test below searches the output for this exact line, so the wording and the number format
    // must change in both places together. The implicit size is in points and is multiplied by the
    // scale to get pixels.
    std::printf("scale=%g shown=%gx%g decoded=%gx%g\n", scale, thumb->width(), thumb->height(),
                thumb->implicitWidth() * scale, thumb->implicitHeight() * scale);
    std::fflush(stdout);
}

// The chip's 20-point preview is decoded at twice its size in the screen's
// pixels, as sharp at 2 as at 1. Decoded at twice that again, it was drawn
// at a quarter of its pixels on a screen of scale 2, every fourth one read.
TEST(MessageViews, AChipsPictureIsDecodedAtTwiceItsShownPixelsAtEveryScale)
{
    for (const char *factor : { "1", "1.5", "2" }) {
        SCOPED_TRACE(factor);
        // Qt reads the scale factor when the application starts, so each factor needs a process of
        // its own. The test program runs itself again, with a filter that picks the one disabled
        // test.
        const RunResult child = run({ QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                                      QStringLiteral("--gtest_filter=MessageViews.DISABLED_ChildShowsAPictureChip") },
                                    {}, { { QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(factor) } });
        ASSERT_EQ(child.status, 0) << child.out.toStdString() << child.err.toStdString();
        const double scale = QByteArray(factor).toDouble();
        // For factor 1.5 the line reads scale=1.5, shown=20x20, decoded=60x60. The shown size
        // stays at 20 points at every factor and the decoded pixels alone grow.
        const QString expected = QStringLiteral("scale=%1 shown=20x20 decoded=%2x%2\n").arg(scale).arg(40 * scale);
        EXPECT_TRUE(QString::fromUtf8(child.out).contains(expected)) << expected.toStdString() << child.out.toStdString();
    }
}

// A file name may hold a tab or a line break: the chip draws it on one
// line, with a space for each run, and names it whole to a reader.
TEST(MessageViews, AChipNamesAFileWithALineBreakOnOneLine)
{
    // The address holds a line feed as %0A and a tab as %09, which become real control characters
    // once the file name is decoded from it.
    MessageViewsScene scene(QByteArrayLiteral(R"(
import QtQuick
import Corvel.Ui
Item { width: 400; AttachmentChip { url: "file:///tmp/corvel-none/two%0Alines%09here.txt" } }
)"));
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *name = scene.item(QStringLiteral("attachmentChipName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("two lines here.txt"));
    // The text alone would not show a name that wraps. One line and no truncation together mean
    // that the whole name fits in the single row.
    EXPECT_EQ(name->property("lineCount").toInt(), 1);
    EXPECT_EQ(name->property("truncated").toBool(), false);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name), QStringLiteral("two\nlines\there.txt"));
}

namespace {

// Every fragment of a document with the formats a reader sees.
QString mvFormatsOf(const QTextDocument *document)
{
    // Writes a document as text that can be compared: each fragment as [text|flags and link], a
    // line feed after each block, and "~" before a block that continues the line above. Bold text
    // reads as [bold|b]. The "~" makes two documents differ when the same line is cut at different
    // places.
    QString out;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        if (VudavTextInView::continuesLine(b))
            out += u'~';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // The multi-argument arg() fills all places in one pass. With chained calls, a "%1"
            // inside the fragment's own text would be taken for a place to fill.
            out += QStringLiteral("[%1|%2%3%4%5%6]").arg(it.fragment().text(), f.fontWeight() == QFont::Bold ? "b" : "",
                                                         f.fontItalic() ? "i" : "", f.fontFixedPitch() ? "m" : "",
                                                         f.fontStrikeOut() ? "s" : "", f.anchorHref());
        }
        out += u'\n';
    }
    return out;
}

// A reply made of one kind of block: its opening, a piece repeated after
// it, and the text edit that shows the piece.
struct MvBlockCase
{
    // The piece may hold %1, which the tests replace by a running number so that no two pieces are
    // equal. The edit is the objectName of the item to look for, not a type.
    const char *name;
    QString head;
    QString piece;
    const char *edit;
};

} // namespace

TEST(InlineTextFormatter, WritingFromTheFirstDifferenceLooksLikeWritingItAll)
{
    struct Case
    {
        const char *name;
        const char *shown;
        const char *next;
    };
    // Pairs chosen for where their first difference falls. The two faces share their first
    // surrogate and differ in the second, so a plain comparison would point into the middle of a
    // pair; in the carriage return cases it would point between the two halves of a line end.
    // "Start **bol" shows its asterisks until the run closes, so there the change lies before the
    // new text.
    const Case cases[] = {
        { "text appended", "Plain **bold** and", "Plain **bold** and more `code`" },
        { "a run closes", "Start **bol", "Start **bold** end" },
        { "a run inside changes", "a *b* c [l](https://x.org) d", "a **b** c [l](https://y.org) d" },
        { "text shrinks", "one `two` three four", "one `two`" },
        { "text changes before a run", "xyz **b** tail", "xYz **b** tail" },
        { "new line", "first line", "first line\nsecond *line*" },
        { "to nothing", "some **text**", "" },
        { "the second half of a surrogate pair", "smile \xF0\x9F\x98\x80 **now**", "smile \xF0\x9F\x98\x83 **now**" },
        { "a line feed after a carriage return", "one **two**\r", "one **two**\r\nthree *four*" },
        { "text after a CR LF pair", "one\r\ntwo **three**", "one\r\ntwo **three** four" },
        { "a pair becomes a lone return", "one\r\ntwo", "one\rtwo `x`" },
    };
    for (const Case &c : cases) {
        const InlineText shown = renderedInlineMarkdown(QString::fromUtf8(c.shown));
        const InlineText next = renderedInlineMarkdown(QString::fromUtf8(c.next));
        const QVariantList shownRuns = MessageBlockView::runsForView(shown);
        const QVariantList nextRuns = MessageBlockView::runsForView(next);
        QTextDocument written;
        InlineTextFormatter::apply(&written, shown.text, shownRuns, Qt::blue, QStringLiteral("Mono"));
        // Takes the runs as well as the text, because a format can change under equal letters. In
        // "a *b* c" against "a **b** c" the shown text is the same up to the link's end, and the
        // runs alone tell where writing must begin.
        const int from = InlineTextFormatter::firstDifference(shown.text, shownRuns, next.text, nextRuns);
        InlineTextFormatter::apply(&written, next.text, nextRuns, Qt::blue, QStringLiteral("Mono"), from);
        QTextDocument whole;
        InlineTextFormatter::apply(&whole, next.text, nextRuns, Qt::blue, QStringLiteral("Mono"));
        // The document written in two steps is compared with one written once from the start. A
        // position that is too late leaves old text or formats in front of it, and the message
        // prints the position to show which happened.
        EXPECT_EQ(mvFormatsOf(&written), mvFormatsOf(&whole)) << c.name << " (from " << from << ")";
        // A write that began at a low surrogate would put half a character into the document. The
        // size is checked first, since the position may equal the length when text was only
        // removed.
        EXPECT_FALSE(from < next.text.size() && next.text[from].isLowSurrogate()) << c.name;
    }
}

// Text with CR LF line ends: a text cursor writes each pair as one line
// break, and the formats after it stay on the characters they belong to.
TEST(InlineTextFormatter, FormatsAfterCrLfLineEndsStayOnTheirWords)
{
    // Counting a CR LF pair as two characters, "bold" starts at 16; in the document, where a pair
    // is one break, it starts at 14. A format placed by the first count would land two characters
    // too far, and one more for each further line.
    const InlineText rendered =
            renderedInlineMarkdown(QStringLiteral("one\r\ntwo\r\nthree **bold** and [link](https://x.y) end\r\n"));
    QTextDocument document;
    InlineTextFormatter::apply(&document, rendered.text, MessageBlockView::runsForView(rendered), Qt::blue,
                               QStringLiteral("Mono"));
    // The text ends with a line break, so the document has an empty last block. That is where the
    // second line feed at the end of the expected string comes from.
    EXPECT_EQ(mvFormatsOf(&document), QStringLiteral("[one|]\n[two|]\n[three |][bold|b][ and |][link|https://x.y][ end|]\n\n"));
}

// Qt draws a block of a document whole once any of it shows, so one line of
// 400 KB in a reply (minified JSON, base64) kept 660 MB. Long lines are
// written in pieces; the pieces read as the line, and a line streamed past
// the bound ends as if written whole.
TEST(InlineTextFormatter, ALongLineIsWrittenInPiecesThatReadAsTheLine)
{
    // Fills in the number where the piece has a place for it and repeats it as it is otherwise,
    // since arg() on a text without a place marker prints a warning.
    const auto repeated = [](const QString &piece, int times) {
        QString text;
        for (int k = 0; k < times; ++k)
            text += piece.contains(u'%') ? piece.arg(k) : piece;
        return text;
    };
    const struct
    {
        const char *name;
        QString markdown;
        int pieces;    // at least
    } cases[] = {
        { "prose with runs", repeated(QStringLiteral("Part **%1** with `code` and [a link](https://x.org/%1). "), 800), 10 },
        { "no space at all", repeated(QStringLiteral("\"k%1\":[%1,{\"v\":true}],"), 2500), 20 },
        { "surrogate pairs", repeated(QStringLiteral("\U0001F600\U0001F603"), 9000), 15 },
        { "one long line among short ones",
          QStringLiteral("Short.\n\n") + repeated(QStringLiteral("word%1 "), 3000) + QStringLiteral("\n\nShort again."), 8 },
        { "just under the bound", QString(VudavTextInView::longTextLength, u'x'), 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const InlineText rendered = renderedInlineMarkdown(c.markdown);
        const QVariantList runs = MessageBlockView::runsForView(rendered);
        QTextDocument whole;
        // The call returns the number of extra breaks it put into long lines. They exist in the
        // document but are not part of the text, so the checks below add them to or leave them out
        // of each count.
        const int cuts = InlineTextFormatter::apply(&whole, rendered.text, runs, Qt::blue, QStringLiteral("Mono"));
        // The reference without cuts: a bare cursor writes one block per real line. Adding the
        // cuts to its block count must give the count of the document written in pieces.
        QTextDocument plain;
        QTextCursor(&plain).insertText(rendered.text);
        // The last character of a document is its closing block separator, which is why the range
        // stops one short of characterCount(). plainText joins the pieces again, where the
        // document's own toPlainText() would show every cut as a line break.
        EXPECT_EQ(VudavTextInView::plainText(&whole, 0, whole.characterCount() - 1), plain.toPlainText());
        EXPECT_EQ(cuts + plain.blockCount(), whole.blockCount());
        EXPECT_GE(cuts + 1, c.pieces);
        int longest = 0;
        for (QTextBlock b = whole.begin(); b.isValid(); b = b.next()) {
            // A block's length includes its separator, so one is taken off to compare text with
            // text.
            longest = std::max(longest, b.length() - 1);
            EXPECT_FALSE(!b.text().isEmpty() && b.text()[0].isLowSurrogate()) << "a pair was split";
        }
        // Lines that were cut must respect the piece length. The last case is exactly at the
        // bound, stays whole, and is held to the larger limit for uncut text.
        EXPECT_LE(longest, c.pieces > 1 ? VudavTextInView::linePieceLength : VudavTextInView::longTextLength);

        // Streamed in 700-character deltas, from well under the bound.
        QTextDocument streamed;
        QString shownText;
        QVariantList shownRuns;
        // The loop has no condition of its own; it leaves at the break once the end has reached
        // the full size. min() makes it land there exactly, even when the last step is shorter
        // than 700.
        for (qsizetype end = std::min<qsizetype>(rendered.text.size(), 3000);; end = std::min(end + 700, rendered.text.size())) {
            // The position counts shown characters, but the markdown is longer because of its
            // marks, so it is scaled to the same share of the source. At the end the share is one
            // and left() takes all of it.
            const InlineText part = renderedInlineMarkdown(c.markdown.left(c.markdown.size() * end / rendered.text.size()));
            const QVariantList partRuns = MessageBlockView::runsForView(part);
            const int from = InlineTextFormatter::firstDifference(shownText, shownRuns, part.text, partRuns);
            InlineTextFormatter::apply(&streamed, part.text, partRuns, Qt::blue, QStringLiteral("Mono"), from);
            shownText = part.text;
            shownRuns = partRuns;
            if (end == rendered.text.size())
                break;
        }
        // The loop's last round has already written the full text, so this pass compares equal
        // content. It must leave the document as it is, cuts included.
        const int from = InlineTextFormatter::firstDifference(shownText, shownRuns, rendered.text, runs);
        InlineTextFormatter::apply(&streamed, rendered.text, runs, Qt::blue, QStringLiteral("Mono"), from);
        EXPECT_EQ(mvFormatsOf(&streamed), mvFormatsOf(&whole));
    }
}

// Each row of a transcript makes a formatter per paragraph. Set one property
// at a time, it wrote and laid out the whole paragraph once for the content,
// then again for the link colour and again for the code font.
TEST(InlineTextFormatter, MadeInQmlItWritesItsParagraphOnceAndEveryLaterChangeAgain)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const InlineText rendered = renderedInlineMarkdown(QStringLiteral("A **bold** word, `code` and [a link](https://x.org)."));
    const QVariantList runs = MessageBlockView::runsForView(rendered);
    engine.rootContext()->setContextProperty(QStringLiteral("testContent"),
                                             QVariantMap{ { QStringLiteral("text"), rendered.text }, { QStringLiteral("runs"), runs } });
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Corvel.Ui
TextEdit {
    id: edit
    width: 400
    readOnly: true
    wrapMode: TextEdit.Wrap
    property color links: "red"
    InlineTextFormatter {
        document: edit.textDocument
        content: testContent
        linkColor: edit.links
        monoFamily: "Mono"
    }
}
)", QUrl(QStringLiteral("file:///messages/Paragraph.qml")));
    // Begun, the edit and its document exist and no binding has run yet.
    std::unique_ptr<QObject> edit(component.beginCreate(engine.rootContext()));
    ASSERT_NE(edit, nullptr) << component.errorString().toStdString();
    QTextDocument *document = textDocumentOf(qobject_cast<QQuickItem *>(edit.get()));
    ASSERT_NE(document, nullptr);
    int writes = 0;
    // Counts changes that add text. A rewrite takes the old text out as well, and a change that
    // only removes is not counted as a write.
    QObject::connect(document, &QTextDocument::contentsChange, [&](int, int, int added) { writes += added > 0 ? 1 : 0; });
    component.completeCreate();
    EXPECT_EQ(writes, 1);
    QTextDocument whole;
    // Written with red because the scene's links property starts as red, so the formats agree if
    // content, colour and font all arrived in the one write.
    InlineTextFormatter::apply(&whole, rendered.text, runs, Qt::red, QStringLiteral("Mono"));
    EXPECT_EQ(mvFormatsOf(document), mvFormatsOf(&whole));

    edit->setProperty("links", QColor(Qt::blue));
    EXPECT_EQ(writes, 2) << "a new link colour is written";
    QTextCursor cursor(document);
    // Stands after the first letter of the link, as a cursor reports the format of the character
    // before it.
    cursor.setPosition(rendered.text.indexOf(QStringLiteral("a link")) + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::blue));
}

// A reply streams in small deltas. Each delta must change each document once
// and only from where it changed; a paragraph written anew with a merge per
// run, or a code block set whole, lays out everything above the end again at
// every delta, which held a long reply's window for seconds.
// A reply's text edits are filled through their documents, which Qt never
// reads as long: a reply with 8,000 lines of log in a code block took 5.5 s
// and 635 MB to show, every line of it drawn. Long, they draw what shows.
TEST(MessageViews, ALongReplyDrawsOnlyTheLinesInViewAndAShortOneWhole)
{
    const MvBlockCase cases[] = {
        { "paragraph", QString(), QStringLiteral("Part **%1** with `code` and [a link](https://x.org/%1). "),
          "messageParagraph" },
        { "quote", QStringLiteral("> "), QStringLiteral("quoted line %1 "), "messageQuote" },
        { "list item", QStringLiteral("- "), QStringLiteral("step %1 with **bold** "), "messageListItem" },
        { "code", QStringLiteral("```text\n"), QStringLiteral("line %1: error: expected ';'\n"), "codeBlockCode" },
    };
    for (const MvBlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The same kind of block with 3 pieces and with 2000, so that the test fails both when
        // long text is drawn whole and when short text is treated as long.
        for (const int lines : { 3, 2000 }) {
            SCOPED_TRACE(lines);
            MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
MessageText { objectName: "reply"; width: 560 }
)");
            ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
            QString text = c.head;
            for (int k = 0; k < lines; ++k)
                text += c.piece.arg(k);
            // The whole text is set at once. The code case leaves its fence open, and the block
            // then runs to the end of the text.
            scene.root->setProperty("text", text);
            // A list that long makes its items in the frame's layout.
            QQuickItem *edit = nullptr;
            spinEventsUntil([&] { return (edit = scene.item(QString::fromLatin1(c.edit))) != nullptr; });
            ASSERT_NE(edit, nullptr);
            // With this flag an item follows the part of the window it is visible in, which a text
            // edit needs in order to draw just the lines there. It is expected for the 2000 pieces
            // and must be absent for the 3.
            EXPECT_EQ(edit->flags().testFlag(QQuickItem::ItemObservesViewport), lines > 3);
        }
    }
}

TEST(MessageViews, AStreamedReplyRewritesOnlyItsEndAndEndsAsIfShownWhole)
{
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    width: 560
    MessageText { objectName: "streamed"; width: 560 }
    MessageText { objectName: "whole"; width: 560 }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *streamed = scene.item(QStringLiteral("streamed"));
    QQuickItem *whole = scene.item(QStringLiteral("whole"));
    const MvBlockCase cases[] = {
        { "paragraph", QString(), QStringLiteral("Part **%1** with `code` and [a link](https://x.org/%1). "),
          "messageParagraph" },
        { "list", QStringLiteral("Steps:\n\n"), QStringLiteral("- step %1 with `code` and **bold**\n"), "messageListItem" },
        { "code", QStringLiteral("Intro.\n\n```cpp\n"), QStringLiteral("    int value%1 = compute(%1);\n"), "codeBlockCode" },
        { "CR LF lines", QString(), QStringLiteral("Line **%1** with [a link](https://x.org/%1)\r\n"), "messageParagraph" },
    };
    for (const MvBlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The first piece is shown before listening starts, so the edit and its document exist and
        // their first write is not among the recorded positions.
        QString text = c.head + c.piece.arg(0);
        streamed->setProperty("text", text);
        QCoreApplication::processEvents();
        QQuickItem *edit = MessageViewsScene::find(streamed, QString::fromLatin1(c.edit));
        QTextDocument *document = textDocumentOf(edit);
        ASSERT_NE(document, nullptr);
        QList<int> positions;
        QObject listening;    // the next case still changes this document
        QObject::connect(document, &QTextDocument::contentsChange, &listening,
                         [&](int position, int, int) { positions << position; });
        const int deltas = 40;
        for (int k = 1; k <= deltas; ++k) {
            // One piece per step with the events run in between, so that each delta reaches the
            // document by itself. Without that, several deltas could be merged and the count of 40
            // below would not hold.
            text += c.piece.arg(k);
            streamed->setProperty("text", text);
            QCoreApplication::processEvents();
        }
        if (QLatin1String(c.edit) == QLatin1String("messageListItem")) {
            // The first item is kept as it was: nothing written to it again.
            EXPECT_EQ(MessageViewsScene::find(streamed, QString::fromLatin1(c.edit)), edit);
            EXPECT_TRUE(positions.isEmpty()) << positions.size() << " changes";
        } else {
            // One recorded change for each delta, and each of them past the start: a write at
            // position 0 would lay out the whole paragraph or code block again.
            EXPECT_EQ(positions.size(), deltas);
            EXPECT_TRUE(std::all_of(positions.begin(), positions.end(), [](int p) { return p > 0; }))
                    << "written from the start: " << positions.count(0) << " times";
        }
        whole->setProperty("text", text);
        QCoreApplication::processEvents();
        QStringList streamedDocs, wholeDocs;
        // Both messages are read the same way: every visible item with the case's name, in the
        // order of the item tree. Hidden ones are left out, as earlier cases used the same two
        // messages.
        for (auto [from, out] : { std::pair{ streamed, &streamedDocs }, std::pair{ whole, &wholeDocs } }) {
            QList<QQuickItem *> items;
            collectWindowItems(from, items);
            for (QQuickItem *item : items)
                if (item->objectName() == QLatin1String(c.edit) && item->isVisible())
                    *out << mvFormatsOf(textDocumentOf(item));
        }
        // Two empty lists would be equal, so there must be at least one edit for the comparison to
        // say anything.
        EXPECT_GT(wholeDocs.size(), 0);
        EXPECT_EQ(streamedDocs, wholeDocs);
    }
}

namespace {

// Where each piece of a long line starts in a text edit's document, from
// the start of its line.
QList<int> mvPieceStarts(const QTextDocument *document)
{
    // Adds up block lengths and starts again at zero with each real line. A line in pieces of
    // 2000, 1500 and 900 characters gives 2000 and 3500; the first piece is not listed because it
    // begins the line.
    QList<int> starts;
    int position = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        if (VudavTextInView::continuesLine(b))
            starts << position;
        else
            position = 0;
        position += b.length() - 1;
    }
    return starts;
}

// Where the lines of `line` start when one block holds it whole, laid out as
// `like` lays out its text.
QSet<int> mvWrapsOfWhole(const QTextDocument *like, const QString &line)
{
    // Font, text options, margin and width all decide where a line wraps, so each is taken from
    // the document under test. The result holds offsets from the start of the line, as
    // mvPieceStarts does, so the two can be compared directly.
    QTextDocument whole;
    whole.setDefaultFont(like->defaultFont());
    whole.setDefaultTextOption(like->defaultTextOption());
    whole.setDocumentMargin(like->documentMargin());
    whole.setTextWidth(like->textWidth());
    whole.setPlainText(line);
    const QTextBlock block = whole.begin();
    // Called for its effect, not its result: asking for the block's rectangle makes the document
    // lay it out. Before that the block may have no lines to count.
    whole.documentLayout()->blockBoundingRect(block);
    QSet<int> starts;
    for (int k = 0; k < block.layout()->lineCount(); ++k)
        starts << block.layout()->lineAt(k).textStart();
    return starts;
}

} // namespace

// A line too long to be drawn whole is drawn in pieces, each a block of its
// own, and a block starts a new row: a piece that ended where its row was
// not full broke a long paragraph, or a long code line, in mid-row every
// few dozen rows. Each piece now goes on where the line would have wrapped,
// streamed or shown whole, and again after the width changes, while the
// pieces stay short.
TEST(MessageViews, ALongLineDrawnInPiecesWrapsAsIfItWereWhole)
{
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    id: column
    width: 560
    MessageText { objectName: "streamed"; width: column.width }
    MessageText { objectName: "whole"; width: column.width }
    // As the person's own message shows, CR LF line ends and all.
    component Bubble: Item {
        id: bubble
        property string text
        width: column.width
        height: bubbleText.height
        TextEdit {
            id: bubbleText
            objectName: "bubbleText"
            width: parent.width
            readOnly: true
            wrapMode: TextEdit.Wrap
            InlineTextFormatter { document: bubbleText.textDocument; content: ({ text: bubble.text, runs: [] }) }
        }
    }
    Bubble { objectName: "streamedBubble" }
    Bubble { objectName: "wholeBubble" }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    // Word lengths vary with a cycle of seven and the growing number, so that wraps fall at
    // changing columns. The second text has no spaces, and its breaks have to be found inside an
    // unbroken run.
    QString words;
    for (int k = 0; words.size() < 30000; ++k)
        words += QStringLiteral("w%1%2 ").arg(QString(k % 7 + 1, u'x')).arg(k);
    QString items;
    for (int k = 0; items.size() < 30000; ++k)
        items += QStringLiteral("item%1,").arg(k);
    // The long line stands between a head and a tail. The head is given a second time as
    // shownBefore, in the form the document returns it, with a single line feed for each CR LF; it
    // is empty where the edit holds nothing before the line.
    const struct
    {
        const char *name;
        QString head, line, tail;
        const char *edit;
        const char *views[2];
        QString shownBefore;
    } cases[] = {
        { "paragraph", QString(), words, QString(), "messageParagraph", { "streamed", "whole" }, QString() },
        { "code", QStringLiteral("```\n"), items, QStringLiteral("\n```\n"), "codeBlockCode", { "streamed", "whole" },
          QString() },
        { "CR LF lines before", QStringLiteral("Look:\r\nat this\r\n"), words, QStringLiteral("\r\nthanks"), "bubbleText",
          { "streamedBubble", "wholeBubble" }, QStringLiteral("Look:\nat this\n") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *streamed = scene.item(QString::fromLatin1(c.views[0]));
        QQuickItem *whole = scene.item(QString::fromLatin1(c.views[1]));
        ASSERT_TRUE(streamed && whole);
        QString text = c.head;
        for (qsizetype k = 0; k < c.line.size(); k += 1500) {
            text += c.line.mid(k, 1500);
            // The tail is set with every delta, so in the cases that have one new text arrives in
            // front of it and not at the very end of the message.
            streamed->setProperty("text", text + c.tail);
            QCoreApplication::processEvents();
        }
        whole->setProperty("text", text + c.tail);
        // The widths go back and forth so that the cuts are moved several times and return to a
        // width they had before. Pieces that were only ever joined or lengthened would grow a
        // little each time.
        for (const qreal width : { 560.0, 430.0, 560.0, 430.0, 560.0, 500.0 }) {
            SCOPED_TRACE(width);
            scene.root->setWidth(width);
            for (QQuickItem *view : { streamed, whole }) {
                QQuickItem *edit = nullptr;
                ASSERT_TRUE(spinEventsUntil([&] { return (edit = MessageViewsScene::find(view, QString::fromLatin1(c.edit))); }));
                const QTextDocument *document = textDocumentOf(edit);
                ASSERT_NE(document, nullptr);
                QList<int> starts;
                QSet<int> wraps;
                const bool wrapped = spinEventsUntil([&] {
                    // The document gets its new width after the edit does. Until the two agree,
                    // its pieces still match the old wrapping and are not worth comparing.
                    if (document->textWidth() != edit->width())
                        return false;
                    starts = mvPieceStarts(document);
                    wraps = mvWrapsOfWhole(document, c.line);
                    // This holds for an empty list as well, so a line without any cut would pass
                    // here. The check for more than ten pieces below rules that out.
                    return std::all_of(starts.begin(), starts.end(), [&](int s) { return wraps.contains(s); });
                });
                ASSERT_GT(starts.size(), 10);
                QStringList unwrapped;
                for (const int s : starts)
                    if (!wraps.contains(s))
                        unwrapped << QString::number(s);
                ASSERT_TRUE(wrapped) << view->objectName().toStdString() << ": pieces start in mid-row at "
                                     << unwrapped.join(u' ').toStdString();
                const QString shown = VudavTextInView::plainText(document, 0, document->characterCount() - 1);
                // The line is cut out of the joined text behind its head, which shows that moving
                // the cuts neither lost nor doubled a character.
                EXPECT_EQ(shown.mid(c.shownBefore.size(), c.line.size()), c.line);
                EXPECT_TRUE(shown.startsWith(c.shownBefore));
                int longest = 0;
                for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
                    longest = std::max(longest, b.length() - 1);
                // A piece may run past its nominal length to reach the next wrap, so 200
                // characters of room are allowed, which is enough for that and too little for two
                // pieces grown into one.
                EXPECT_LE(longest, VudavTextInView::linePieceLength + 200) << "a piece grew as the width changed";
            }
            // The formats include the mark for continued lines, so the streamed and the whole view
            // must agree in where they are cut, not just in what they say.
            EXPECT_EQ(mvFormatsOf(textDocumentOf(MessageViewsScene::find(streamed, QString::fromLatin1(c.edit)))),
                      mvFormatsOf(textDocumentOf(MessageViewsScene::find(whole, QString::fromLatin1(c.edit)))));
        }
    }
}

TEST(MessageViews, HoveringALinkShowsWhereItLeadsWhateverItsTextSays)
{
    MessageViewsScene scene(R"qml(
import QtQuick
import Corvel.Ui
MessageText {
    width: 560
    text: "Review [https://github.com/you/repo/pull/12](https://evil.example/login) now.\n\n- item [docs](https://list.example/x)\n\n> quoted [here](https://quote.example/y)"
}
)qml");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
    // The first link's text is itself an address that differs from its target, so the tip must
    // come from the target and not from the words under the pointer.
    struct Case
    {
        const char *edit;
        QString linkText;
        QString target;
    };
    const Case cases[] = {
        { "messageParagraph", QStringLiteral("https://github.com"), QStringLiteral("https://evil.example/login") },
        { "messageListItem", QStringLiteral("docs"), QStringLiteral("https://list.example/x") },
        { "messageQuote", QStringLiteral("here"), QStringLiteral("https://quote.example/y") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        QQuickItem *edit = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (edit = scene.item(QString::fromLatin1(c.edit))) != nullptr; }));
        // The tip belongs to the block around the edit, so the search climbs to that block first.
        // Searching from the root would find the first block's tip for all three cases.
        QQuickItem *block = edit;
        while (block && block->objectName() != QStringLiteral("messageBlockView"))
            block = block->parentItem();
        ASSERT_NE(block, nullptr);
        QQuickItem *tip = MessageViewsScene::find(block, QStringLiteral("messageLinkTarget"));
        ASSERT_NE(tip, nullptr);

        // Two characters into the link's text, so that the pointer is well inside it and not on
        // its border. The rectangle is that of the cursor at this position, and one pixel to its
        // right lies on the letter.
        const int at = int(edit->property("text").toString().indexOf(c.linkText)) + 2;
        QRectF glyph;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, glyph), Q_ARG(int, at));
        QTest::mouseMove(&scene.window, edit->mapToScene(glyph.center() + QPointF(1, 0)).toPoint());
        EXPECT_TRUE(spinEventsUntil([&] { return tip->property("showing").toBool(); }));
        EXPECT_EQ(tip->property("text").toString(), c.target);

        // Off the link, the address goes away again.
        QTest::mouseMove(&scene.window, QPoint(590, 890));
        EXPECT_TRUE(spinEventsUntil([&] { return !tip->property("showing").toBool(); }));
    }
}

TEST(MessageViews, AReplyShownWholeIsNeverLaidOutAsRawTextOnTheWay)
{
    // A reply set whole (a chat opened on a long log the agent printed) must
    // not pass through the hidden raw view on its way: 400 KB laid out there
    // froze the window for seconds.
    MessageViewsScene scene(R"qml(
import QtQuick
import Corvel.Ui
MessageText {
    width: 560
    property int longestRaw: 0
    function watch(edit) {
        edit.textChanged.connect(() => longestRaw = Math.max(longestRaw, edit.text.length))
    }
}
)qml");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *raw = scene.item(QStringLiteral("messageRawText"));
    ASSERT_NE(raw, nullptr);
    // Functions written in QML take their arguments as QVariant, so the item is wrapped in one.
    // Watching starts before the text is set, and the largest length seen is kept, so that a raw
    // text shown for a moment and replaced is still caught.
    QMetaObject::invokeMethod(scene.root.get(), "watch", Q_ARG(QVariant, QVariant::fromValue<QObject *>(raw)));
    // The fence holds 3000 times 11 characters, 33,000 in all, with prose on both sides, so any
    // way through the raw view would show up as a large number.
    scene.root->setProperty("text", QStringLiteral("Here is the log:\n\n```text\n") + QStringLiteral("0123456789 ").repeated(3000)
                                            + QStringLiteral("\n```\n\nAnd **more** prose."));
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.root->property("longestRaw").toInt(), 0);
    EXPECT_FALSE(raw->isVisible());

    // A blank message is still shown as its raw text.
    scene.root->setProperty("text", QStringLiteral("  \n "));
    QCoreApplication::processEvents();
    EXPECT_EQ(raw->property("text").toString(), QStringLiteral("  \n "));
    EXPECT_TRUE(raw->isVisible());
}

// A text edit gives its document its width only once it lays itself out,
// after the formatter's first write. Written into a document without a width,
// a message was laid out with a line for every word before it was laid out
// at its width: a pasted log of four million characters held the window for
// minutes when its message was shown. It is laid out no taller than it ends.
TEST(InlineTextFormatter, AMessageIsNotFirstLaidOutAWordToALine)
{
    QString log;
    for (int i = 0; i < 40; ++i)
        log += QStringLiteral("2027-01-02T17:45:%1Z INFO worker[%2] processed request %3 ok\n").arg(i % 60).arg(i % 7).arg(i);
    // One width is fixed and the other depends on the implicit width, which itself comes from the
    // text once laid out. In the second case the width cannot be known before the text has been
    // measured.
    for (const char *width : { "400", "Math.min(implicitWidth, 400)" }) {
        SCOPED_TRACE(width);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("testContent"),
                                                 QVariantMap{ { QStringLiteral("text"), log }, { QStringLiteral("runs"), QVariantList() } });
        QQmlComponent component(&engine);
        component.setData(QByteArray(R"(
import QtQuick
import Corvel.Ui
TextEdit {
    id: edit
    width: )") + width + R"(
    readOnly: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    InlineTextFormatter {
        document: edit.textDocument
        content: testContent
    }
}
)", QUrl(QStringLiteral("file:///messages/Paragraph.qml")));
        // Creation is split so that the listener is in place before the content is written. The
        // layouts in question happen inside completeCreate and are over when it returns.
        std::unique_ptr<QObject> edit(component.beginCreate(engine.rootContext()));
        ASSERT_NE(edit, nullptr) << component.errorString().toStdString();
        QTextDocument *document = textDocumentOf(qobject_cast<QQuickItem *>(edit.get()));
        ASSERT_NE(document, nullptr);
        qreal tallest = 0;
        // Keeps the greatest height reported on the way. Each line of the log has seven words, so
        // a layout with a word to a row would be about 280 rows tall and stand out clearly from
        // the final height.
        QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         [&](const QSizeF &size) { tallest = std::max(tallest, size.height()); });
        component.completeCreate();
        ASSERT_EQ(document->toPlainText(), log);
        const qreal laidOut = document->size().height();
        EXPECT_GT(laidOut, 0);
        // One pixel of room covers rounding between two layouts. The check above that the height
        // is not zero keeps an empty document from passing.
        EXPECT_LE(tallest, laidOut + 1) << "laid out " << laidOut << " tall, once " << tallest;
    }
}

TEST(MessageViews, AListItemsTextStaysInsideTheMessageWhateverItsMarkerSays)
{
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
MessageText { objectName: "reply"; width: 320 }
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    const QString words = QStringLiteral("every word of this item has to be read in the reply, none cut at its edge");
    for (const QString &marker : { QStringLiteral("-"), QStringLiteral("9."), QStringLiteral("100."),
                                   QStringLiteral("123456789.") }) {
        SCOPED_TRACE(marker.toStdString());
        // Two items with the same words, the second indented by two spaces. The markers go from
        // one character to ten, which changes how much of the row is left for the text.
        scene.root->setProperty("text", marker + u' ' + words + QStringLiteral("\n  ") + marker + u' ' + words);
        QCoreApplication::processEvents();
        // Rows place their children when the window next draws.
        scene.window.grabWindow();
        QList<QQuickItem *> items;
        collectWindowItems(scene.root.get(), items);
        int seen = 0;
        for (QQuickItem *item : items) {
            if (item->objectName() != u"messageListItem")
                continue;
            ++seen;
            const QRectF shown = item->mapRectToItem(scene.root.get(), QRectF(0, 0, item->width(), item->height()));
            // The marker is looked for from the item's parent, the row that holds both. A search
            // from the message would give the first row's marker for the second item too.
            QQuickItem *shownMarker = MessageViewsScene::find(item->parentItem(), QStringLiteral("messageListMarker"));
            ASSERT_NE(shownMarker, nullptr);
            const QRectF markerBox = shownMarker->mapRectToItem(scene.root.get(), QRectF(0, 0, shownMarker->width(), 1));
            EXPECT_GE(shown.left(), markerBox.right());
            // The text takes what the marker leaves of the row, and no more.
            EXPECT_NEAR(shown.right(), 320, 0.5);
        }
        // The checks sit in a loop that does nothing when no item is found, so the number of items
        // is required as well.
        EXPECT_EQ(seen, 2);
    }
}

TEST(MessageViews, EveryTextOfAPromptCardStaysInsideTheCard)
{
    ModelFixture f;
    const QString longWords = QStringLiteral("this sentence is far longer than the card is wide, so it has to wrap onto more "
                                             "lines instead of running off the card's edge");
    UserInputQuestion single = mvQuestion("pick", "single", { longWords, QStringLiteral("short") }, longWords);
    // The same long sentence is put in every place a prompt can carry text: the header, the
    // question, a label, a description, a preview and the tool name. Each is a separate text in
    // the card and has to wrap by itself.
    single.question = longWords;
    single.options[0].description = longWords;
    single.options[1].previewContent = longWords;
    UserInputQuestion multiple = mvQuestion("many", "multiple", { longWords, QStringLiteral("b") }, QStringLiteral("Many"));
    multiple.options[0].description = longWords;
    UserInputCardModel card(f.model.get(), mvPrompt({ single, multiple }, QStringLiteral("s"), longWords));
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
UserInputCard { card: testCard; width: 360 }
)",
                            &card);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QCoreApplication::processEvents();
    scene.window.grabWindow();
    QList<QQuickItem *> items;
    collectWindowItems(scene.root.get(), items);
    int texts = 0;
    for (QQuickItem *item : items) {
        // Selects by class name, since the class behind QML's Text is not part of Qt's public
        // headers. Hidden and empty texts take no part, and neither do input fields.
        if (!item->isVisible() || !item->inherits("QQuickText"))
            continue;
        const QString text = item->property("text").toString();
        if (text.isEmpty())
            continue;
        ++texts;
        const QRectF shown = item->mapRectToItem(scene.root.get(), QRectF(0, 0, item->width(), item->height()));
        // A text without wrapping draws past its own width, so the item's box alone would look
        // fine. The larger of the box and the drawn width is what must end inside the card's 360,
        // at 352.5 at the latest.
        const qreal drawn = item->property("contentWidth").toReal();
        EXPECT_LE(shown.left() + std::max(drawn, item->width()), 352.5) << text.toStdString();
    }
    // Keeps the loop from passing with few or no texts found, for example if the class name above
    // stopped matching.
    EXPECT_GE(texts, 8);
}

// A reply with CR LF line ends (agents on some hosts send them), or with lone
// carriage returns, shows what the same reply with line feeds shows: every
// block ends at its last line, with no empty line after it, and the message
// keeps its text as it came.
TEST(MessageViews, ACrLfReplyShowsWhatTheSameReplyWithLineFeedsShows)
{
    MessageViewsScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    width: 560
    MessageText { objectName: "lineFeeds"; width: 560 }
    MessageText { objectName: "other"; width: 560 }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *lineFeeds = scene.item(QStringLiteral("lineFeeds"));
    QQuickItem *other = scene.item(QStringLiteral("other"));
    // Describes what a message shows as one string: each visible message or code item with its
    // formatted text, and the separator by its name, as it has no document. Item order is part of
    // the string, so blocks in another order count as different.
    const auto shown = [](QQuickItem *message) {
        QList<QQuickItem *> items;
        collectWindowItems(message, items);
        QStringList out;
        for (QQuickItem *item : items) {
            if (!item->isVisible() || (!item->objectName().startsWith(u"message") && !item->objectName().startsWith(u"code")))
                continue;
            if (QTextDocument *document = textDocumentOf(item))
                out << item->objectName() + u':' + mvFormatsOf(document);
            else if (item->objectName() == QLatin1String("messageSeparator"))
                out << item->objectName();
        }
        return out.join(QStringLiteral("\n")).toStdString();
    };
    const QString cases[] = {
        QStringLiteral("a\nb\n\n```\ncode\n```\n"),
        QStringLiteral("First **bold**\nstill first\n\nSecond [link](https://x.org)\n"),
        QStringLiteral("# Title\n\n- one\n- two *em*\n  - nested\n   more\n\n1. first\n\n> quoted\n> again\n\n---\nend\n"),
        QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n"),
        QStringLiteral("```py\n\tif x:\n\t\treturn 1\n```\n"),
    };
    for (const QString &lf : cases) {
        lineFeeds->setProperty("text", lf);
        QCoreApplication::processEvents();
        const std::string expected = shown(lineFeeds);
        ASSERT_FALSE(expected.empty());
        for (const QString &end : { QStringLiteral("\r\n"), QStringLiteral("\r") }) {
            QString text = lf;
            // Made from the same source text, so the line ends are the one thing that differs
            // between the two messages. The second round uses lone carriage returns.
            text.replace(u'\n', end);
            SCOPED_TRACE(text.toStdString());
            other->setProperty("text", text);
            QCoreApplication::processEvents();
            EXPECT_EQ(shown(other), expected);
            // Line ends are evened out for showing, not in what is stored: the model still returns
            // the text with the line ends it was given.
            EXPECT_EQ(other->property("model").value<MessageTextModel *>()->text(), text);
        }
    }
    // The code block's Copy gives the lines it shows.
    auto *model = other->property("model").value<MessageTextModel *>();
    // Set on the model itself, not through the view's property. "Run:" is row 0 and the code row
    // 1, and the copied lines are joined by line feeds although they arrived with CR LF.
    model->setText(QStringLiteral("Run:\r\n```sh\r\nmake\r\nmake test\r\n```\r\n"));
    model->copyCode(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("make\nmake test"));
}
