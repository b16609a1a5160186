// Text fields in the real window under both appearances: a field shows the
// theme's fill and text colour and follows a change of appearance while its
// sheet is open, so none is left as a light box with dark text in the dark.

#include "WindowTestSupport.h"
#include "support/TestSupport.h"
#include "ui/VudavColor.h"

#include <QtCore/QMetaObject>
#include <QtGui/QColor>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace corvel;
using namespace corvel::test;

namespace {

double fieldLuminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double fieldContrast(const QColor &a, const QColor &b)
{
    const double la = fieldLuminance(a);
    const double lb = fieldLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct FieldScreen
{
    const char *name;
    // The shell's destination.
    const char *screen;
    std::vector<const char *> fields;
    // The sheet holding the fields, if they are on one; its nearest view with
    // a `content` property holds the view-model that opens and closes it.
    const char *sheet = "";
    std::function<void(QObject *content)> open = {};
    std::function<void(QObject *content)> close = {};
};

void PrintTo(const FieldScreen &screen, std::ostream *out)
{
    *out << screen.name;
}

class DarkFieldsWindow : public CorvelWindowFixture, public testing::WithParamInterface<FieldScreen>
{
protected:
    DarkFieldsWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-dark-fields-"))) {}

    QColor themeColour(const char *token)
    {
        QQmlComponent holder(&engine);
        holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> made(holder.create());
        QObject *theme = made ? made->property("theme").value<QObject *>() : nullptr;
        return theme ? theme->property(token).value<QColor>() : QColor();
    }

    void setDark(bool dark)
    {
        preferences.setString(QStringLiteral("corvel.appearance"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(windowSpinUntil([&] { return appearance.dark() == dark; }));
        ASSERT_TRUE(windowSpinUntil([&] { return themeColour("text") == VudavColor::named(QStringLiteral("text"), dark ? ColorScheme::dark : ColorScheme::light); }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }
};

} // namespace

TEST_P(DarkFieldsWindow, EachFieldShowsTheThemesFillAndTextInBothAppearances)
{
    const FieldScreen &screen = GetParam();
    shell.setSelectionRaw(QString::fromLatin1(screen.screen));
    QObject *sheet = nullptr;
    QObject *content = nullptr;
    if (*screen.sheet) {
        ASSERT_TRUE(windowSpinUntil([&] { return (sheet = window->findChild<QObject *>(QString::fromLatin1(screen.sheet))) != nullptr; }))
                << screen.sheet;
        for (QObject *o = sheet; o && !content; o = o->parent())
            content = o->property("content").value<QObject *>();
        ASSERT_TRUE(content);
        ASSERT_NO_FATAL_FAILURE(screen.open(content));
        ASSERT_TRUE(windowSpinUntil([&] { return sheet->property("opened").toBool(); }));
    }
    ASSERT_TRUE(windowSpinUntil([&] { return visibleNamed(QString::fromLatin1(screen.fields.front())) != nullptr; }));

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
            if (dark) {
                EXPECT_LT(fill.lightnessF(), 0.25) << fill.name().toStdString();
                EXPECT_GT(text.lightnessF(), 0.75) << text.name().toStdString();
            } else {
                EXPECT_GT(fill.lightnessF(), 0.85) << fill.name().toStdString();
                EXPECT_LT(text.lightnessF(), 0.25) << text.name().toStdString();
            }
            EXPECT_GE(fieldContrast(text, fill), 7.0) << text.name().toStdString() << " on " << fill.name().toStdString();
            const QColor hint = field->property("placeholderTextColor").value<QColor>();
            EXPECT_GE(fieldContrast(hint, fill), 4.5) << hint.name().toStdString() << " on " << fill.name().toStdString();
        }
    }
    ASSERT_NO_FATAL_FAILURE(setDark(false));
    shoot(QString::fromLatin1(screen.name));
    if (sheet) {
        ASSERT_NO_FATAL_FAILURE(screen.close(content));
        ASSERT_TRUE(windowSpinUntil([&] { return !sheet->property("visible").toBool(); }));
    }
    // The fixture fails the test on any binding loop the window reported.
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
                FieldScreen{ "fields-connector-custom", "mcp", { "mcpCustomName" }, "mcpCustomSheet",
                             [](QObject *content) { ASSERT_TRUE(QMetaObject::invokeMethod(content, "addCustomConnector")); },
                             [](QObject *content) {
                                 auto *custom = content->property("customSheet").value<QObject *>();
                                 ASSERT_TRUE(custom);
                                 ASSERT_TRUE(QMetaObject::invokeMethod(custom, "cancel"));
                             } }),
        [](const testing::TestParamInfo<FieldScreen> &info) {
            std::string name = info.param.name;
            std::erase(name, '-');
            return name;
        });
