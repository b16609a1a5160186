// The diagnostics review sheet: stale previews are dropped, Save writes what
// was reviewed, failures leave the sheet usable, and the view shows it all.

#include "model/ModelTestSupport.h"

#include "app/WindowShots.h"
#include "core/json/Json.h"
#include "core/util/PrivateTemp.h"
#include "ui/settings/DiagnosticsSheetModel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "model/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

#include <time.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A keyring whose reads fail, as a locked one does.
class DiagSheetLockedStore final : public SecretStore
{
public:
    QStringList names() override { throw Error(QStringLiteral("locked")); }
    QString value(const QString &) override { throw Error(QStringLiteral("locked")); }
    void setValue(const QString &, const QString &) override { }
    void remove(const QString &) override { }
};

struct DiagSheetFixture : ModelFixture
{
    DiagSheetFixture()
    {
        model->setStoreDirectory(dir.path());
        sheet = std::make_unique<DiagnosticsSheetModel>(model.get());
    }

    bool settle(const std::function<bool()> &ready)
    {
        for (int i = 0; i < 200 && !ready(); ++i)
            QTest::qWait(10);
        return ready();
    }

    std::unique_ptr<DiagnosticsSheetModel> sheet;
};

} // namespace

TEST(DiagnosticsSheet, FlippingTheSwitchTwiceShowsOnlyTheFinalPreview)
{
    DiagSheetFixture f;
    EXPECT_FALSE(f.sheet->canSave());
    EXPECT_EQ(f.sheet->preview(), DiagnosticsSheetModel::preparingText);
    f.sheet->open();
    f.sheet->setRedacted(false);
    f.sheet->setRedacted(true);
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    QTest::qWait(50);
    EXPECT_TRUE(f.sheet->preview().startsWith(u"Files in this bundle (contents redacted: true):"_qs));
    EXPECT_TRUE(f.sheet->failure().isEmpty());
}

TEST(DiagnosticsSheet, UnreadableCredentialsBlockOnlyTheRedactedPreview)
{
    DiagSheetFixture f;
    f.model->setSecretStore(std::make_shared<DiagSheetLockedStore>());
    f.sheet->open();
    ASSERT_TRUE(f.settle([&] { return !f.sheet->failure().isEmpty(); }));
    EXPECT_EQ(f.sheet->preview(), DiagnosticsSheetModel::unavailableText);
    EXPECT_TRUE(f.sheet->failure().startsWith(u"Could not read all saved credentials for redaction."_qs));
    EXPECT_FALSE(f.sheet->canSave());

    f.sheet->setRedacted(false);
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    EXPECT_TRUE(f.sheet->preview().startsWith(u"Files in this bundle (contents redacted: false):"_qs));
}

TEST(DiagnosticsSheet, FailedSaveStaysOpenAndASecondDestinationWorks)
{
    // A base of this test's own: other tests beside it make bundles in the
    // shared one, and the end counts what the base holds.
    TempDir parent;
    PrivateTemp::setParentForTesting(parent.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    DiagSheetFixture f;
    QSignalSpy done(f.sheet.get(), &DiagnosticsSheetModel::done);
    f.sheet->open();
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    const auto reviewed = *f.sheet->reviewedBodies();
    // The model changes after the preview; the archive still holds what was shown.
    f.model->setRuntimeError(QStringLiteral("changed after review"));

    TempDir out;
    f.sheet->save(QUrl::fromLocalFile(out.file(QStringLiteral("missing/x.tgz"))));
    ASSERT_TRUE(f.settle([&] { return !f.sheet->busy(); }));
    EXPECT_TRUE(f.sheet->failure().startsWith(u"Export failed: "_qs)) << f.sheet->failure().toStdString();
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(f.sheet->canSave());

    f.sheet->save(QUrl::fromLocalFile(out.file(QStringLiteral("bundle.tgz"))));
    EXPECT_TRUE(f.sheet->busy());
    EXPECT_EQ(f.sheet->saveTitle(), u"Saving…"_qs);
    ASSERT_TRUE(f.settle([&] { return done.count() == 1; }));
    EXPECT_EQ(done.first().first().toString(), u"Diagnostics bundle saved: bundle.tgz"_qs);
    const QString unpacked = out.file(QStringLiteral("x"));
    QDir().mkpath(unpacked);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/tar"), { QStringLiteral("-xzf"), out.file(QStringLiteral("bundle.tgz")), QStringLiteral("-C"), unpacked }), 0);
    EXPECT_EQ(QString::fromUtf8(readFile(unpacked + QStringLiteral("/errors.txt"))), reviewed.value(QStringLiteral("errors.txt")));
    EXPECT_TRUE(QDir(PrivateTemp::base()).entryList({ QStringLiteral("corvel-diagnostics-*") }, QDir::Dirs).isEmpty());

    f.sheet->cancel();
    EXPECT_EQ(done.last().first().toString(), u"Diagnostics export cancelled."_qs);

    // Shown again after the save, the sheet starts afresh, as at its first
    // showing: not busy, a preview of its own, and Save ready once it is in.
    f.sheet->open();
    EXPECT_FALSE(f.sheet->busy());
    EXPECT_TRUE(f.sheet->failure().isEmpty());
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    EXPECT_TRUE(f.sheet->preview().contains(u"=== errors.txt ==="_qs)) << f.sheet->preview().toStdString();
    EXPECT_EQ(f.sheet->saveTitle(), u"Save Bundle…"_qs);
    // The switch too starts on at each showing.
    f.sheet->setRedacted(false);
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    f.sheet->cancel();
    f.sheet->open();
    EXPECT_TRUE(f.sheet->redacted());
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));
    f.sheet->save(QUrl::fromLocalFile(out.file(QStringLiteral("again.tgz"))));
    ASSERT_TRUE(f.settle([&] { return done.count() == 4; }));
    EXPECT_EQ(done.last().first().toString(), u"Diagnostics bundle saved: again.tgz"_qs);
}

