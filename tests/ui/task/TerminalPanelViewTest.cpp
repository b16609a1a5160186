#include "model/shells/ProjectTerminalSession.h"
#include "model/ModelTestSupport.h"
#include "support/QuickWindowSteps.h"
#include "support/TestSupport.h"
#include "ui/design/VudavReadOnlyTextKeys.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QQuickItem *terminalViewItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = terminalViewItem(child, name))
            return found;
    return nullptr;
}

QStringList terminalViewTexts(QQuickItem *root)
{
    QStringList texts;
    QQuickItem *list = terminalViewItem(root, QStringLiteral("terminalLines"));
    if (!list)
        return texts;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("QQuickTextEdit")))
            texts.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(list);
    return texts;
}

// The rows of the panel's `list` drawn wholly inside its visible area.
QList<QQuickItem *> terminalRowsInView(QQuickItem *list)
{
    QList<QQuickItem *> inView;
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        const qreal top = row->mapToItem(list, QPointF(0, 0)).y();
        if (row->isVisible() && top >= 0 && top + row->height() <= list->height() + 1)
            inView.append(row);
    }
    return inView;
}

QStringList terminalLinesInView(QQuickItem *list)
{
    QStringList shown;
    for (QQuickItem *row : terminalRowsInView(list))
        shown.append(row->property("text").toString());
    return shown;
}

// The panel over the engine's `shellSession`, on `window`; `view` owns it.
testing::AssertionResult showTerminalPanel(QQmlEngine &engine, QQuickWindow &window, std::unique_ptr<QObject> &view,
                                           QQuickItem *&root)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Corvel.Ui\nTerminalPanelView { session: shellSession; width: 640; height: 260 }",
                      QUrl());
    view.reset(component.create());
    root = qobject_cast<QQuickItem *>(view.get());
    if (!root)
        return testing::AssertionFailure() << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(640, 260);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return testing::AssertionFailure() << "the window was not shown";
    return testing::AssertionSuccess();
}

bool terminalViewSpinUntil(const std::function<bool()> &done, int ms = 10000)
{
    return corvel::test::spinEventsUntil(done, ms);
}

// The panel alone on a window, over a shell session in a fresh folder.
struct ShownTerminalPanel
{
    test::TempDir folder;
    const test::NoUserZshFiles zsh;
    std::shared_ptr<ProjectTerminalSession> session =
            std::make_shared<ProjectTerminalSession>(ProjectID(Uuid::create()), folder.path());
    QQmlEngine engine;
    std::unique_ptr<QObject> view;
    QQuickItem *root = nullptr;
    QQuickWindow window;

    testing::AssertionResult show()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("shellSession"), session.get());
        return showTerminalPanel(engine, window, view, root);
    }
};

} // namespace

