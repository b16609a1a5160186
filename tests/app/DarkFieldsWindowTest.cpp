// Text fields and choice boxes in the real window under both appearances: a
// field shows the theme's fill and text colour and follows a change of
// appearance while its sheet is open, so none is left as a light box with
// dark text in the dark. A choice box's open list follows it too, and a row
// chosen from it still reaches the view-model.

#include "WindowTestSupport.h"

#include "support/ColourContrast.h"

#include "model/AppNotifications.h"
#include "support/TestSupport.h"
#include "ui/design/VudavColor.h"

#include <QtCore/QMetaObject>
#include <QtGui/QColor>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <QtGui/QFontMetricsF>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace corvel;
using namespace corvel::test;

namespace {

// One place in the window whose text fields are checked. With an empty `sheet` the fields sit on
// the screen itself and neither function is called; with a sheet named, both must be set, because
// the tests call them without looking.
struct FieldScreen
{
    const char *name;
    // The shell's destination.
    const char *screen;
    // Object names. The list must not be empty: openFields takes the first one as the sign that
    // the screen is ready.
    std::vector<const char *> fields;
    // The sheet holding the fields, if they are on one; its nearest view with
    // a `content` property holds the view-model that opens and closes it.
    const char *sheet = "";
    // Both get the view-model that openFields found above the sheet. They only start the change;
    // the caller waits for the sheet to finish opening or closing.
    std::function<void(QObject *content)> open = {};
    std::function<void(QObject *content)> close = {};
};

void PrintTo(const FieldScreen &screen, std::ostream *out)
{
    *out << screen.name;
}

// Holds what the tests share: switching the appearance, reading the theme's colours, and working a
// choice box. The helpers that return void use ASSERT, which leaves only the helper itself, so
// callers wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class DarkWindow : public CorvelWindowFixture
{
protected:
    DarkWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-dark-fields-"))) {}

    // Reads a token the way QML sees it, through a small object made in the window's own engine
    // and dropped on return. Each call reads afresh, so the answer belongs to the current
    // appearance. If the object can't be made the result is an invalid colour.
    QColor themeColour(const char *token)
    {
        QQmlComponent holder(&engine);
        holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> made(holder.create());
        QObject *theme = made ? made->property("theme").value<QObject *>() : nullptr;
        return theme ? theme->property(token).value<QColor>() : QColor();
    }

    // Goes through the stored preference, so the whole path from setting to painted window is
    // used, and returns only once every stage has caught up.
    void setDark(bool dark)
    {
        preferences.setString(QStringLiteral("corvel.appearance"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark() == dark; }));
        // The appearance object may turn before the QML theme does. Waiting until the theme's text
        // colour equals the C++ table's value for that scheme keeps later reads from seeing the
        // previous colours.
        ASSERT_TRUE(spinEventsUntil([&] { return themeColour("text") == VudavColor::named(QStringLiteral("text"), dark ? ColorScheme::dark : ColorScheme::light); }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // The rows its open list shows, top to bottom.
    QList<QQuickItem *> choiceRows()
    {
        // Items are gathered from the whole window, so this gives the rows of whichever list is
        // open; only one should be open at a time.
        QList<QQuickItem *> rows;
        for (QQuickItem *item : allItems())
            if (item->objectName() == u"vudavComboBoxRow" && item->isVisible())
                rows << item;
        // The order in which items are found need not be the order on screen. Sorting by height
        // lets callers use a row's position as its index.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return rows;
    }

    // Waits for the popup to be fully open and for its rows to exist. The floor of two rows means
    // that a box with a single choice would time out here.
    void openChoices(QQuickItem *box)
    {
        auto *popup = box->property("popup").value<QObject *>();
        ASSERT_TRUE(popup);
        click(box);
        ASSERT_TRUE(spinEventsUntil([&] { return popup->property("opened").toBool() && choiceRows().size() >= 2; }));
    }

    // Waits on `visible`, not `opened`: a popup stops being `opened` as soon as it starts to
    // leave, but stays visible until its exit transition ends. A click sent before then could land
    // on the old list.
    void awaitChoicesClosed(QQuickItem *box)
    {
        auto *popup = box->property("popup").value<QObject *>();
        ASSERT_TRUE(spinEventsUntil([&] { return !popup->property("visible").toBool(); }));
    }

    // The box and its open list in the theme's colours in both appearances,
    // then a row chosen by key and one by click, each of which `reached`
    // finds in the view-model.
    void checkChoiceBox(const QString &name, const QString &shot, const std::function<bool(QQuickItem *box, int index)> &reached)
    {
        // The pointer is set inside the wait, so the box may appear some time after the screen is
        // chosen.
        QQuickItem *box = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (box = visibleNamed(name)) != nullptr; })) << name.toStdString();
        auto *background = box->property("background").value<QObject *>();
        auto *label = box->property("contentItem").value<QObject *>();
        ASSERT_TRUE(background && label);
        // The same box is kept through both passes, so the second one checks that it follows a
        // change, not just that it starts out right.
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(dark ? "dark" : "light");
            ASSERT_NO_FATAL_FAILURE(setDark(dark));
            const QColor fill = background->property("color").value<QColor>();
            const QColor text = label->property("color").value<QColor>();
            // Compared with alpha included, so a see-through fill of the right hue does not pass.
            EXPECT_EQ(fill.name(QColor::HexArgb).toStdString(), themeColour("ground2").name(QColor::HexArgb).toStdString());
            EXPECT_EQ(text.name(QColor::HexArgb).toStdString(), themeColour("text").name(QColor::HexArgb).toStdString());
            // In the light the fill must be the brighter of the two, in the dark the text. This
            // would catch a theme whose colours match their tokens but did not swap.
            EXPECT_EQ(relativeLuminance(fill) > relativeLuminance(text), !dark) << fill.name().toStdString();
            EXPECT_GE(contrastRatio(text, fill), 7.0) << text.name().toStdString() << " on " << fill.name().toStdString();

            ASSERT_NO_FATAL_FAILURE(openChoices(box));
            const QList<QQuickItem *> rows = choiceRows();
            int highlighted = 0;
            for (QQuickItem *row : rows) {
                SCOPED_TRACE(row->property("text").toString().toStdString());
                const QColor rowFill = row->property("background").value<QObject *>()->property("color").value<QColor>();
                QObject *rowLabel = row->findChild<QObject *>(QStringLiteral("vudavComboBoxRowText"));
                const QColor rowText = rowLabel->property("color").value<QColor>();
                // The list is as wide as its longest row, whatever the box's width.
                EXPECT_FALSE(rowLabel->property("truncated").toBool());
                if (row->property("highlighted").toBool()) {
                    ++highlighted;
                    EXPECT_EQ(rowFill.name().toStdString(), themeColour("accentFill").name().toStdString());
                    EXPECT_EQ(rowText.name().toStdString(), themeColour("foregroundOnAccent").name().toStdString());
                    EXPECT_GE(contrastRatio(rowText, rowFill), 4.5);
                } else {
                    // A row that isn't highlighted paints no fill of its own, so its text stands
                    // on the list's background and takes the plain text colour.
                    EXPECT_EQ(rowFill.alpha(), 0);
                    EXPECT_EQ(rowText.name().toStdString(), themeColour("text").name().toStdString());
                }
            }
            // Exactly one row is highlighted on opening. None would leave the accent colours above
            // unchecked.
            EXPECT_EQ(highlighted, 1);
            shootAsItStands(shot + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            // Escape leaves the choice as it was, so both passes and the steps after them start
            // from the same row. The picture is taken first, while the list is still open.
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_NO_FATAL_FAILURE(awaitChoicesClosed(box));
        }
        ASSERT_NO_FATAL_FAILURE(setDark(false));

        // By key: the next row (or the one above the last), then Return.
        const int start = box->property("currentIndex").toInt();
        const int count = box->property("count").toInt();
        ASSERT_GE(count, 2);
        // With three rows, starting on 0 gives 1 and the Down key; starting on 2 gives 1 and the
        // Up key, since 3 is past the end. With two or more rows the target always differs from
        // the start.
        const int next = start + 1 < count ? start + 1 : start - 1;
        ASSERT_NO_FATAL_FAILURE(openChoices(box));
        // One key press is enough because the list opens with the current row highlighted and the
        // target is its neighbour.
        QTest::keyClick(window, next > start ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(awaitChoicesClosed(box));
        // Polled, because the view-model may hear of the choice after the list has closed.
        EXPECT_TRUE(spinEventsUntil([&] { return reached(box, next); })) << "by key, row " << next;
        EXPECT_EQ(box->property("currentIndex").toInt(), next);

        // By click: back to the row it started on.
        ASSERT_NO_FATAL_FAILURE(openChoices(box));
        // The rows are fetched again, since those seen at an earlier opening may be gone. The size
        // check below guards the index into them.
        const QList<QQuickItem *> rows = choiceRows();
        ASSERT_GT(rows.size(), start);
        click(rows[start]);
        ASSERT_NO_FATAL_FAILURE(awaitChoicesClosed(box));
        EXPECT_TRUE(spinEventsUntil([&] { return reached(box, start); })) << "by click, row " << start;
        EXPECT_EQ(box->property("currentIndex").toInt(), start);
    }
};

// Adds the table row to the window fixture. It takes WithParamInterface, not TestWithParam,
// because DarkWindow already is a test fixture and a second testing::Test base would clash.
class DarkFieldsWindow : public DarkWindow, public testing::WithParamInterface<FieldScreen>
{
protected:
    // Goes to the screen and opens its sheet, if the fields are on one, until
    // the first field shows; `content` is the view-model that opened it.
    void openFields(const FieldScreen &screen, QObject *&sheet, QObject *&content)
    {
        // Both pointers must come in null. The climb below runs only while `content` is null, and
        // on a screen without a sheet neither is touched, which is how the callers know there is
        // nothing to close.
        shell.setSelectionRaw(QString::fromLatin1(screen.screen));
        if (*screen.sheet) {
            // The sheet object is found while it is still closed, since its view-model is needed
            // to open it.
            ASSERT_TRUE(spinEventsUntil([&] { return (sheet = window->findChild<QObject *>(QString::fromLatin1(screen.sheet))) != nullptr; }))
                    << screen.sheet;
            // Climbs by QObject parent, as a popup is not itself an item and so has no parentItem
            // to follow.
            for (QObject *o = sheet; o && !content; o = o->parent())
                content = o->property("content").value<QObject *>();
            ASSERT_TRUE(content);
            ASSERT_NO_FATAL_FAILURE(screen.open(content));
            ASSERT_TRUE(spinEventsUntil([&] { return sheet->property("opened").toBool(); }));
        }
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(screen.fields.front())) != nullptr; }));
    }
};