// A long chat history is a store file of hundreds of megabytes, and the
// inventory reads each store file whole to parse out its schema version.
// Done on the window's thread, the window froze for seconds each time the
// sheet opened or the switch flipped.
TEST(DiagnosticsSheet, ALargeHistoryIsReadOffTheWindowsThread)
{
    DiagSheetFixture f;
    const QByteArray message = "{\"role\":\"assistant\",\"text\":\"" + QByteArray(4000, 'x') + "\"},";
    QByteArray history = "{\"schemaVersion\":1,\"messages\":[" + message.repeated(16000) + "{}]}";
    writeFile(f.dir.file(QStringLiteral("large-history.json")), history);
    history.clear();
    const auto windowThreadSeconds = [] {
        timespec spent{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
    };

    for (const bool redacted : { true, false }) {
        SCOPED_TRACE(redacted ? "redacted" : "not redacted");
        const double before = windowThreadSeconds();
        if (redacted)
            f.sheet->open();
        else
            f.sheet->setRedacted(false);
        for (int i = 0; i < 6000 && !f.sheet->canSave() && f.sheet->failure().isEmpty(); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(f.sheet->canSave()) << f.sheet->failure().toStdString();
        // Parsing the file takes the better part of a second of processor time.
        EXPECT_LT(windowThreadSeconds() - before, 0.2);

        const Json inventory =
                Json::parse(f.sheet->reviewedBodies()->value(QStringLiteral("store-inventory.json")).toStdString());
        bool listed = false;
        for (const auto &entry : inventory) {
            if (entry.value("file", std::string()) == "large-history.json") {
                listed = true;
                EXPECT_EQ(entry["schemaVersion"], 1);
            }
        }
        EXPECT_TRUE(listed);
    }
}

// The technical lines are read again whenever what they are made of changes:
// a sandbox switch or an executable chosen while no host runs, and the
// version and schema a host reports.
TEST(DiagnosticsSheet, TheTechnicalLinesFollowThePostureAndTheHostsVersion)
{
    DiagSheetFixture f;
    QSignalSpy redraws(f.sheet.get(), &DiagnosticsSheetModel::changed);
    const QString before = f.sheet->serveArgumentsLine();
    EXPECT_FALSE(before.contains(u"--disable-shell"_qs)) << before.toStdString();

    f.model->preferences().setBool(QStringLiteral("corvel.serveDisableShell"), true);
    EXPECT_GE(redraws.count(), 1);
    EXPECT_TRUE(f.sheet->serveArgumentsLine().contains(u"--disable-shell"_qs)) << f.sheet->serveArgumentsLine().toStdString();

    redraws.clear();
    f.model->setMuseResolvedVersions({ { f.model->effectiveMusePath().value_or(QString()), QStringLiteral("1.4.0-R4161.1") } });
    EXPECT_GE(redraws.count(), 1);
    redraws.clear();
    f.model->setMuseSchemaFingerprintOverride(QStringLiteral("sha256:0123456789abcdef"));
    EXPECT_GE(redraws.count(), 1);
    EXPECT_TRUE(f.sheet->protocolLine().contains(u" \u00b7 schema sha256:"_qs)) << f.sheet->protocolLine().toStdString();
}

TEST(DiagnosticsSheet, ViewShowsThePreviewAndCancels)
{
    // The home the save dialog starts in, set before the model and the
    // window start threads that read it, and restored after they stopped.
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.path().toUtf8());
    const ScopedEnv configEnv("XDG_CONFIG_HOME", home.file(QStringLiteral(".config")).toUtf8());
    DiagSheetFixture f;
    f.model->setRuntimeError(QStringLiteral("The host stopped answering."));
    // From the sheet's making to its last dialog.
    LogCapture logs;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Corvel.Ui\n"
                      "ApplicationWindow { width: 600; height: 520; visible: true; color: VudavTheme.ground\n"
                      "  property alias sheetView: s\n"
                      "  DiagnosticsSheet { id: s } }",
                      QUrl());
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    ASSERT_TRUE(window);
    QObject *view = made->property("sheetView").value<QObject *>();
    ASSERT_TRUE(view);
    QString outcome;
    QObject::connect(f.sheet.get(), &DiagnosticsSheetModel::done, [&outcome](const QString &line) { outcome = line; });
    view->setProperty("sheet", QVariant::fromValue(static_cast<QObject *>(f.sheet.get())));
    view->setProperty("open", true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(f.settle([&] { return f.sheet->canSave(); }));

    for (const char *name : { "diagnosticsTitle", "diagnosticsIntro", "diagnosticsRedactToggle", "diagnosticsPreview",
                              "diagnosticsCancel", "diagnosticsSave" }) {
        EXPECT_TRUE(view->findChild<QQuickItem *>(QString::fromLatin1(name))) << name;
    }
    auto *preview = view->findChild<QQuickItem *>(QStringLiteral("diagnosticsPreview"));
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->property("text").toString().contains(u"=== errors.txt ===\nThe host stopped answering."_qs));
    auto *save = view->findChild<QQuickItem *>(QStringLiteral("diagnosticsSave"));
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->isEnabled());
    saveWindowShots(engine, window, QStringLiteral("diagnostics-sheet"));

    // Return and the keypad's Enter save, as the Save button does, with no
    // click into the sheet first. The dialog starts at the bundle's name in
    // the downloads folder, or at home without one, and says nothing about it.
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool downloads;
        QString expected;
    };
    const Case cases[] = {
        { Qt::Key_Return, Qt::NoModifier, false, home.file(QStringLiteral("corvel-diagnostics.tgz")) },
        { Qt::Key_Enter, Qt::KeypadModifier, true, home.file(QStringLiteral("Downloads/corvel-diagnostics.tgz")) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        if (c.downloads)
            QDir().mkpath(home.file(QStringLiteral("Downloads")));
        QTest::keyClick(window, c.key, c.modifiers);
        QObject *savePanel = nullptr;
        EXPECT_TRUE(f.settle([&] {
            savePanel = view->findChild<QObject *>(QStringLiteral("diagnosticsSavePanel"));
            return savePanel && savePanel->property("opened").toBool();
        }));
        ASSERT_TRUE(savePanel);
        EXPECT_EQ(savePanel->property("fileName").toString(), QFileInfo(c.expected).fileName());
        EXPECT_EQ(savePanel->property("currentFolder").toUrl(), QUrl::fromLocalFile(QFileInfo(c.expected).path()));
        QMetaObject::invokeMethod(savePanel, "reject");
        EXPECT_TRUE(f.settle([&] { return !savePanel->property("visible").toBool(); }));
    }
    EXPECT_TRUE(logs.lines().filter(QStringLiteral("Cannot set")).isEmpty()) << logs.lines().join(u'\n').toStdString();

    auto *cancel = view->findChild<QQuickItem *>(QStringLiteral("diagnosticsCancel"));
    ASSERT_TRUE(cancel);
    const QPointF centre = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(f.settle([&] { return !outcome.isEmpty(); }));
    EXPECT_EQ(outcome, u"Diagnostics export cancelled."_qs);
}
