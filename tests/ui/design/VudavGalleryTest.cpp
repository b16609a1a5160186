/*
 * Loads QML scenes built from the Corvel.Ui module into a real window and checks how the controls
 * look, answer input and describe themselves to assistive technologies. Each test builds its own
 * QmlScene, finds items by objectName, drives them with clicks, keys or theme properties, and
 * reads the outcome back through Qt properties. Many tests share the kGallery source; those that
 * need a special geometry or text bring their own QML. Expected colours come from the C++ lookups
 * in VudavColor and CorvelTheme, by token name and colour scheme. Changing the appearance needs a
 * root with a `theme` property, and the warnings a scene gathers are checked at the end of many
 * tests.
 */
#include "ui/design/Announcer.h"
#include "ui/design/VudavColor.h"

#include "support/ColourContrast.h"
#include "support/QuickWindowSteps.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QtPlugin>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExpression>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

// Once for the whole ui test executable: every QML test here loads the module.
Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

using namespace corvel;
using corvel::test::contrastRatio;

namespace {

// One QML scene in its own engine and window; QML warnings are collected,
// not printed.
class QmlScene
{
public:
    // Loads, creates and shows the scene in one go, so a test can click and measure right after
    // construction. On failure it leaves root null and the reasons in warnings, which is why tests
    // assert root before anything else.
    explicit QmlScene(const QByteArray &qml)
    {
        // Has to come before setData, which resolves the scene's imports against the paths known
        // by then.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Connected before the component exists, so warnings raised while the root is being
        // created are collected too. The list keeps growing through the scene's life, so a check
        // at the end of a test covers every step before it.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        // Needed only until create() has returned; the created item lives on without its
        // component.
        QQmlComponent component(&engine);
        // The source comes from memory. The URL serves as the base for relative references and as
        // the name under which errors are reported.
        component.setData(qml, QUrl(QStringLiteral("file:///gallery/Scene.qml")));
        // Load errors are kept by the component rather than sent through the engine's warnings
        // signal, so they are copied by hand. They explain a null root when a test prints the
        // list.
        for (const QQmlError &e : component.errors())
            warnings << e.toString();
        // A root that is not a QQuickItem also ends up null here, because only an item can be
        // placed in the window.
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        // The window is then never shown; theme() and item() answer null, while evaluate(),
        // click() and setAppearance() expect a loaded scene.
        if (!root)
            return;
        // The implicit size counts, not a width or height set on the root, with 200 as the floor
        // on each side. The gallery asks for 760 and gets a window 760 wide; a plain Item with no
        // implicit size starts at 200 by 200.
        window.resize(int(std::max<qreal>(root->implicitWidth(), 200)), int(std::max<qreal>(root->implicitHeight(), 200)));
        // Makes the root visible in the window and reachable for its events. This sets the visual
        // parent only; the unique_ptr still owns the item.
        root->setParentItem(window.contentItem());
        window.show();
        QCoreApplication::processEvents();
        // Layouts settle after the first pass; show the whole scene.
        window.resize(int(std::max<qreal>(root->implicitWidth(), 200)), int(std::max<qreal>(root->childrenRect().height() + 32, 200)));
        // Lets the items take in the second size before the test reads positions or clicks.
        QCoreApplication::processEvents();
    }