using DarkChoicesWindow = DarkWindow;

// The view-model behind a control: its nearest ancestor's `content` (or
// the object that ancestor holds under another name).
QObject *contentAbove(QQuickItem *item, const char *property = "content")
{
    // Starts at the item itself and goes up the visual parents. An ancestor without the property,
    // or with a null one, is passed over; null comes back only when the top is reached.
    for (QQuickItem *i = item; i; i = i->parentItem())
        if (auto *content = i->property(property).value<QObject *>())
            return content;
    return nullptr;
}

} // namespace

// The divider between the skills list and its detail is the theme's
// hairline in both appearances, not a light bar in the dark.
TEST_F(DarkWindow, TheSkillsColumnsDividerIsTheThemesHairline)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        QQuickItem *line = nullptr;
        // Looked up again in each pass, so the check also holds if the line is made anew when the
        // appearance changes.
        ASSERT_TRUE(spinEventsUntil([&] { return (line = visibleNamed(QStringLiteral("skillsColumnDividerLine"))) != nullptr; }));
        EXPECT_EQ(line->property("color").value<QColor>().name(QColor::HexArgb).toStdString(),
                  themeColour("hairline").name(QColor::HexArgb).toStdString());
    }
}

// A file attached in the composer reads on its chip in both appearances: the
// chip is a faint tint of the composer, not a pale pill under light text.
TEST_F(DarkWindow, AnAttachedFilesNameReadsOnItsChipInBothAppearances)
{
    openProjectFolder(QStringLiteral("chips"));
    const QString file = base + QStringLiteral("/work/chips/notes.txt");
    writeFile(file, "remember the milk\n");
    model->addComposerAttachments({ QUrl::fromLocalFile(file) });
    QQuickItem *name = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (name = visibleNamed(QStringLiteral("attachmentChipName"))) != nullptr; }));
    // Climbs from the name to the chip around it, so that the fill measured belongs to the same
    // attachment as the text.
    QQuickItem *chip = name;
    while (chip && chip->objectName() != QStringLiteral("attachmentChip"))
        chip = chip->parentItem();
    ASSERT_NE(chip, nullptr);
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        QTest::qWait(50);
        const QImage image = window->grabWindow();
        // The grabbed image is in device pixels, the scene in logical ones. For a window 800 wide
        // grabbed at 1600 the scale is 2, so a point at (100, 40.5) is read from pixel (200, 81).
        const double scale = image.width() / double(window->width());
        // Just inside the chip's top edge, halfway along, where only its fill is drawn.
        const QPointF at = chip->mapToScene(QPointF(chip->width() / 2, 1.5));
        // Read from the picture, not from the chip's colour property: a tint only shows its real
        // colour once it is blended with what lies beneath.
        const QColor fill = image.pixelColor(int(at.x() * scale), int(at.y() * scale));
        const QColor text = name->property("color").value<QColor>();
        EXPECT_GE(contrastRatio(text, fill), 4.5) << "text " << text.name().toStdString() << " on " << fill.name().toStdString();
    }
}