TEST(TerminalPanelView, TypedCommandsRunAndTheirOutputShows)
{
    ShownTerminalPanel shown;
    ASSERT_TRUE(shown.show());
    const auto &session = shown.session;
    QQuickItem *root = shown.root;
    QQuickWindow &window = shown.window;

    // Shown, so the shell starts.
    ASSERT_TRUE(terminalViewSpinUntil([&] { return session->isRunning(); }));
    QQuickItem *stop = terminalViewItem(root, QStringLiteral("terminalStopButton"));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isEnabled());
    QQuickItem *field = terminalViewItem(root, QStringLiteral("terminalCommandField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Run a command in ") + shown.folder.path());

    // Capped below what it would like (the task screen's strip holds it to
    // 220), the panel keeps its command field inside: the lines give way.
    const qreal wanted = root->implicitHeight();
    for (const qreal height : { wanted, qreal(220), qreal(180) }) {
        root->setHeight(height);
        const auto fieldBottom = [&] { return field->mapToItem(root, QPointF(0, field->height())).y(); };
        // The layout settles at its next polish.
        terminalViewSpinUntil([&] { return fieldBottom() <= height; }, 3000);
        EXPECT_LE(fieldBottom(), height) << "panel " << height << " high, wanting " << wanted;
    }
    root->setHeight(260);

    // A blank field sends nothing and keeps its text.
    field->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral(" "));
    field->setProperty("text", QString());
    for (const char c : std::string("echo hello-panel"))
        QTest::keyClick(&window, c);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_TRUE(terminalViewSpinUntil([&] { return terminalViewTexts(root).contains(QStringLiteral("hello-panel")); }))
            << terminalViewTexts(root).join(u'|').toStdString();
    EXPECT_TRUE(terminalViewTexts(root).contains(QStringLiteral("$ echo hello-panel")));

    // Clear empties the list; the shell keeps running.
    QMetaObject::invokeMethod(terminalViewItem(root, QStringLiteral("terminalClearButton")), "clicked");
    EXPECT_TRUE(terminalViewSpinUntil([&] { return terminalViewTexts(root).isEmpty(); }));
    EXPECT_TRUE(session->isRunning());

    if (const QByteArray shots = qgetenv("CORVEL_APP_TEST_SHOTS"); !shots.isEmpty()) {
        session->send(QStringLiteral("ls /nonexistent-folder; frobnicate"));
        terminalViewSpinUntil([&] { return terminalViewTexts(root).size() >= 4; });
        QQmlComponent themeHolder(&shown.engine);
        themeHolder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> holder(themeHolder.create());
        QObject *theme = holder ? holder->property("theme").value<QObject *>() : nullptr;
        for (const bool dark : { false, true }) {
            if (theme) {
                theme->setProperty("dark", dark);
                window.setColor(theme->property("ground").value<QColor>());
            }
            QTest::qWait(100);
            window.grabWindow().save(QString::fromLocal8Bit(shots) + QStringLiteral("/terminal-panel-%1.png").arg(dark ? "dark" : "light"));
        }
    }

    // Close asks the host; the view itself stops nothing.
    bool closeAsked = false;
    QObject::connect(root, SIGNAL(close()), &window, SLOT(hide()));
    QObject::connect(&window, &QWindow::visibleChanged, [&](bool visible) { closeAsked = !visible; });
    QMetaObject::invokeMethod(terminalViewItem(root, QStringLiteral("terminalCloseButton")), "clicked");
    EXPECT_TRUE(closeAsked);
    EXPECT_TRUE(session->isRunning());
    QCoro::waitFor(session->terminateAndWait(5));
}

// A long line of output (a minified file, a long log line) is drawn in
// pieces, only those in view, and copied as the line it is.
TEST(TerminalPanelView, ALongLineOfOutputIsDrawnInPiecesAndCopiedWhole)
{
    ShownTerminalPanel shown;
    ASSERT_TRUE(shown.show());
    VudavReadOnlyTextKeys::install(&shown.window);
    ASSERT_TRUE(terminalViewSpinUntil([&] { return shown.session->isRunning(); }));
    shown.session->send(QStringLiteral("printf '%030000d\\n' 7"));
    const QString line = QString(29999, u'0') + u'7';
    QQuickItem *edit = nullptr;
    ASSERT_TRUE(terminalViewSpinUntil([&] {
        QList<QQuickItem *> items;
        test::collectWindowItems(shown.window.contentItem(), items);
        for (QQuickItem *item : items)
            if (const QTextDocument *document = test::textDocumentOf(item);
                document && item->isVisible() && document->characterCount() > line.size())
                edit = item;
        return edit != nullptr;
    })) << terminalViewTexts(shown.root).join(u'|').right(300).toStdString();
    EXPECT_TRUE(test::drawnInPieces(edit, 15));

    edit->forceActiveFocus(Qt::MouseFocusReason);
    QMetaObject::invokeMethod(edit, "selectAll");
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&shown.window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line);
    QCoro::waitFor(shown.session->terminateAndWait(5));
}