    // Scenes reach the singleton through their root's `theme` property.
    QObject *theme() { return root ? root->property("theme").value<QObject *>() : nullptr; }
    // The engine's own instance, the one its QML sees, so a message announced from C++ shows up in
    // the scene's bindings.
    Announcer *announcer() { return engine.singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer")); }

    // A JavaScript expression evaluated in the root's context, as a view would.
    QVariant evaluate(const QString &expression)
    {
        // The root is the scope object as well, so an expression can use the root's properties by
        // bare name, as in theme.colorNamed('text').
        QQmlExpression e(qmlContext(root.get()), root.get(), expression);
        // A failing expression yields an invalid value and leaves a line in warnings, so it shows
        // up both in the comparison and in a later check of the list.
        const QVariant value = e.evaluate();
        if (e.hasError())
            warnings << e.error().toString();
        return value;
    }

    // Searches all descendants of the root, not the root itself, and gives null when the name is
    // unknown or the scene did not load. Rows of an open popup are not found this way.
    QQuickItem *item(const char *objectName)
    {
        return root ? root->findChild<QQuickItem *>(QLatin1String(objectName)) : nullptr;
    }

    // Clicks at a point given in the target's own coordinates, or at its centre when none is
    // given: an item 300 by 40 is clicked at (150, 20). A null point stands for the centre, so (0,
    // 0) means the centre too. The target must not be null.
    void click(QQuickItem *target, QPointF at = {})
    {
        const QPointF local = at.isNull() ? QPointF(target->width() / 2, target->height() / 2) : at;
        // Spaced beyond the double-click interval: each click is a click of its own.
        QTest::mouseClick(&window, Qt::LeftButton, {}, target->mapToScene(local).toPoint(), 450);
        // Handlers and the bindings they touch have run by the time click returns, so callers read
        // the new state directly.
        QCoreApplication::processEvents();
    }

    // Sets all four switches on each call, so an argument left out turns its setting off again:
    // setAppearance(false) also ends Reduce Motion. Passing true for transparency or motion means
    // reducing it.
    void setAppearance(bool dark, bool contrast = false, bool transparency = false, bool motion = false)
    {
        // Not checked for null: the scene's root must have loaded and must declare the `theme`
        // property.
        QObject *t = theme();
        t->setProperty("dark", dark);
        t->setProperty("increasedContrast", contrast);
        t->setProperty("reduceTransparency", transparency);
        t->setProperty("reduceMotion", motion);
        // Gives pending updates a turn, so that colours read next belong to the new appearance.
        QCoreApplication::processEvents();
    }

    // The order of the members matters at the end: they are destroyed in reverse, so the root item
    // goes before the window that shows it and before the engine its bindings run in.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QStringList warnings;
};

// Reads an attached property such as Accessible.name, which QObject::property cannot reach.
// QQmlProperty needs the object's QML context to resolve the name Accessible. What cannot be
// resolved comes back as an invalid value, which turns into an empty string and fails a name
// check.
QVariant accessibleValue(QObject *object, const char *attribute)
{
    return QQmlProperty(object, QStringLiteral("Accessible.") + QLatin1String(attribute), qmlContext(object)).read();
}

// A property that is missing or holds no colour gives an invalid QColor, which differs from every
// valid colour it is compared with.
QColor colourOf(QObject *object, const char *property)
{
    return object->property(property).value<QColor>();
}

// Every shared control, with the texts and states that show its parts.
const QByteArray kGallery = R"(
import QtQuick
import QtQuick.Layouts
import Corvel.Ui

Rectangle {
    property QtObject theme: VudavTheme
    color: VudavTheme.ground
    implicitWidth: 760
    implicitHeight: grid.implicitHeight + 32

    Row {
        id: grid
        x: 16; y: 16
        spacing: 16

        ColumnLayout {
            width: 356
            spacing: 10
            VudavSectionHeader { objectName: "header"; title: "Buttons"; caption: "3 kinds"; Layout.fillWidth: true }
            RowLayout {
                spacing: 8
                VudavButton { objectName: "primary"; kind: "primary"; text: "Approve" }
                VudavButton { objectName: "secondary"; kind: "secondary"; text: "Later" }
                VudavButton { objectName: "danger"; kind: "dangerGhost"; text: "Delete" }
                VudavButton { objectName: "disabled"; kind: "primary"; text: "Off"; enabled: false }
            }
            Flow {
                Layout.preferredWidth: 356
                spacing: 8
                VudavKeyHint { objectName: "keyHint"; keys: "Ctrl+Shift+K" }
                VudavIdentityDot { objectName: "dotPicked"; project: "abc"; colorIndex: 3 }
                VudavIdentityDot { objectName: "dotNamed"; project: "abc" }
                VudavIdentityDot { objectName: "dotEmpty"; project: "abc"; emoji: "" }
                VudavIdentityDot { objectName: "dotEmoji"; project: "abc"; emoji: "\u{1F680}" }
                Repeater {
                    model: ["home", "folder", "cpu", "clock", "sparkles", "plug", "people", "gear", "terminal", "search", "plus", "arrowUp"]
                    VudavIconView { required property string modelData; icon: modelData; size: 16; color: VudavTheme.accentText }
                }
            }
            Flow {
                Layout.preferredWidth: 356
                spacing: 8
                Repeater {
                    model: ["mic", "paperclip", "slash", "shield", "map", "flag", "diff", "layers", "check", "rewind", "branch", "pr"]
                    VudavIconView { required property string modelData; icon: modelData; size: 16; color: VudavTheme.secondaryText }
                }
            }
            Flow {
                Layout.preferredWidth: 356
                spacing: 6
                Repeater {
                    model: ["running", "waitingOnYou", "planning", "succeeded", "failed", "cancelled", "interrupted", "unknown", "passed", "notRun", "fresh", "stale"]
                    VudavStatusPill { required property string modelData; status: modelData }
                }
            }
            VudavStatusView { objectName: "statusView"; status: "running" }
            VudavStatusView { objectName: "statusLater"; status: "succeeded" }
            VudavToggle { objectName: "toggle"; title: "Create checkpoints"; Layout.fillWidth: true }
            VudavToggle { objectName: "toggleOn"; title: "Enabled and on"; checked: true; Layout.fillWidth: true }
            VudavToggle { objectName: "toggleDisabled"; title: "Disabled"; enabled: false; Layout.fillWidth: true }
            VudavSearchField { objectName: "search"; prompt: "Search tasks"; Layout.fillWidth: true }
            VudavSearchField { objectName: "searchHint"; prompt: "Filter"; showsCommandHint: true; Layout.fillWidth: true }
            VudavTextField { objectName: "textField"; placeholderText: "Routine name"; Accessible.name: "Routine name"; Layout.fillWidth: true }
            VudavTextArea { objectName: "textArea"; placeholderText: "Prompt to send"; Accessible.name: "Prompt to send"; Layout.fillWidth: true }
            VudavComboBox {
                objectName: "comboBox"
                property string chosen: "p2"
                Accessible.name: "Project"
                Layout.fillWidth: true
                model: [{ name: "Corvel", id: "p1" }, { name: "Muse", id: "p2" }, { name: "Notes", id: "p3" }]
                textRole: "name"
                valueRole: "id"
                currentIndex: 1
                onActivated: chosen = currentValue
            }
            VudavComboBox { objectName: "comboStrings"; Accessible.name: "Worktree"; model: ["Default", "Create"]; Layout.fillWidth: true }
        }

        ColumnLayout {
            width: 356
            spacing: 10
            VudavCard {
                objectName: "card"
                Accessible.name: "Example card"
                Layout.fillWidth: true
                Text { objectName: "cardContent"; text: "A card's content"; font: VudavTheme.bodyFont; color: VudavTheme.text }
            }
            VudavAttentionCard {
                objectName: "attention"
                Layout.fillWidth: true
                icon: "shield"
                tint: VudavTheme.warning
                title: "Approval needed for a command that has a rather long title"
                detail: "muse wants to run a command in the project folder. It will change files there and may take a while; the rest of this text is cut."
                VudavButton { kind: "primary"; text: "Review" }
            }
            VudavInspectorPanel {
                objectName: "panel"
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                VudavInspectorCard {
                    objectName: "checks"
                    icon: "check"
                    title: "Checks"
                    Column {
                        objectName: "checksContent"
                        property int clicks: 0
                        width: parent ? parent.width : 0
                        spacing: 4
                        VudavInspectorRow { key: "Tests"; value: "12 passed"; width: parent.width }
                        VudavInspectorRow { key: "Branch"; value: "corvel/fix-login"; width: parent.width }
                        VudavInspectorRow { key: "Verification"; width: parent.width; VudavStatusPill { status: "passed" } }
                    }
                }
                VudavInspectorCard {
                    objectName: "folded"
                    icon: "branch"
                    title: "Worktree"
                    collapsed: true
                    Text { text: "hidden" }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: 84
                RowLayout {
                    anchors.fill: parent
                    spacing: 8
                    Item {
                        Layout.fillWidth: true; Layout.fillHeight: true
                        VudavBackground { objectName: "level1"; anchors.fill: parent; material: "level1" }
                        Text { anchors.centerIn: parent; text: "level1"; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
                    }
                    Item {
                        Layout.fillWidth: true; Layout.fillHeight: true
                        VudavBackground { objectName: "level2"; anchors.fill: parent; material: "level2" }
                        Text { anchors.centerIn: parent; text: "level2"; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
                    }
                    Item {
                        Layout.fillWidth: true; Layout.fillHeight: true
                        VudavBackground { objectName: "flat"; anchors.fill: parent; material: "flat" }
                        Text { anchors.centerIn: parent; text: "flat"; font: VudavTheme.captionFont; color: VudavTheme.tertiaryText }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: 64
                CorvelCard { objectName: "corvelCard"; anchors.fill: parent; anchors.rightMargin: parent.width / 2 + 4 }
                Text { x: 12; y: 12; text: "Your message"; font: VudavTheme.bodyFont; color: VudavTheme.text }
                Item {
                    anchors.fill: parent
                    anchors.leftMargin: parent.width / 2 + 4
                    CorvelTerminal { objectName: "corvelTerminal"; anchors.fill: parent }
                    Text { x: 8; y: 8; text: "$ muse serve\nready"; font: VudavTheme.monoFont; color: VudavTheme.corvel.terminalText }
                }
            }
        }
    }
    VudavAnnouncementRegion { objectName: "announcements" }
}
)";

} // namespace

// Goes through the four combinations of scheme and contrast and compares what QML answers with the
// C++ tables, name by name. The names come from the tables themselves, so a new token is covered
// without a change here.
TEST(VudavThemeTest, EveryTokenOfTheSingletonEqualsItsTableInEveryAppearance)
{
    // The smallest scene that works with setAppearance: its one property hands the theme singleton
    // to C++.
    QmlScene scene("import QtQuick\nimport Corvel.Ui\nItem { property QtObject theme: VudavTheme }");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QObject *theme = scene.theme();
    ASSERT_TRUE(theme);
    for (const bool dark : { false, true }) {
        for (const bool contrast : { false, true }) {
            scene.setAppearance(dark, contrast);
            const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
            // Every name a view or a look may use, through the one lookup the controls use.
            for (const QString &name : VudavColor::colourNames())
                EXPECT_EQ(scene.evaluate(QStringLiteral("theme.colorNamed('%1')").arg(name)).value<QColor>(), VudavColor::named(name, scheme, contrast))
                    << name.toStdString() << (dark ? " dark" : " light") << (contrast ? " contrast" : "");
            // Reads the token as a property instead of through colorNamed. The expected value
            // carries no contrast flag, so it is the same in both contrast passes.
            EXPECT_EQ(colourOf(theme, "accentFill"), VudavColor::named(QStringLiteral("accentFill"), scheme));
            // The older token set hangs off the theme as an object of its own. Its colours are
            // looked up by scheme alone, with no contrast flag.
            QObject *older = theme->property("corvel").value<QObject *>();
            ASSERT_TRUE(older);
            for (const QString &name : CorvelTheme::colourNames())
                EXPECT_EQ(colourOf(older, name.toLatin1().constData()), CorvelTheme::named(name, scheme)) << name.toStdString();
            // colorNamed also answers for a name of the older set, with that set's colour.
            EXPECT_EQ(scene.evaluate(QStringLiteral("theme.colorNamed('cardStrokeStrong')")).value<QColor>(), CorvelTheme::named(QStringLiteral("cardStrokeStrong"), scheme));
        }
    }
    // The older set's accent is not the window's.
    EXPECT_NE(colourOf(theme, "accent"), colourOf(theme->property("corvel").value<QObject *>(), "accent"));

    EXPECT_EQ(scene.evaluate(QStringLiteral("theme.resolve('bannerDanger', 'dark')")).value<QColor>(), VudavColor::fromHex(0xB81A20));
    // The loops above end in the dark appearance, so getting the light value here shows that
    // resolve goes by its argument and not by the current appearance.
    EXPECT_EQ(scene.evaluate(QStringLiteral("theme.resolve('accent', 'light')")).value<QColor>(), VudavColor::fromHex(0x2459C2));
    // The same 3 that the gallery's dotPicked sets by hand, which lets
    // IdentityDotsAndAnnouncements expect one colour from a picked and a derived index.
    EXPECT_EQ(scene.evaluate(QStringLiteral("theme.identityIndex('abc')")).toInt(), 3);
    EXPECT_EQ(scene.evaluate(QStringLiteral("theme.identityIndex('')")).toInt(), 1);
    EXPECT_EQ(scene.evaluate(QStringLiteral("theme.identityIndex('a')")).toInt(), 2);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// Renders the gallery in four appearances, then walks its items to check that each control carries
// an object name and an accessible name, and ends with a few measurements of single controls.
TEST(VudavGalleryTest, EveryControlLoadsInLightAndDarkAndCarriesItsNames)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    // Names a directory for the screenshots, for example gallery-dark.png. Unset or empty, nothing
    // is written; the directory has to exist already, since saving an image does not create it.
    const QString shots = qEnvironmentVariable("CORVEL_GALLERY_SHOTS");
    // The two opaque rows turn on increased contrast and reduced transparency together; each
    // setting alone is covered by OpaqueSurfacesUnderEitherAccessibilitySetting.
    const struct
    {
        const char *name;
        bool dark, contrast, transparency;
    } appearances[] = { { "light", false, false, false }, { "dark", true, false, false }, { "light-opaque", false, true, true },
                        { "dark-opaque", true, true, true } };
    for (const auto &a : appearances) {
        scene.setAppearance(a.dark, a.contrast, a.transparency);
        // Runs the event loop for a moment so that updates still pending are in before the frame
        // is grabbed.
        QTest::qWait(50);
        // A null image means that no frame could be read back. The pixel tested below, (2, 2),
        // lies in the 16 px margin that the gallery leaves around its Row, so the controls in the
        // Row do not cover it.
        const QImage image = scene.window.grabWindow();
        ASSERT_FALSE(image.isNull()) << a.name;
        // The ground colour of the appearance fills the corner.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), VudavColor::named(QStringLiteral("ground"), a.dark ? ColorScheme::dark : ColorScheme::light).rgb()) << a.name;
        if (!shots.isEmpty())
            image.save(QDir(shots).filePath(QStringLiteral("gallery-%1.png").arg(QLatin1String(a.name))));
    }
    // Checked after all four passes, so a binding that fails in one appearance only is caught as
    // well.
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();

    // Every control names itself for tests and for assistive technologies.
    int controls = 0;
    for (QQuickItem *item : scene.root->findChildren<QQuickItem *>()) {
        // A type written in QML has a generated class name, its own name plus a suffix, as in
        // VudavButton_QMLTYPE_12. That is why the types are matched by their beginning.
        const QString type = QString::fromLatin1(item->metaObject()->className());
        const bool ours = type.startsWith(QLatin1String("Vudav")) || type.startsWith(QLatin1String("Corvel"));
        // The announcement region's name is whatever was last announced; a
        // help holder is hidden, and the card it makes on hover is not an item
        // of the view.
        if (!ours || type.startsWith(QLatin1String("VudavAnnouncementRegion")) || type.startsWith(QLatin1String("VudavToolTip")))
            continue;
        ++controls;
        // The gallery gives no objectName to its inspector rows, for one, so there the name has to
        // come from the component itself.
        EXPECT_FALSE(item->objectName().isEmpty()) << type.toStdString();
        EXPECT_FALSE(accessibleValue(item, "name").toString().isEmpty()) << type.toStdString() << " " << item->objectName().toStdString();
    }
    // A floor for the walk: if the prefixes stopped matching, the loop would check nothing and
    // still pass.
    EXPECT_GT(controls, 40);

    // The section header is read as one element holding both texts.
    EXPECT_EQ(accessibleValue(scene.item("header"), "name").toString(), QStringLiteral("Buttons, 3 kinds"));
    // A long attention detail stops after two lines; the title wraps on.
    QQuickItem *attention = scene.item("attention");
    // Names beginning with vudav belong to parts inside the controls. The tests reach into the
    // components through them, so a rename there has to be carried over here.
    QQuickItem *detail = attention->findChild<QQuickItem *>(QStringLiteral("vudavAttentionCardDetail"));
    // The gallery's detail text is written long enough to need more than two lines at the card's
    // width; shortening it would take the point out of this check and the next.
    EXPECT_EQ(detail->property("lineCount").toInt(), 2);
    EXPECT_TRUE(detail->property("truncated").toBool());
    EXPECT_GT(attention->findChild<QQuickItem *>(QStringLiteral("vudavAttentionCardTitle"))->property("lineCount").toInt(), 1);
    EXPECT_EQ(attention->findChild<QQuickItem *>(QStringLiteral("vudavAttentionCardTile"))->width(), 36);
    // A card is its content plus 16 on every side.
    QQuickItem *card = scene.item("card");
    QQuickItem *content = card->findChild<QQuickItem *>(QStringLiteral("cardContent"));
    EXPECT_EQ(card->implicitHeight(), content->implicitHeight() + 32);
}

// Increased contrast and reduced transparency each have to make the flat background opaque and
// outlined, alone and without the other's help.
TEST(VudavGalleryTest, OpaqueSurfacesUnderEitherAccessibilitySetting)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root);
    QQuickItem *flat = scene.item("flat");
    ASSERT_TRUE(flat);
    // Looked up at each use instead of being held, so no pointer outlives a part that a change of
    // appearance might replace.
    auto border = [&] { return flat->findChild<QQuickItem *>(QStringLiteral("vudavBackgroundBorder")); };
    auto fill = [&] { return flat->findChild<QQuickItem *>(QStringLiteral("vudavBackgroundFill")); };
    // The starting point, dark with both settings off: without it, a border that was visible all
    // along would pass the loop below.
    scene.setAppearance(true);
    EXPECT_FALSE(border()->isVisible());
    for (const auto &[contrast, transparency] : { std::pair{ true, false }, std::pair{ false, true } }) {
        scene.setAppearance(true, contrast, transparency);
        EXPECT_TRUE(border()->isVisible());
        // border is a grouped property, so it is read as an object first and its colour from that
        // object.
        EXPECT_EQ(border()->property("border").value<QObject *>()->property("color").value<QColor>(),
                  CorvelTheme::named(QStringLiteral("cardStrokeStrong"), ColorScheme::dark));
        EXPECT_EQ(colourOf(fill(), "color"), VudavColor::named(QStringLiteral("opaqueCard"), ColorScheme::dark));
        EXPECT_EQ(fill()->property("radius").toDouble(), 6);
    }
    // The older card changes its border only with contrast.
    QQuickItem *card = scene.item("corvelCard");
    // Reduced transparency alone leaves the ordinary stroke in place; the contrast pass after it
    // expects the strong one.
    scene.setAppearance(false, false, true);
    EXPECT_EQ(card->property("border").value<QObject *>()->property("color").value<QColor>(),
              CorvelTheme::named(QStringLiteral("cardStroke"), ColorScheme::light));
    scene.setAppearance(false, true, false);
    EXPECT_EQ(card->property("border").value<QObject *>()->property("color").value<QColor>(),
              CorvelTheme::named(QStringLiteral("cardStrokeStrong"), ColorScheme::light));
}

// Folds and unfolds a card by clicking its header, and follows the content's life through a marker
// value kept in it.
TEST(VudavGalleryTest, InspectorCardFoldsItsContentAwayAndSaysSo)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root);
    QQuickItem *card = scene.item("checks");
    QQuickItem *header = card->findChild<QQuickItem *>(QStringLiteral("vudavInspectorCardHeader"));
    ASSERT_TRUE(header);
    // The content item goes away when the card folds, so it has to be found again after each
    // click; a pointer kept from before would dangle.
    auto content = [&] { return card->findChild<QQuickItem *>(QStringLiteral("checksContent")); };
    EXPECT_EQ(accessibleValue(header, "name").toString(), QStringLiteral("Checks, expanded"));
    ASSERT_TRUE(content());
    // A marker: the QML starts clicks at 0, so whether the 5 is still there later tells the old
    // content from a newly built one.
    content()->setProperty("clicks", 5);