TEST_F(DarkChoicesWindow, TheRoutineSheetsProjectBoxIsThemedAndChoosesByKeyAndClick)
{
    // Two projects give the box rows to move between, which checkChoiceBox requires.
    openProjectFolder(QStringLiteral("alpha"));
    openProjectFolder(QStringLiteral("beta"));
    shell.setSelectionRaw(QStringLiteral("routines"));
    QObject *sheet = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (sheet = window->findChild<QObject *>(QStringLiteral("routineAddSheet"))) != nullptr; }));
    QObject *content = nullptr;
    for (QObject *o = sheet; o && !content; o = o->parent())
        content = o->property("content").value<QObject *>();
    ASSERT_TRUE(content);
    ASSERT_TRUE(QMetaObject::invokeMethod(content, "beginAdd"));
    ASSERT_TRUE(spinEventsUntil([&] { return sheet->property("opened").toBool(); }));
    checkChoiceBox(QStringLiteral("routineProject"), QStringLiteral("choices-routine-add"), [&](QQuickItem *box, int index) {
        QVariant value;
        // The draft keeps a project's id, not its row, so the row is turned into its value first.
        // An empty value never counts as reached; otherwise a failed call would match an empty
        // draft.
        QMetaObject::invokeMethod(box, "valueAt", Q_RETURN_ARG(QVariant, value), Q_ARG(int, index));
        return !value.toString().isEmpty() && content->property("draftProjectID").toString() == value.toString();
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(content, "cancelAdd"));
}