// Past the session's cap of lines the count stays the same, as the oldest
// lines make room for each new one. The list still follows the output to its
// last line, and once the output has stopped, nothing is drawn: the list had
// no current row to glide after, at its highlight's pace, as rows left the
// front, which drew frames for minutes after a long output.
TEST(TerminalPanelView, OutputPastTheCapIsFollowedToItsLastLineAndThenLeftStill)
{
    ShownTerminalPanel panel;
    ASSERT_TRUE(panel.show());
    ProjectTerminalSession &session = *panel.session;
    ASSERT_TRUE(terminalViewSpinUntil([&] { return session.isRunning(); }));
    QQuickItem *list = terminalViewItem(panel.root, QStringLiteral("terminalLines"));
    ASSERT_TRUE(list);
    const auto shownLines = [&] { return terminalLinesInView(list); };
    int frames = 0;
    QObject::connect(&panel.window, &QQuickWindow::frameSwapped, [&] { ++frames; });

    // One output a little past the cap, then one of many times the cap, which
    // the session takes in batches longer than the cap.
    for (const int count : { 2600, 60000 }) {
        const QString last = QString::number(count);
        session.send(QStringLiteral("seq 1 ") + last);
        ASSERT_TRUE(terminalViewSpinUntil([&] { return shownLines().contains(last); }, 20000))
                << count << " lines, shown: " << shownLines().join(u' ').toStdString();
        EXPECT_EQ(session.lines().size(), ProjectTerminalSession::lineCap);
        QTest::qWait(300);
        frames = 0;
        QTest::qWait(1000);
        EXPECT_LE(frames, 2) << "frames drawn in the second after " << count << " lines";
    }

    // Handed the session again, as the strip is when it opens on a shell that
    // has printed, the panel starts at the last line.
    panel.root->setProperty("session", QVariant::fromValue<QObject *>(nullptr));
    panel.root->setProperty("session", QVariant::fromValue<QObject *>(&session));
    EXPECT_TRUE(terminalViewSpinUntil([&] { return shownLines().contains(QStringLiteral("60000")); }))
            << "shown: " << shownLines().join(u' ').toStdString();
    QCoro::waitFor(session.terminateAndWait(5));
}

// Enter pressed while the secret values are being read again (just after a
// secret was saved, or after some idle minutes) runs the command once they
// are read, and the field empties then, as after any command sent.
TEST(TerminalPanelView, ACommandEnteredWhileSecretsAreReadAgainRunsAndLeavesTheField)
{
    ShownTerminalPanel shown;
    std::optional<QList<NamedSecret>> secrets = QList<NamedSecret>{};
    shown.session->redactionSecretsProvider = [&] { return secrets; };
    shown.session->redactionSnapshotLoader = [&]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        secrets = QList<NamedSecret>{};
        co_return true;
    };
    ASSERT_TRUE(shown.show());
    ASSERT_TRUE(terminalViewSpinUntil([&] { return shown.session->isRunning(); }));
    QQuickItem *field = terminalViewItem(shown.root, QStringLiteral("terminalCommandField"));
    ASSERT_TRUE(field);
    secrets = std::nullopt;
    field->forceActiveFocus();
    for (const char c : std::string("echo ran-after-reading"))
        QTest::keyClick(&shown.window, c);
    QTest::keyClick(&shown.window, Qt::Key_Return);
    EXPECT_TRUE(terminalViewSpinUntil([&] { return terminalViewTexts(shown.root).contains(QStringLiteral("ran-after-reading")); }))
            << terminalViewTexts(shown.root).join(u'|').toStdString();
    EXPECT_EQ(field->property("text").toString(), QString());
    QCoro::waitFor(shown.session->terminateAndWait(5));
}