    scene.click(header);
    EXPECT_TRUE(card->property("collapsed").toBool());
    EXPECT_EQ(accessibleValue(header, "name").toString(), QStringLiteral("Checks, collapsed"));
    EXPECT_FALSE(content()) << "a folded card's content is not built";
    // Read right after the click, with no waiting in between, so the turn has to be complete by
    // then.
    const double chevron = card->findChild<QQuickItem *>(QStringLiteral("vudavInspectorCardChevron"))->rotation();
    EXPECT_EQ(chevron, -90);

    // A click on the title side of the header unfolds it again, with fresh state inside.
    scene.click(header, QPointF(24, header->height() / 2));
    EXPECT_FALSE(card->property("collapsed").toBool());
    EXPECT_EQ(accessibleValue(header, "name").toString(), QStringLiteral("Checks, expanded"));
    ASSERT_TRUE(content());
    // The 5 set before folding is gone, so this is a new item and not the old one shown again.
    EXPECT_EQ(content()->property("clicks").toInt(), 0);
    // This card starts with collapsed set in QML, so its header has to say so without any click.
    EXPECT_EQ(accessibleValue(scene.item("folded")->findChild<QQuickItem *>(QStringLiteral("vudavInspectorCardHeader")), "name"),
              QStringLiteral("Worktree, collapsed"));
}

// Hiding a card differs from folding it: folding throws the content away, as the test above shows,
// while a card that has been shown once keeps its content through later hiding.
TEST(VudavGalleryTest, AnInspectorCardHiddenAtFirstBuildsItsContentWhenFirstShownAndKeepsIt)
{
    QmlScene scene(R"(
import QtQuick
import Corvel.Ui

Item {
    width: 296
    height: 400
    property bool cardShown: false

    VudavInspectorCard {
        objectName: "later"
        title: "Preview"
        visible: parent.cardShown

        Item { objectName: "laterContent"; implicitHeight: 20; property int clicks }
    }
}
)");
    ASSERT_TRUE(scene.root);
    QQuickItem *card = scene.item("later");
    ASSERT_TRUE(card);
    // Looked up afresh each time because there is nothing to find until the card is first shown.
    auto content = [&] { return card->findChild<QQuickItem *>(QStringLiteral("laterContent")); };
    EXPECT_FALSE(content()) << "a hidden card builds nothing inside";

    // Showing the card builds its content at once: the check below follows without any event
    // processing.
    scene.root->setProperty("cardShown", true);
    ASSERT_TRUE(content());
    // clicks has no initial value in the QML and so starts at 0; a 3 that survives hiding proves
    // that the item was not rebuilt.
    content()->setProperty("clicks", 3);
    scene.root->setProperty("cardShown", false);
    scene.root->setProperty("cardShown", true);
    ASSERT_TRUE(content());
    EXPECT_EQ(content()->property("clicks").toInt(), 3) << "hidden again, the content stays as it was";
}

// The panel is 200 high and its card's content asks for 600, so content lies under the lower edge
// without any scrolling.
TEST(VudavGalleryTest, AClickAlongTheInspectorsLowerEdgeReachesTheCardUnderIt)
{
    // Cards taller than the panel scroll up and down only; whatever is drawn
    // along the panel's lower edge answers a click there.
    QmlScene scene(R"(
import QtQuick
import Corvel.Ui

VudavInspectorPanel {
    width: 296
    height: 200

    VudavInspectorCard {
        icon: "check"
        title: "Checks"

        MouseArea {
            objectName: "cardContent"
            property int clicks: 0
            implicitHeight: 600
            onClicked: clicks++
        }
    }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *content = scene.item("cardContent");
    ASSERT_TRUE(content);
    // Three heights above the edge: in the 200 px panel the clicks land at y 180, 192 and 197,
    // halfway across its width.
    for (const qreal fromBottom : { 20.0, 8.0, 3.0 }) {
        // Each click has to add exactly one. A count that stands still means that something drawn
        // above the content took the click.
        const int before = content->property("clicks").toInt();
        scene.click(scene.root.get(), QPointF(scene.root->width() / 2, scene.root->height() - fromBottom));
        EXPECT_EQ(content->property("clicks").toInt(), before + 1) << fromBottom << " px above the lower edge";
    }
}

// Compares a status that starts as running with one that starts as succeeded, then switches Reduce
// Motion on and off to see when the ring shows and when it pulses.
TEST(VudavGalleryTest, OnlyWorkInProgressPulsesAndNeverUnderReduceMotion)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root);
    QQuickItem *running = scene.item("statusView");
    QQuickItem *later = scene.item("statusLater");
    // Read before any call to setAppearance, so the result rests on the Reduce Motion value the
    // theme starts with.
    EXPECT_TRUE(running->property("pulsing").toBool());
    EXPECT_TRUE(running->findChild<QQuickItem *>(QStringLiteral("vudavStatusRing"))->isVisible());
    EXPECT_FALSE(later->findChild<QQuickItem *>(QStringLiteral("vudavStatusRing"))->isVisible());
    EXPECT_EQ(accessibleValue(running, "name").toString(), QStringLiteral("Running"));

    scene.setAppearance(false, false, false, true);
    EXPECT_FALSE(running->property("pulsing").toBool());
    // Time for an animation that was still running to change the opacity again. Exactly 1.0
    // afterwards means that the ring rests at full strength and did not stop halfway through a
    // pulse.
    QTest::qWait(30);
    EXPECT_EQ(running->findChild<QQuickItem *>(QStringLiteral("vudavStatusRing"))->opacity(), 1.0);

    // A status change alone does not start the pulse; a change of the setting does.
    scene.setAppearance(false, false, false, false);
    // From here on the ring of this view shows, while pulsing stays false until the setting has
    // been switched on and off again further down.
    later->setProperty("status", QStringLiteral("planning"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(running->property("pulsing").toBool());
    EXPECT_FALSE(later->property("pulsing").toBool());
    EXPECT_TRUE(later->findChild<QQuickItem *>(QStringLiteral("vudavStatusRing"))->isVisible());
    scene.setAppearance(false, false, false, true);
    scene.setAppearance(false, false, false, false);
    EXPECT_TRUE(later->property("pulsing").toBool());
}

// Plays a user's input on one gallery scene, step after step. The steps share state: each toggle
// check counts on the position that the click before it left.
TEST(VudavGalleryTest, TogglesSearchFieldAndButtonsAnswerTheUser)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root);
    QQuickItem *toggle = scene.item("toggle");
    // The empty middle of the row toggles too.
    scene.click(toggle, QPointF(toggle->width() * 0.7, toggle->height() / 2));
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_EQ(accessibleValue(toggle, "description").toString(), QStringLiteral("On"));
    // The track itself has to flip the toggle once. If track and row both reacted, the two changes
    // would cancel out and checked would still be true.
    scene.click(toggle->findChild<QQuickItem *>(QStringLiteral("vudavToggleTrack")));
    EXPECT_FALSE(toggle->property("checked").toBool());
    scene.click(toggle, QPointF(20, toggle->height() / 2));
    EXPECT_TRUE(toggle->property("checked").toBool());
    scene.click(toggle, QPointF(20, toggle->height() / 2));
    EXPECT_FALSE(toggle->property("checked").toBool());

    // The knob slides, except under Reduce Motion, where it jumps.
    QQuickItem *knob = toggle->findChild<QQuickItem *>(QStringLiteral("vudavToggleKnob"));
    // The knob's x when it rests at the right: the track's width less the knob's own.
    const qreal end = toggle->findChild<QQuickItem *>(QStringLiteral("vudavToggleTrack"))->width() - knob->width();
    // The slide below has to start from the left end, so the clicks above must have left the
    // toggle off.
    ASSERT_FALSE(toggle->property("checked").toBool());
    scene.click(toggle);
    EXPECT_LT(knob->x(), end) << "sliding";
    // The minute is only an upper limit; waiting ends as soon as the knob arrives. The exact
    // comparison holds because an animation finishes on its target value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return knob->x() == end; }, 60000));
    scene.setAppearance(false, false, false, true);
    // The toggle is on after the slide, so this click turns it off and the knob belongs at 0. It
    // has to be there at once, with no waiting.
    scene.click(toggle);
    EXPECT_EQ(knob->x(), 0);
    // Also switches Reduce Motion off again, since the arguments left out default to false.
    scene.setAppearance(false);

    QQuickItem *disabled = scene.item("toggleDisabled");
    // The click lands on the control but must change nothing; the opacity below is how the control
    // shows that it is disabled.
    scene.click(disabled);
    EXPECT_FALSE(disabled->property("checked").toBool());
    EXPECT_DOUBLE_EQ(disabled->opacity(), 0.45);

    QQuickItem *search = scene.item("search");
    QQuickItem *input = search->findChild<QQuickItem *>(QStringLiteral("vudavSearchFieldInput"));
    QQuickItem *prompt = search->findChild<QQuickItem *>(QStringLiteral("vudavSearchFieldPrompt"));
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_GT(prompt->height(), 10);
    // The signal is declared in QML and has no C++ member to point at, so the spy takes it by its
    // signature.
    QSignalSpy submitted(search, SIGNAL(submitted()));
    // A function of the QML component, called by name. The keys below are sent to the window and
    // reach whichever item has the focus, so this has to come first.
    QMetaObject::invokeMethod(search, "focusInput");
    EXPECT_TRUE(search->property("inputFocused").toBool());
    for (const char key : std::string("login"))
        QTest::keyClick(&scene.window, key);
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("login"));
    EXPECT_FALSE(prompt->isVisible());
    QTest::keyClick(&scene.window, Qt::Key_Return);
    // One Return gives one signal; typing the five letters before it must not have submitted
    // anything.
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_EQ(accessibleValue(input, "name").toString(), QStringLiteral("Search tasks"));
    // Both fields contain the hint item; only the one with showsCommandHint set shows it.
    EXPECT_FALSE(scene.item("search")->findChild<QQuickItem *>(QStringLiteral("vudavSearchFieldHint"))->isVisible());
    EXPECT_TRUE(scene.item("searchHint")->findChild<QQuickItem *>(QStringLiteral("vudavSearchFieldHint"))->isVisible());