TEST_F(DarkChoicesWindow, TheVoicePagesTranscriptionBoxIsThemedAndChoosesByKeyAndClick)
{
    shell.setSelectionRaw(QStringLiteral("settings"));
    // The settings view must be up before the category is posted, so that it is there to act on
    // the notification.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("settingsView")) != nullptr; }));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("transcriptionServicePicker")) != nullptr; }));
    checkChoiceBox(QStringLiteral("transcriptionServicePicker"), QStringLiteral("choices-voice"), [&](QQuickItem *box, int index) {
        // Looked up on each poll. Here the view-model keeps the row number itself, so it is
        // compared directly.
        QObject *content = contentAbove(box);
        return content && content->property("providerIndex").toInt() == index;
    });
}

// The memory import's two destinations are the design system's radio
// buttons: their labels take the theme's text colour in either appearance,
// and a click moves the one choice and reaches the view-model.
TEST_F(DarkChoicesWindow, TheMemoryImportsDestinationsReadInBothAppearancesAndChooseByClick)
{
    openProjectFolder(QStringLiteral("alpha"));
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("settingsView")) != nullptr; }));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memory"));
    QQuickItem *personal = nullptr;
    QQuickItem *project = nullptr;
    // Both buttons must be found in the same pass. The pointers are overwritten on each try, so
    // neither is left over from an earlier one.
    ASSERT_TRUE(spinEventsUntil([&] {
        personal = visibleNamed(QStringLiteral("importIntoPersonal"));
        project = visibleNamed(QStringLiteral("importIntoProject"));
        return personal && project;
    }));
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        for (QQuickItem *choice : { personal, project }) {
            auto *label = choice->property("contentItem").value<QObject *>();
            ASSERT_TRUE(label);
            EXPECT_EQ(label->property("color").value<QColor>().name().toStdString(), themeColour("text").name().toStdString());
        }
    }
    EXPECT_TRUE(personal->property("checked").toBool());
    EXPECT_FALSE(project->property("checked").toBool());
    QObject *memory = contentAbove(project, "viewModel");
    ASSERT_TRUE(memory);
    // The flag must start false, or the wait after the click would pass without the click having
    // done anything.
    EXPECT_FALSE(memory->property("importToProject").toBool());
    clickNamed(QStringLiteral("importIntoProject"));
    EXPECT_TRUE(spinEventsUntil([&] { return memory->property("importToProject").toBool(); }));
    EXPECT_TRUE(project->property("checked").toBool());
    EXPECT_FALSE(personal->property("checked").toBool());
    // Clicking back shows that the choice moves both ways and that exactly one button stays
    // checked.
    clickNamed(QStringLiteral("importIntoPersonal"));
    EXPECT_TRUE(spinEventsUntil([&] { return !memory->property("importToProject").toBool(); }));
    EXPECT_FALSE(project->property("checked").toBool());
}