// Output that does not stop (a `yes`, a log followed for good) sends its
// oldest lines out of the front by the million, and the list moved its rows
// further down for each one gone. The window draws in single precision:
// past some millions of pixels rows land on a coarse grid, on top of each
// other, so every other line looked blank and a command's output, once the
// flood was stopped, was hidden under another row. The rows stay near the
// top of the list's own coordinates however long the output runs.
TEST(TerminalPanelView, EndlessOutputKeepsItsRowsApartAndTheNextCommandShows)
{
    ShownTerminalPanel panel;
    ASSERT_TRUE(panel.show());
    ProjectTerminalSession &session = *panel.session;
    ASSERT_TRUE(terminalViewSpinUntil([&] { return session.isRunning(); }));
    QQuickItem *list = terminalViewItem(panel.root, QStringLiteral("terminalLines"));
    ASSERT_TRUE(list);
    QQuickItem *rows = list->property("contentItem").value<QQuickItem *>();
    // Where the window draws each row in view: the offsets of the list's
    // content and of the row, added up as the scene graph does, in floats.
    struct DrawnRow
    {
        float drawnAt;
        qreal exactlyAt;
        QString text;
        bool operator<(const DrawnRow &other) const { return exactlyAt < other.exactlyAt; }
    };
    const auto drawnRows = [&] {
        QList<DrawnRow> drawn;
        for (QQuickItem *row : terminalRowsInView(list))
            drawn.append({ float(rows->y()) + float(row->y()), rows->y() + row->y(), row->property("text").toString() });
        std::sort(drawn.begin(), drawn.end());
        return drawn;
    };

    session.send(QStringLiteral("yes endless-line"));
    // A person reads it for a while before stopping it.
    QElapsedTimer flooding;
    flooding.start();
    while (flooding.elapsed() < 4000)
        QTest::qWait(50);
    QCoro::waitFor(session.interrupt());
    session.send(QStringLiteral("echo after-the-flood"));
    const auto shows = [&] {
        for (const DrawnRow &row : drawnRows())
            if (row.text == QStringLiteral("after-the-flood"))
                return true;
        return false;
    };
    EXPECT_TRUE(terminalViewSpinUntil(shows, 20000));
    const auto drawn = drawnRows();
    ASSERT_GE(drawn.size(), 3);
    for (const DrawnRow &row : drawn)
        EXPECT_LT(std::abs(row.drawnAt - row.exactlyAt), 0.5)
                << row.text.toStdString() << " drawn at " << row.drawnAt << " instead of " << row.exactlyAt
                << " (list content at " << rows->y() << ")";
    QCoro::waitFor(session.terminateAndWait(5));
}

// The projects screen makes its panel afresh each time it is shown again,
// over the shell that went on running meanwhile: the new panel opens at the
// shell's last line, where the output left off, not at its oldest.
TEST(TerminalPanelView, APanelMadeAgainOverAShellThatPrintedOpensAtItsLastLine)
{
    ShownTerminalPanel first;
    ASSERT_TRUE(first.show());
    ProjectTerminalSession &session = *first.session;
    ASSERT_TRUE(terminalViewSpinUntil([&] { return session.isRunning(); }));
    session.send(QStringLiteral("seq 1 60"));
    ASSERT_TRUE(terminalViewSpinUntil([&] { return std::any_of(session.lines().cbegin(), session.lines().cend(), [](const TerminalLine &line) { return line.text == QStringLiteral("60"); }); }));

    QQuickWindow window;
    std::unique_ptr<QObject> again;
    QQuickItem *root = nullptr;
    ASSERT_TRUE(showTerminalPanel(first.engine, window, again, root));
    QQuickItem *list = terminalViewItem(root, QStringLiteral("terminalLines"));
    ASSERT_TRUE(list);
    const auto shownLines = [&] { return terminalLinesInView(list); };
    EXPECT_TRUE(terminalViewSpinUntil([&] { return shownLines().contains(QStringLiteral("60")); }, 5000))
            << "shown: " << shownLines().join(u' ').toStdString();
    again.reset();
    QCoro::waitFor(session.terminateAndWait(5));
}