    EXPECT_DOUBLE_EQ(scene.item("disabled")->opacity(), 0.45);
    EXPECT_DOUBLE_EQ(scene.item("primary")->opacity(), 1.0);
    // Assistive technologies are told to skip the key hint.
    EXPECT_TRUE(accessibleValue(scene.item("keyHint"), "ignored").toBool());
}

// The Controls style's field takes the platform palette: a white box with
// black text, whatever the window's appearance. Ours follows the theme, and
// follows it when the appearance changes under an open field.
TEST(VudavGalleryTest, TextFieldsDrawInTheThemesColoursAndRingTheFocus)
{
    // Both kinds of field go through the same steps: colours in each appearance first, then focus,
    // typing and clearing in the light one.
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    // The last row goes back to light. It proves that colours change back too, and it leaves the
    // scene in the appearance that the focus check further down expects.
    const struct
    {
        const char *name;
        bool dark, contrast;
    } appearances[] = { { "light", false, false }, { "dark", true, false }, { "dark-contrast", true, true }, { "light-again", false, false } };
    for (const auto &[name, placeholderName] : { std::pair{ "textField", "vudavTextFieldPlaceholder" },
                                                 std::pair{ "textArea", "vudavTextAreaPlaceholder" } }) {
        SCOPED_TRACE(name);
        QQuickItem *field = scene.item(name);
        ASSERT_TRUE(field);
        // background is the part that Qt Quick Controls draws behind a field; its border serves
        // both as the hairline and as the focus ring.
        auto *background = field->property("background").value<QQuickItem *>();
        ASSERT_TRUE(background);
        auto *border = background->property("border").value<QObject *>();
        for (const auto &a : appearances) {
            SCOPED_TRACE(a.name);
            scene.setAppearance(a.dark, a.contrast);
            const ColorScheme scheme = a.dark ? ColorScheme::dark : ColorScheme::light;
            const QColor fill = colourOf(background, "color");
            EXPECT_EQ(fill, VudavColor::named(QStringLiteral("ground2"), scheme, a.contrast));
            EXPECT_EQ(colourOf(field, "color"), VudavColor::named(QStringLiteral("text"), scheme, a.contrast));
            EXPECT_EQ(colourOf(field, "placeholderTextColor"), VudavColor::named(QStringLiteral("secondaryText"), scheme, a.contrast));
            EXPECT_EQ(colourOf(border, "color"), VudavColor::named(QStringLiteral("hairline"), scheme, a.contrast));
            // Typed and hinted text both read on the fill.
            EXPECT_GE(contrastRatio(colourOf(field, "color"), fill), 7.0);
            // The placeholder is drawn fainter than typed text, so it is held to a lower ratio,
            // 4.5 instead of 7.
            EXPECT_GE(contrastRatio(colourOf(field, "placeholderTextColor"), fill), 4.5);
            // The selection is the accent, light enough that the text stays readable on it.
            const QColor selection = colourOf(field, "selectionColor");
            // rgb() leaves the alpha out, because the selection is the accent made translucent;
            // its alpha is checked on its own in the next line.
            EXPECT_EQ(selection.rgb(), VudavColor::named(QStringLiteral("accentFill"), scheme, a.contrast).rgb());
            EXPECT_LT(selection.alphaF(), 0.5);
            // Selecting text keeps its colour, which is possible only because the selection behind
            // it is faint.
            EXPECT_EQ(colourOf(field, "selectedTextColor"), colourOf(field, "color"));
        }
        EXPECT_EQ(field->property("font").value<QFont>(), scene.theme()->property("bodyFont").value<QFont>());

        // The placeholder shows while the field is empty, the ring while it has the focus.
        QQuickItem *placeholder = field->findChild<QQuickItem *>(QLatin1String(placeholderName));
        ASSERT_TRUE(placeholder);
        EXPECT_TRUE(placeholder->isVisible());
        EXPECT_EQ(placeholder->property("text").toString(), field->property("placeholderText").toString());
        EXPECT_EQ(border->property("width").toDouble(), 1);
        scene.click(field);
        ASSERT_TRUE(field->hasActiveFocus());
        EXPECT_EQ(border->property("width").toDouble(), 2);
        // The light colour without contrast is right here because the loop above ended on the row
        // light-again.
        EXPECT_EQ(colourOf(border, "color"), VudavColor::named(QStringLiteral("accentFill"), ColorScheme::light));
        for (const char key : std::string("nightly"))
            QTest::keyClick(&scene.window, key);
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("nightly"));
        EXPECT_FALSE(placeholder->isVisible());
        // Seven presses for the seven letters of "nightly"; one fewer would leave a letter behind
        // and keep the placeholder hidden.
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(&scene.window, Qt::Key_Backspace);
        EXPECT_TRUE(placeholder->isVisible());
        // Giving up the focus has to take the ring away, from 2 px back to 1.
        field->setFocus(false);
        EXPECT_EQ(border->property("width").toDouble(), 1);
    }
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// The Controls style's choice box and its list take the platform palette, so
// they stay light in the dark appearance. Ours draws the box as the text field
// does and its list on the raised material, with the highlighted row in the
// accent; a row chosen by key or by click still reaches the box's handler.
TEST(VudavGalleryTest, ChoiceBoxesDrawInTheThemesColoursAndChooseByKeyAndClick)
{
    // Opens the list once in each appearance and leaves it with Escape, so the choice stays the
    // same through the colour checks. Then one choice is made by key and one by click.
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *box = scene.item("comboBox");
    ASSERT_TRUE(box);
    // The parts a Qt Quick Controls choice box is made of. The popup is not an item, which is why
    // it is held as a plain QObject.
    auto *background = box->property("background").value<QQuickItem *>();
    auto *label = box->property("contentItem").value<QQuickItem *>();
    auto *indicator = box->property("indicator").value<QQuickItem *>();
    auto *popup = box->property("popup").value<QObject *>();
    ASSERT_TRUE(background && label && indicator && popup);
    auto *border = background->property("border").value<QObject *>();
    // Index 1 of Corvel, Muse and Notes, shown through textRole; the label must not show the id
    // p2.
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Muse"));
    // A model of plain strings needs no roles and, with no index set, shows its first entry.
    EXPECT_EQ(scene.item("comboStrings")->property("contentItem").value<QQuickItem *>()->property("text").toString(),
              QStringLiteral("Default"));
    EXPECT_EQ(box->property("font").value<QFont>(), scene.theme()->property("bodyFont").value<QFont>());
    EXPECT_EQ(accessibleValue(box, "name").toString(), QStringLiteral("Project"));

    // The popup's rows live in the window's overlay, not under the box.
    const auto rows = [&] {
        // Collects the rows of the open list from top to bottom. The popup's content is a list
        // view whose own contentItem holds the rows, so the way leads through two contentItem
        // steps. With no list there, the result is empty, which lets callers wait for the rows by
        // their count.
        QList<QQuickItem *> found;
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        for (QQuickItem *item : content ? content->childItems() : QList<QQuickItem *>())
            if (item->objectName() == u"vudavComboBoxRow" && item->isVisible())
                found << item;
        // The order of child items need not be the order on screen, so the rows are sorted by
        // position before a test uses them by index.
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return found;
    };
    // Gives the fill first and the text colour second; a part that is missing gives an invalid
    // colour, which fails the comparison.
    const auto rowColours = [](QQuickItem *row) {
        auto *fill = row->property("background").value<QQuickItem *>();
        auto *text = row->findChild<QQuickItem *>(QStringLiteral("vudavComboBoxRowText"));
        return std::pair{ fill ? colourOf(fill, "color") : QColor(), text ? colourOf(text, "color") : QColor() };
    };

    const struct
    {
        const char *name;
        bool dark, contrast;
    } appearances[] = { { "light", false, false }, { "dark", true, false }, { "dark-contrast", true, true }, { "light-contrast", false, true } };
    for (const auto &a : appearances) {
        SCOPED_TRACE(a.name);
        scene.setAppearance(a.dark, a.contrast);
        const ColorScheme scheme = a.dark ? ColorScheme::dark : ColorScheme::light;
        // Looks a token up in the appearance of the current pass, contrast included.
        const auto token = [&](const char *name) { return VudavColor::named(QLatin1String(name), scheme, a.contrast); };
        const QColor fill = colourOf(background, "color");
        EXPECT_EQ(fill, token("ground2"));
        EXPECT_EQ(colourOf(border, "color"), token("hairline"));
        EXPECT_EQ(border->property("width").toDouble(), 1);
        EXPECT_EQ(colourOf(label, "color"), token("text"));
        // Compared as #AARRGGBB text, which is 8 bits a channel. QColor's own comparison is finer
        // and would also tell apart colours that differ only below that precision.
        EXPECT_EQ(colourOf(indicator, "color").name(QColor::HexArgb), token("secondaryText").name(QColor::HexArgb));
        EXPECT_GE(contrastRatio(colourOf(label, "color"), fill), 7.0);
        EXPECT_GE(contrastRatio(colourOf(indicator, "color"), fill), 3.0);

        scene.click(box);
        ASSERT_TRUE(popup->property("opened").toBool());
        // The popup can be open before its rows are there, so the test waits until all three
        // exist.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, 60000));
        EXPECT_EQ(colourOf(border, "color"), token("accentFill"));
        EXPECT_EQ(border->property("width").toDouble(), 2);
        auto *sheet = popup->property("background").value<QQuickItem *>();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->property("material").toString(), QStringLiteral("level2"));
        // The rows are drawn on this fill, so the contrast of the rows without a highlight is
        // measured against it.
        auto *sheetFill = sheet->findChild<QQuickItem *>(QStringLiteral("vudavBackgroundFill"));
        ASSERT_TRUE(sheetFill);
        // Opaque: the rows never show the content under the list through.
        EXPECT_EQ(colourOf(sheetFill, "color").alphaF(), 1.0);
        const QList<QQuickItem *> shown = rows();
        ASSERT_EQ(shown.size(), 3);
        // The list opens on the current row, highlighted and ticked.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto [rowFill, rowText] = rowColours(shown[i]);
            EXPECT_EQ(shown[i]->property("text").toString(), (QStringList{ u"Corvel"_qs, u"Muse"_qs, u"Notes"_qs })[i]);
            EXPECT_EQ(accessibleValue(shown[i], "name").toString(), shown[i]->property("text").toString());
            // The tick belongs to the chosen row only, here Muse at index 1.
            EXPECT_EQ(shown[i]->findChild<QQuickItem *>(QStringLiteral("vudavComboBoxRowCheck"))->isVisible(), i == 1);
            if (i == 1) {
                EXPECT_EQ(rowFill, token("accentFill"));
                EXPECT_EQ(rowText, token("onAccent"));
                EXPECT_GE(contrastRatio(rowText, rowFill), 4.5);
            } else {
                // A row without the highlight has a fully transparent fill, so what lies behind
                // its text is the sheet.
                EXPECT_EQ(rowFill.alpha(), 0);
                EXPECT_EQ(rowText, token("text"));
                EXPECT_GE(contrastRatio(rowText, colourOf(sheetFill, "color")), 7.0);
            }
        }
        // Escape closes the list without choosing; chosen is written only by onActivated, so it
        // has to stay p2.
        QTest::keyClick(&scene.window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        ASSERT_FALSE(popup->property("visible").toBool());
        EXPECT_EQ(box->property("chosen").toString(), QStringLiteral("p2"));
        // Closed, the box keeps the focus and its ring.
        EXPECT_TRUE(box->hasActiveFocus());
        EXPECT_EQ(border->property("width").toDouble(), 2);
        // The next pass expects a closed box with a 1 px hairline, so the focus and its ring have
        // to go first.
        box->setFocus(false);
    }

    // By key: the highlight moves with the arrows, Return chooses it.
    scene.click(box);
    ASSERT_TRUE(popup->property("opened").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, 60000));
    // The list opens on row 1, so one press moves the highlight to row 2, Notes. Nothing is chosen
    // yet.
    QTest::keyClick(&scene.window, Qt::Key_Down);
    QCoreApplication::processEvents();
    const QList<QQuickItem *> shown = rows();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[2]->property("highlighted").toBool());
    EXPECT_FALSE(shown[1]->property("highlighted").toBool());
    // Return on Notes closes the list and runs onActivated, which copies currentValue, the id p3
    // from valueRole.
    QTest::keyClick(&scene.window, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_EQ(box->property("chosen").toString(), QStringLiteral("p3"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Notes"));

    // By click on a row of the list.
    scene.click(box);
    ASSERT_TRUE(popup->property("opened").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 3; }, 60000));
    // Fetched again after reopening; rows held from an earlier opening may no longer exist.
    const QList<QQuickItem *> again = rows();
    ASSERT_EQ(again.size(), 3);
    // mapToScene gives window coordinates for a row in the overlay as well, so the same click
    // helper works on it.
    scene.click(again[0]);
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_EQ(box->property("chosen").toString(), QStringLiteral("p1"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Corvel"));
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// One choice far longer than the window (a project named after a long folder)
// must not push the list past the window's edges, where every other choice
// would be cut down to its last letters or to nothing.
TEST(VudavGalleryTest, AChoiceWiderThanTheWindowKeepsTheListInsideIt)
{
    // The long choice is a 34-character piece repeated six times, 204 characters in all, beside
    // two short ones that have to stay readable in full.
    QmlScene scene(R"(
import QtQuick
import Corvel.Ui
Item {
    width: 420
    height: 300
    VudavComboBox {
        objectName: "box"
        x: 120
        y: 20
        width: 160
        Accessible.name: "Project"
        model: ["p22", "proj with spaces 23", "a_really_long_project_folder_name_".repeat(6)]
    }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *box = scene.item("box");
    ASSERT_TRUE(box);
    auto *popup = box->property("popup").value<QObject *>();
    ASSERT_TRUE(popup);
    auto *list = popup->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(list);
    // Collects the text item of each visible row, since both position and truncation are read from
    // the text.
    const auto rowTexts = [&] {
        QList<QQuickItem *> found;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        if (content)
            for (QQuickItem *item : content->childItems())
                if (item->objectName() == u"vudavComboBoxRow" && item->isVisible())
                    found << item->findChild<QQuickItem *>(QStringLiteral("vudavComboBoxRowText"));
        // Sorted by place in the scene: a text's own y is relative to its row and would not tell
        // the rows apart.
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        return found;
    };

    scene.click(box);
    ASSERT_TRUE(popup->property("opened").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTexts().size() == 3; }, 60000));
    // Read from the window itself, because QmlScene sizes it by the root's implicit width and not
    // by the 420 set in this scene.
    const qreal windowWidth = scene.window.width();
    // The list's rectangle in window coordinates, so the window's edges are simply 0 and
    // windowWidth.
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), windowWidth);
    const QList<QQuickItem *> texts = rowTexts();
    ASSERT_EQ(texts.size(), 3);
    // The two short choices must lie wholly inside the window and be drawn uncut; the long one is
    // looked at separately below.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QRectF text = texts[i]->mapRectToScene(QRectF(0, 0, texts[i]->width(), texts[i]->height()));
        EXPECT_GE(text.left(), 0);
        EXPECT_LE(text.right(), windowWidth);
        EXPECT_FALSE(texts[i]->property("truncated").toBool());
    }
    // Only the long choice gives way, cut at its end.
    EXPECT_TRUE(texts[2]->property("truncated").toBool());
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// Covers where a project's dot gets its colour, when an emoji takes the place of the square, and
// how messages reach the announcement region.
TEST(VudavGalleryTest, IdentityDotsAndAnnouncements)
{
    QmlScene scene(kGallery);
    ASSERT_TRUE(scene.root);
    auto square = [&](const char *name) {
        return scene.item(name)->findChild<QQuickItem *>(QStringLiteral("vudavIdentitySquare"));
    };
    EXPECT_EQ(colourOf(square("dotPicked"), "color"), VudavColor::fromHex(0xFF8F7A));
    EXPECT_EQ(colourOf(square("dotNamed"), "color"), VudavColor::fromHex(0xFF8F7A)); // "abc" derives index 3 too
    EXPECT_TRUE(square("dotEmpty")->isVisible());
    EXPECT_FALSE(square("dotEmoji")->isVisible());
    EXPECT_EQ(scene.item("dotEmoji")->implicitWidth(), 18);
    // The emoji's text is made for the dot that shows one alone.
    const auto emoji = [&](const char *name) {
        return scene.item(name)->findChild<QQuickItem *>(QStringLiteral("vudavIdentityEmoji"));
    };
    ASSERT_TRUE(emoji("dotEmoji"));
    EXPECT_TRUE(emoji("dotEmoji")->isVisible());
    EXPECT_EQ(emoji("dotEmoji")->property("text").toString(), QStringLiteral("\U0001F680"));
    // Null, not merely invisible: a dot without an emoji, or with an empty one, has no such item
    // at all.
    EXPECT_FALSE(emoji("dotEmpty"));
    EXPECT_FALSE(emoji("dotNamed"));

    Announcer *announcer = scene.announcer();
    ASSERT_TRUE(announcer);
    QQuickItem *region = scene.item("announcements");
    // Three calls, two of which count: the message of blanks is dropped, while the repeated
    // sentence is taken again.
    announcer->announce(QStringLiteral("Could not open the project."));
    announcer->announce(QStringLiteral("  "));
    announcer->announce(QStringLiteral("Could not open the project."));
    EXPECT_EQ(accessibleValue(region, "name").toString(), QStringLiteral("Could not open the project."));
    EXPECT_EQ(announcer->announcements().size(), 2);
    // The repeat leaves the text as it was, so the serial is what shows that something was
    // announced a second time.
    EXPECT_EQ(announcer->serial(), 2);
    EXPECT_EQ(accessibleValue(region, "role").toInt(), int(QAccessible::AlertMessage));
}

// The controls show the text a view gives them as written, whatever it
// holds: a file's or a project's name, an agent's words.
TEST(VudavGalleryTest, ControlsShowTheTextTheyAreGivenAsWritten)
{
    // The sample holds tags, an ampersand and an escaped quote, so it would look different if any
    // control read it as markup.
    QmlScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    id: root
    readonly property string given: "<b>x</b> & <img src=\"x.png\">"
    VudavButton { objectName: "button"; text: root.given; Accessible.name: "button" }
    VudavMenuItem { objectName: "menuItem"; text: root.given; shortcutText: root.given }
    VudavSegmentedControl {
        objectName: "segments"
        segments: [ { value: "a", title: root.given, objectName: "segment" } ]
        current: "a"
    }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    const QString given = scene.root->property("given").toString();
    // Each name is both the objectName to look up and the label in a failure message.
    for (const char *control : { "button", "menuItem", "segments" }) {
        SCOPED_TRACE(control);
        QList<QQuickItem *> items;
        corvel::test::collectWindowItems(scene.item(control), items);
        int texts = 0;
        for (QQuickItem *item : items)
            if (item->inherits("QQuickText") && item->property("text").toString() == given) {
                // That the text property holds the string is not enough, since a Text item can
                // hold these characters and still render them as markup; so the drawing is checked
                // too.
                EXPECT_TRUE(corvel::test::drawnAsWritten(item, given));
                ++texts;
            }
        // The menu item gets the string twice, as its text and as its shortcut. An exact count
        // also fails when no text matched and nothing was checked. The string_view makes this a
        // comparison of characters, not of pointers.
        EXPECT_EQ(texts, control == std::string_view("menuItem") ? 2 : 1);
    }
}

// Page Up and Page Down move the cursor by what the field shows, in a field
// that scrolls in its own area and in one that shows its whole height, and
// select with Shift. Ctrl with them, and the keys in a field that shows all
// its text, are left to the view the field is in.
TEST(VudavGalleryTest, PageKeysMoveTheCursorOfAMultiLineFieldByWhatItShows)
{
    // The first field scrolls inside a 100 px area, the second is a fixed 200 px with more text
    // than fits, and the third has room for both of its lines. The root counts the Page Down
    // presses that the fields pass on.
    QmlScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    width: 300
    function lines(count) {
        let text = []
        for (let i = 0; i < count; ++i)
            text.push("line " + i)
        return text.join("\n")
    }
    VudavScrollArea {
        objectName: "area"
        width: 300; height: 100
        VudavTextArea { objectName: "scrolled"; text: lines(60) }
    }
    VudavTextArea { objectName: "whole"; width: 300; height: 200; text: lines(30) }
    VudavTextArea { objectName: "short"; width: 300; text: lines(2) }
    // What the fields leave to the view they are in.
    property int pagesLeft: 0
    Keys.onPressed: (event) => { if (event.key === Qt.Key_PageDown) ++pagesLeft }
}
)");
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    auto lineOfCursor = [](QQuickItem *field) {
        const QString text = field->property("text").toString();
        return int(text.left(field->property("cursorPosition").toInt()).count(u'\n'));
    };
    // Processes events after the key, so that cursor and scrolling are up to date when the test
    // reads them.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&scene.window, key, modifiers);
        QCoreApplication::processEvents();
    };
    for (const char *name : { "scrolled", "whole" }) {
        SCOPED_TRACE(name);
        QQuickItem *field = scene.item(name);
        ASSERT_TRUE(field);
        const bool inArea = std::string_view(name) == "scrolled";
        const qreal lineHeight = field->property("cursorRectangle").toRectF().height();
        ASSERT_GT(lineHeight, 0);
        // The height that text can take up: the 100 or 200 from the QML, less the padding above
        // and below.
        const qreal shown = (inArea ? 100 : 200) - field->property("topPadding").toReal() - field->property("bottomPadding").toReal();
        const int page = int(shown / lineHeight);
        const int lastLine = inArea ? 59 : 29;
        scene.click(field, { 20, 10 });
        ASSERT_TRUE(field->hasActiveFocus());
        // The click only gives the focus. Starting from position 0 makes the line reached below
        // equal to the distance moved.
        press(Qt::Key_Home, Qt::ControlModifier);
        ASSERT_EQ(field->property("cursorPosition").toInt(), 0);

        press(Qt::Key_PageDown);
        // A page down, less the line kept in sight from the page before.
        EXPECT_GE(lineOfCursor(field), page - 2);
        EXPECT_LE(lineOfCursor(field), page);
        const int afterOne = lineOfCursor(field);
        press(Qt::Key_PageDown, Qt::ShiftModifier);
        EXPECT_EQ(field->property("selectionStart").toInt(), field->property("text").toString().indexOf(QStringLiteral("line %1").arg(afterOne)));
        EXPECT_GT(lineOfCursor(field), afterOne);
        EXPECT_FALSE(field->property("selectedText").toString().isEmpty());
        if (inArea) {
            // The area follows the cursor.
            auto *flickable = scene.item("area")->property("contentItem").value<QQuickItem *>();
            // Has to be above 0: the area scrolled along with a cursor that had moved below its
            // first 100 px.
            EXPECT_GT(flickable->property("contentY").toReal(), 0);
        }

        // Past the last page, the cursor goes to the end; before the first, to the start.
        for (int i = 0; i < 20; ++i)
            press(Qt::Key_PageDown);
        // The presses without Shift have dropped the selection made above.
        EXPECT_EQ(field->property("selectedText").toString(), QString());
        EXPECT_EQ(lineOfCursor(field), lastLine);
        EXPECT_EQ(field->property("cursorPosition").toInt(), field->property("length").toInt());
        press(Qt::Key_PageUp);
        EXPECT_LE(lineOfCursor(field), lastLine - page + 2);
        EXPECT_GE(lineOfCursor(field), lastLine - page);
        for (int i = 0; i < 20; ++i)
            press(Qt::Key_PageUp);
        EXPECT_EQ(field->property("cursorPosition").toInt(), 0);

        // The cursor stays where it is and the key goes on to the parent, where the root counts
        // it.
        press(Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_EQ(field->property("cursorPosition").toInt(), 0);
    }
    // One Ctrl press from each of the two fields. The sum also shows that the fields kept the
    // plain and Shift presses to themselves, even those made with the cursor already at the end.
    EXPECT_EQ(scene.root->property("pagesLeft").toInt(), 2);

    // A field that shows all its text leaves the keys to the view it is in.
    QQuickItem *shortField = scene.item("short");
    scene.click(shortField, { 20, 10 });
    ASSERT_TRUE(shortField->hasActiveFocus());
    const int before = shortField->property("cursorPosition").toInt();
    // Without Ctrl this time: two lines fit into the field, so there is no page to move by, and
    // the root's count goes from 2 to 3.
    press(Qt::Key_PageDown);
    EXPECT_EQ(shortField->property("cursorPosition").toInt(), before);
    EXPECT_EQ(scene.root->property("pagesLeft").toInt(), 3);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}