TEST_P(DarkFieldsWindow, EachFieldShowsTheThemesFillAndTextInBothAppearances)
{
    const FieldScreen &screen = GetParam();
    QObject *sheet = nullptr;
    QObject *content = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFields(screen, sheet, content));

    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_NO_FATAL_FAILURE(setDark(dark));
        for (const char *name : screen.fields) {
            SCOPED_TRACE(name);
            QQuickItem *field = visibleNamed(QString::fromLatin1(name));
            ASSERT_TRUE(field);
            auto *background = field->property("background").value<QObject *>();
            ASSERT_TRUE(background);
            const QColor fill = background->property("color").value<QColor>();
            const QColor text = field->property("color").value<QColor>();
            EXPECT_EQ(text.name(QColor::HexArgb).toStdString(), themeColour("text").name(QColor::HexArgb).toStdString());
            // Matching the token is not enough, as the token itself could be wrong. These bounds
            // are absolute on a scale from 0 to 1: a fill of #1e1e1e is about 0.12 and passes as
            // dark, and white is 1.0 and passes as light.
            if (dark) {
                EXPECT_LT(fill.lightnessF(), 0.25) << fill.name().toStdString();
                EXPECT_GT(text.lightnessF(), 0.75) << text.name().toStdString();
            } else {
                EXPECT_GT(fill.lightnessF(), 0.85) << fill.name().toStdString();
                EXPECT_LT(text.lightnessF(), 0.25) << text.name().toStdString();
            }
            EXPECT_GE(contrastRatio(text, fill), 7.0) << text.name().toStdString() << " on " << fill.name().toStdString();
            // The hint is meant to be fainter than typed text, so its floor is lower, but it must
            // still be readable.
            const QColor hint = field->property("placeholderTextColor").value<QColor>();
            EXPECT_GE(contrastRatio(hint, fill), 4.5) << hint.name().toStdString() << " on " << fill.name().toStdString();
        }
    }
    // The picture is taken in the light, after the field has been through the dark and back.
    ASSERT_NO_FATAL_FAILURE(setDark(false));
    shoot(QString::fromLatin1(screen.name));
    if (sheet) {
        ASSERT_NO_FATAL_FAILURE(screen.close(content));
        // Waits until the sheet is gone, so the test doesn't end in the middle of its exit
        // transition.
        ASSERT_TRUE(spinEventsUntil([&] { return !sheet->property("visible").toBool(); }));
    }
    // The fixture fails the test on any binding loop the window reported.
}

// A multi-line field that has grown to its most keeps the line being typed
// in sight: the lines beyond scroll inside it, not out of it.
TEST_P(DarkFieldsWindow, AMultiLineFieldKeepsTheLineTypedInSight)
{
    const FieldScreen &screen = GetParam();
    QObject *sheet = nullptr;
    QObject *content = nullptr;
    ASSERT_NO_FATAL_FAILURE(openFields(screen, sheet, content));
    int multiLine = 0;
    for (const char *name : screen.fields) {
        QQuickItem *field = visibleNamed(QString::fromLatin1(name));
        ASSERT_TRUE(field) << name;
        // Multi-line fields derive from QQuickTextEdit and single-line ones from QQuickTextInput,
        // so this passes over the latter.
        if (!field->inherits("QQuickTextEdit"))
            continue;
        SCOPED_TRACE(name);
        ++multiLine;
        field->forceActiveFocus(Qt::TabFocusReason);
        QString typed;
        // Each line ends in a newline, so after 14 the cursor stands on an empty fifteenth line,
        // well past the ten line heights allowed below.
        for (int line = 1; line <= 14; ++line) {
            typed += QStringLiteral("line %1\n").arg(line);
            typeText(QStringLiteral("line %1\n").arg(line));
        }
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        EXPECT_EQ(field->property("text").toString(), typed);
        // Where the field is seen: its own box, within every clipping view it is in.
        QRectF seen = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        // Each clipping ancestor cuts the rectangle down. A field 300 high inside a clipping view
        // 120 high is seen for at most 120, however tall its own box is.
        for (QQuickItem *p = field->parentItem(); p; p = p->parentItem())
            if (p->clip())
                seen &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
        const QRectF cursor = field->mapRectToScene(field->property("cursorRectangle").toRectF());
        // Only the cursor's centre is tested, so an edge cut off by a pixel is no failure.
        EXPECT_TRUE(seen.contains(cursor.center())) << "cursor at " << cursor.y() << ", field seen from " << seen.top() << " to "
                                                    << seen.bottom();
        // Without this a field that simply grew to show all fifteen lines would pass the cursor
        // check.
        EXPECT_LT(seen.height(), 10 * QFontMetricsF(field->property("font").value<QFont>()).lineSpacing())
                << "the field grew with every line";
    }
    // A screen with only single-line fields is reported as skipped, not as a pass that checked
    // nothing.
    if (multiLine == 0)
        GTEST_SKIP() << "no multi-line field on " << screen.name;
}

INSTANTIATE_TEST_SUITE_P(
        Screens, DarkFieldsWindow,
        testing::Values(
                FieldScreen{ "fields-routine-add", "routines", { "routineName", "routineSchedule", "routinePrompt" }, "routineAddSheet",
                             [](QObject *content) { ASSERT_TRUE(QMetaObject::invokeMethod(content, "beginAdd")); },
                             [](QObject *content) { ASSERT_TRUE(QMetaObject::invokeMethod(content, "cancelAdd")); } },
                FieldScreen{ "fields-settings-search", "settings", { "settingsSearchField" } },
                FieldScreen{ "fields-skill-create", "skills", { "skillsDraftName", "skillsDraftDescription" }, "skillsCreateSheet",
                             [](QObject *content) { ASSERT_TRUE(content->setProperty("creating", true)); },
                             [](QObject *content) { ASSERT_TRUE(content->setProperty("creating", false)); } },
                FieldScreen{ "fields-connector-custom", "mcp", { "mcpCustomName", "mcpCustomHeaders" }, "mcpCustomSheet",
                             [](QObject *content) { ASSERT_TRUE(QMetaObject::invokeMethod(content, "addCustomConnector")); },
                             [](QObject *content) {
                                 // Cancelling belongs to the custom sheet's own object, not to the
                                 // view-model that opened it.
                                 auto *custom = content->property("customSheet").value<QObject *>();
                                 ASSERT_TRUE(custom);
                                 ASSERT_TRUE(QMetaObject::invokeMethod(custom, "cancel"));
                             } }),
        [](const testing::TestParamInfo<FieldScreen> &info) {
            // GoogleTest allows only letters, digits and underscores in these names, so
            // "fields-routine-add" becomes "fieldsroutineadd". Names must still differ once their
            // dashes are gone.
            std::string name = info.param.name;
            std::erase(name, '-');
            return name;
        });
