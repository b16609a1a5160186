/*
 * Exercises the secrets section of the settings screen at two levels: its view model and save
 * draft called directly, and its QML view loaded over the same view model with the controls driven
 * by object name. Saving, staging and refreshing run asynchronously through the draft, so a test
 * starts one, may check the busy state at once, then spins the event loop until the draft is idle
 * before it reads results. The fixture and the model share one secret store, which lets a test
 * read what was really written or plant a secret behind the model's back. History scans have a
 * busy flag and a wait of their own.
 */
#include "ui/settings/SecretSaveDraft.h"
#include "ui/settings/SecretsSettingsModel.h"
#include "ui/settings/SettingsViewModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretErrors.h"
#include "support/TestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>


using namespace corvel;

namespace {

// Members are destroyed in reverse order, so content goes before the model it was built on, and
// the model before the clock and preferences it was given as plain pointers. Anything new that the
// model points to has to be declared above model.
struct ViewFixture
{
    ViewFixture()
    {
        CorvelModelStores stores = CorvelModelStores::forDirectory(dir.path());
        // The conversation store made for the directory is swapped for an in-memory one that runs
        // on the manual clock. This has to come before the next statement, which moves stores into
        // the model.
        stores.conversationStore = ConversationStore::inMemory(&clock);
        // Of the three secret stores handed over, only the first is kept by the fixture. A test
        // that reads or writes f.store therefore works on the same object as the model, while the
        // other two start out separate and out of reach.
        model = std::make_unique<CorvelModel>(
                std::move(stores), CorvelModelEnvironment{ &prefs, &clock, store, std::make_shared<EphemeralSecretStore>(),
                                                           std::make_shared<EphemeralSecretStore>() });
        content = std::make_unique<SecretsSettingsModel>(*model);
    }

    void waitForDraft()
    {
        // The result of the wait is dropped, so an operation still busy after 5000 ms does not
        // fail here. It shows up in whatever the test expects next.
        corvel::test::spinEventsUntil([&] { return !(content->draft()->mutationBusy()); }, 5000);
    }
    void waitForHistory()
    {
        // Scans of the history are tracked by historyBusy and not by the draft, so waitForDraft
        // would not wait for them.
        corvel::test::spinEventsUntil([&] { return !(content->historyBusy()); }, 5000);
    }

    test::TempDir dir;
    ManualClock clock;
    PreferenceStore prefs{ QString() };
    std::shared_ptr<EphemeralSecretStore> store = std::make_shared<EphemeralSecretStore>();
    std::unique_ptr<CorvelModel> model;
    std::unique_ptr<SecretsSettingsModel> content;
};

} // namespace

TEST(SecretsSettings, StatusLineFollowsTheListHealth)
{
    ViewFixture f;
    struct Case
    {
        bool unavailable, loaded;
        QStringList names;
        const char *status;
    };
    // The wording depends on three inputs together. With names present, only a list that is
    // unavailable and not loaded gets a line; with none, the flags decide between still checking,
    // unavailable and truly empty. The name "a" with loaded set gives an empty line, because the
    // list then speaks for itself.
    const Case cases[] = {
        { false, false, {}, "Checking the keyring for stored secrets\u2026" },
        { true, false, { "a" }, "Previously known names shown. Refresh to verify their current status." },
        { false, true, { "a" }, "" },
        { true, true, {}, "Secret list unavailable. Refresh to check again." },
        { false, true, {}, "No secrets stored." },
    };
    // One fixture serves every row, so each pass sets all three inputs and nothing carries over
    // from the row before. The count is an empty string for no names, not "0".
    for (const Case &c : cases) {
        f.model->setSecretListUnavailable(c.unavailable);
        f.model->setSecretListLoaded(c.loaded);
        f.model->setSecretNames(c.names);
        EXPECT_EQ(f.content->statusLine(), QString::fromUtf8(c.status));
        EXPECT_EQ(f.content->storedCount(), c.names.isEmpty() ? QString() : QString::number(c.names.size()));
    }
}

TEST(SecretsSettings, SaveRefreshStageAndClearThroughOneDraft)
{
    ViewFixture f;
    SecretSaveDraft &draft = *f.content->draft();
    draft.setNameDraft("   ");
    draft.setValueDraft("  ");
    EXPECT_FALSE(f.content->saveEnabled()) << "a blank name";
    // Only the name changes here. The value is still the two spaces set above, so the button
    // turning on shows that the name is checked for blankness after trimming and the value is not.
    draft.setNameDraft(" api-key ");
    EXPECT_TRUE(f.content->saveEnabled()) << "a value of spaces is a value";
    draft.setValueDraft("tok-0123456789");
    f.content->saveSecret();
    // Read before the event loop runs again, while the save is still under way. Moving this below
    // the wait would find the button back at its usual title.
    EXPECT_EQ(f.content->saveButtonTitle(), QString::fromUtf16(u"Working\u2026"));
    EXPECT_FALSE(f.content->saveEnabled());
    f.waitForDraft();
    EXPECT_EQ(f.content->noticeText(), "Saved secret:// api-key  in the keyring.");
    EXPECT_FALSE(f.content->noticeIsError());
    // A successful save empties both fields. The failed save at the end of this test does the
    // opposite and leaves the entry in place.
    EXPECT_TRUE(draft.nameDraft().isEmpty());
    EXPECT_TRUE(draft.valueDraft().isEmpty());
    // No refresh was asked for: the save itself brings the list up to date and marks it loaded,
    // which is also why the status line below is empty and not the checking text.
    EXPECT_EQ(f.content->storedCount(), "1");
    EXPECT_EQ(f.content->statusLine(), QString());

    // Staging goes through the same draft as saving, so the same wait covers it. Clearing further
    // down takes effect at once and is checked without a wait.
    f.content->stage("api-key");
    f.waitForDraft();
    const QVariantMap row = f.content->rows().first().toMap();
    EXPECT_EQ(row.value("reference").toString(), "secret://api-key");
    EXPECT_TRUE(row.value("staged").toBool());
    EXPECT_TRUE(f.content->showClearStaged());
    f.content->clearStaged();
    EXPECT_FALSE(f.content->rows().first().toMap().value("staged").toBool());
    EXPECT_FALSE(f.content->showClearStaged());

    // A failure the model already shows appears once, above the form.
    draft.setNameDraft("Bad");
    draft.setValueDraft("value");
    f.content->saveSecret();
    f.waitForDraft();
    // The same text reaches both the model's error line and the draft's notice. The content then
    // blanks its own noticeText, so the view does not print the sentence twice.
    EXPECT_EQ(f.content->errorText(), secretTexts::invalidName);
    EXPECT_EQ(draft.notice(), secretTexts::invalidName);
    EXPECT_TRUE(f.content->noticeText().isEmpty());
    EXPECT_EQ(draft.nameDraft(), "Bad") << "the typed entry is kept";
}

TEST(SecretsSettings, EditingDuringASaveKeepsTheNewEntry)
{
    ViewFixture f;
    SecretSaveDraft &draft = *f.content->draft();
    draft.setNameDraft("key");
    draft.setValueDraft("first-value");
    // save returns whether it started, not whether it succeeded. The outcome is known only after
    // the wait, from the notice.
    ASSERT_TRUE(draft.save(*f.model));
    EXPECT_FALSE(draft.save(*f.model)) << "busy";
    // The busy guard sits in runMutation too, so even a mutation with nothing to do is turned away
    // while another one runs.
    EXPECT_FALSE(draft.runMutation(nullptr, []() -> QCoro::Task<void> { co_return; }));
    // This edit lands between the start and the end of the save. The running save keeps the value
    // it started with, so the store gets "first-value", and the end of it must not clear the field
    // that now holds "second-value".
    draft.setValueDraft("second-value");
    f.waitForDraft();
    EXPECT_EQ(draft.notice(), "Previous entry saved. Current entry has unsaved changes.");
    EXPECT_EQ(draft.valueDraft(), "second-value");
    EXPECT_EQ(f.store->value("key"), "first-value");

    // A draft built with a fixed name and saved with its own success text. Unlike the form's draft
    // it still has its name after the save, ready for the next value.
    SecretSaveDraft voice(QStringLiteral("meta-voice"));
    voice.setValueDraft("voice-key-1");
    voice.save(*f.model, QStringLiteral("meta-voice"), QStringLiteral("Key saved in the keyring."));
    // waitForDraft looks only at the content's draft, so this second draft needs its own wait.
    corvel::test::spinEventsUntil([&] { return !(voice.mutationBusy()); }, 5000);
    EXPECT_EQ(voice.notice(), "Key saved in the keyring.");
    EXPECT_EQ(voice.nameDraft(), "meta-voice");
}

TEST(SecretsSettings, ShowingTheScreenRereadsTheListAndLeavesTheFormAlone)
{
    ViewFixture f;
    SettingsViewModel screen(*f.model);
    // The content comes from the screen and not from the fixture, so the waits below watch this
    // draft; f.waitForDraft() would look at the fixture's one.
    auto *content = qobject_cast<SecretsSettingsModel *>(screen.secretsContent());
    ASSERT_TRUE(content);
    SecretSaveDraft &draft = *content->draft();
    draft.setNameDraft("api-key");
    draft.setValueDraft("tok-0123456789");
    content->saveSecret();
    corvel::test::spinEventsUntil([&] { return !draft.mutationBusy(); }, 5000);
    ASSERT_EQ(content->noticeText(), "Saved secret://api-key in the keyring.");

    // Stored meanwhile by another program: showing the screen again finds it.
    f.store->setValue("ghp-0123456789", "github-token");
    // Showing the screen starts reading the list and returns before the result is in. The two
    // checks that follow have to run before the next spin to see the form during that read.
    screen.appeared();
    EXPECT_FALSE(content->busy()) << "the form's buttons stay usable while the list is read";
    EXPECT_EQ(content->saveButtonTitle(), "Save secret");
    // The read does not make the content busy, so there is no flag to wait for. The wait is on the
    // result, two names in the model.
    corvel::test::spinEventsUntil([&] { return f.model->secretNames().size() == 2; }, 5000);
    EXPECT_EQ(f.model->secretNames(), QStringList({ "api-key", "github-token" }));
    EXPECT_EQ(content->noticeText(), "Saved secret://api-key in the keyring.") << "the last result line stays";
}

TEST(SecretsSettings, HistoryLinesCountEveryKindOfTextAndTheChats)
{
    ViewFixture f;
    // Before any result exists the line is empty, which differs from the "No stored secret values
    // found." of a result that counted nothing.
    EXPECT_TRUE(f.content->exposureLine().isEmpty());
    // The first number is the count of chats, the inner braces count the kinds of text. Designated
    // initializers must follow declaration order, so titles stand before drafts here, while the
    // sentence names messages, drafts, then titles. For 2, 1 and 1 it reads "2 messages, 1 draft
    // and 1 title", each noun singular or plural by its own count.
    const struct
    {
        HistoryExposure exposure;
        const char *line;
        const char *redact;
    } cases[] = {
        { { 1, { .messages = 1 } }, "1 message in 1 chat is carrying stored secret values.", "Redact 1 message" },
        { { 2, { .messages = 3 } }, "3 messages in 2 chats are carrying stored secret values.", "Redact 3 messages" },
        // A value nothing but a draft or a title holds is still found, and redacted.
        { { 1, { .drafts = 1 } }, "1 draft in 1 chat is carrying stored secret values.", "Redact 1 draft" },
        { { 2, { .titles = 2 } }, "2 titles in 2 chats are carrying stored secret values.", "Redact 2 titles" },
        { { 2, { .messages = 2, .titles = 1, .drafts = 1 } },
          "2 messages, 1 draft and 1 title in 2 chats are carrying stored secret values.",
          "Redact 2 messages, 1 draft and 1 title" },
        { { 1, { .planSteps = 1 } }, "1 plan step in 1 chat is carrying stored secret values.", "Redact 1 plan step" },
    };
    for (const auto &c : cases) {
        f.model->setHistoryExposure(c.exposure);
        EXPECT_EQ(f.content->exposureLine(), c.line);
        EXPECT_TRUE(f.content->exposureIsWarning()) << c.line;
        EXPECT_EQ(f.content->redactButtonTitle(), c.redact);
    }
    // A result of zero chats counts as a finished check: no warning, a line that says so, and an
    // empty redact title because there is nothing to redact.
    f.model->setHistoryExposure(HistoryExposure{ 0, {} });
    EXPECT_FALSE(f.content->exposureIsWarning());
    EXPECT_EQ(f.content->exposureLine(), "No stored secret values found.");
    EXPECT_TRUE(f.content->redactButtonTitle().isEmpty());

    f.content->scanHistory();
    // The scan is still running here, as the event loop has not turned since it was started. The
    // title returns to "Scan stored history" once historyBusy falls.
    EXPECT_EQ(f.content->scanButtonTitle(), QString::fromUtf16(u"Checking\u2026"));
    f.waitForHistory();
    EXPECT_EQ(f.content->exposureLine(), "No stored secret values found.");
    EXPECT_EQ(f.content->scanButtonTitle(), "Scan stored history");
}

namespace {

// Items a Repeater makes are children of the layout's item tree, not of the
// view's QObject tree: search both.
QObject *secretsViewItem(QObject *root, const QString &name)
{
    // The search goes depth first and stops at the first match, the root included. When several
    // rows carry the same object name, such as secretReference, the caller gets the first one
    // reached.
    if (root->objectName() == name)
        return root;
    if (auto *item = qobject_cast<QQuickItem *>(root))
        for (QQuickItem *child : item->childItems())
            if (QObject *found = secretsViewItem(child, name))
                return found;
    // An item can be reached through both trees and be visited twice. That costs time but does not
    // change the result, since a visit only compares names.
    for (QObject *child : root->children())
        if (QObject *found = secretsViewItem(child, name))
            return found;
    return nullptr;
}

// The section's QML over a fixture's content, as the settings screen shows it.
struct SecretsViewLoad
{
    explicit SecretsViewLoad(SecretsSettingsModel *content)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The property has to be set before create(), because the content binding in the QML below
        // is evaluated while the object is built. The engine does not take ownership, so the
        // fixture must outlive this loader and is declared before it in the tests.
        engine.rootContext()->setContextProperty(QStringLiteral("secretsContent"), content);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Corvel.Ui\nSecretsSettingsContent { content: secretsContent }", QUrl());
        view.reset(component.create());
        // Read after create(), so it covers errors in loading as well as in creation. A failed
        // load leaves view null, and the tests print this text in their assertion.
        error = component.errorString();
    }

    // Declared above view so that it is destroyed after it: the QML object must not outlive its
    // engine.
    QQmlEngine engine;
    std::unique_ptr<QObject> view;
    QString error;
};

} // namespace

TEST(SecretsSettings, TheViewSavesAndStagesThroughItsControls)
{
    ViewFixture f;
    // Without this the model counts as not having read its list, and the status line would be the
    // checking text instead of "No secrets stored."
    f.model->setSecretListLoaded(true);
    SecretsViewLoad loaded(f.content.get());
    ASSERT_TRUE(loaded.view) << loaded.error.toStdString();
    QQmlEngine &engine = loaded.engine;
    std::unique_ptr<QObject> &view = loaded.view;
    // Looks the item up afresh on each call, because the row items do not exist until a secret is
    // stored.
    const auto find = [&](const char *name) {
        QObject *found = secretsViewItem(view.get(), QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    };
    EXPECT_EQ(find("secretsStatusLine")->property("text").toString(), "No secrets stored.");

    // Type into both fields as a user would, then press the save button.
    QObject *name = find("secretName");
    QObject *value = find("secretValue");
    EXPECT_FALSE(find("secretSave")->property("enabled").toBool());
    name->setProperty("text", "api-key");
    // Setting the text property from code does not emit textEdited, which a Qt text input sends
    // for edits by a user. Without this call the form would not be told as it is when someone
    // types.
    QMetaObject::invokeMethod(name, "textEdited");
    value->setProperty("text", "tok-0123456789");
    QMetaObject::invokeMethod(value, "textEdited");
    // In Qt Quick 2 is TextInput.Password.
    EXPECT_EQ(value->property("echoMode").toInt(), 2) << "the value is masked";
    QObject *save = find("secretSave");
    ASSERT_TRUE(save->property("enabled").toBool());
    // Emitting clicked runs the button's handler without a mouse event, and would do so on a
    // disabled button too. The assertion on enabled just before is what shows that a user could
    // have pressed it.
    QMetaObject::invokeMethod(save, "clicked");
    f.waitForDraft();
    EXPECT_EQ(f.store->value("api-key"), "tok-0123456789");
    EXPECT_EQ(find("secretsNotice")->property("text").toString(), "Saved secret://api-key in the keyring.");
    EXPECT_TRUE(name->property("text").toString().isEmpty());
    EXPECT_TRUE(value->property("text").toString().isEmpty());
    EXPECT_EQ(find("secretsStoredCount")->property("text").toString(), "1");

    // The new row: its reference, then staging it for the next turn.
    EXPECT_EQ(find("secretReference")->property("text").toString(), "secret://api-key");
    QObject *stage = find("secretUseInNextTurn");
    EXPECT_EQ(stage->property("objectName").toString(), "secretUseInNextTurn");
    QMetaObject::invokeMethod(stage, "clicked");
    f.waitForDraft();
    EXPECT_TRUE(find("secretStaged")->property("visible").toBool());
    EXPECT_TRUE(find("secretsClearStaged")->property("visible").toBool());
    // Checked on the model as well, so the visible badge is known to reflect real staging and not
    // only the state of the view.
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList{ "api-key" });

    // Every labelled control carries its label for assistive technology.
    for (const auto &[objectName, label] : { std::pair{ "secretsRefresh", "Refresh" }, std::pair{ "secretSave", "Save secret" },
                                             std::pair{ "secretsScanHistory", "Scan stored history" },
                                             std::pair{ "secretRemove", "Remove" },
                                             std::pair{ "secretsClearStaged", "Clear staged secrets" } })
        EXPECT_EQ(find(objectName)->property("text").toString(), QString::fromLatin1(label)) << objectName;

    // Pictures for a look, light and dark, when asked for.
    if (const QByteArray folder = qgetenv("CORVEL_SECRETS_SHOTS"); !folder.isEmpty()) {
        // setValue takes the value first and the name second. These two join api-key, which makes
        // the three names waited for below.
        f.store->setValue("ghp-0123456789", "github-token");
        f.store->setValue("x-0123456789", QStringLiteral("staging-cluster-deploy-key-region-one"));
        QMetaObject::invokeMethod(find("secretsRefresh"), "clicked");
        f.waitForDraft();
        corvel::test::spinEventsUntil([&] { return !(f.model->secretNames().size() < 3); }, 3000);
        f.model->setSecretsError(QStringLiteral("Could not remove secret://old-key from the keyring. It remains available "
                                                "until removal succeeds."));
        f.model->setHistoryExposure(HistoryExposure{ 2, { .messages = 5 } });
        QQuickWindow window;
        auto *item = qobject_cast<QQuickItem *>(view.get());
        ASSERT_TRUE(item);
        // This sets the visual parent only. The view is still owned by the loader, and the window,
        // declared later and in an inner scope, goes away first.
        item->setParentItem(window.contentItem());
        item->setX(16);
        item->setY(16);
        item->setWidth(600);
        // The view is 600 wide with a margin of 16 on each side, hence 632, and the height gets
        // the same 32.
        window.resize(632, int(item->implicitHeight()) + 32);
        // The theme singleton of this engine, reached as views reach it.
        QQmlComponent themeHolder(&engine);
        themeHolder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> holder(themeHolder.create());
        QObject *theme = holder ? holder->property("theme").value<QObject *>() : nullptr;
        ASSERT_TRUE(theme) << themeHolder.errorString().toStdString();
        for (const bool dark : { false, true }) {
            if (theme)
                theme->setProperty("dark", dark);
            if (theme)
                window.setColor(theme->property("ground").value<QColor>());
            window.show();
            QTest::qWait(100);
            // The content's height can change once it has been laid out and drawn in the new
            // theme, so the window is fitted again before the picture is taken.
            window.resize(632, int(item->implicitHeight()) + 32);
            QTest::qWait(50);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + QStringLiteral("/secrets-%1.png").arg(dark ? "dark" : "light"));
        }
    }
}

TEST(SecretsSettings, ALongNameGivesUpItsMiddleToTheRowButtons)
{
    ViewFixture f;
    // The longest name the rules allow, with ends that tell where it was cut.
    const QString name = QStringLiteral("begin-") + QString(54, QLatin1Char('x')) + QStringLiteral("-end");
    // Six characters in "begin-", 54 of x and four in "-end" make 64.
    ASSERT_EQ(name.size(), 64);
    f.store->setValue("value-0123456789", name);
    // The secret was put straight into the store, so the model does not know it until it reads the
    // list again.
    f.content->refresh();
    f.waitForDraft();
    ASSERT_EQ(f.model->secretNames(), QStringList{ name });

    SecretsViewLoad loaded(f.content.get());
    ASSERT_TRUE(loaded.view) << loaded.error.toStdString();
    std::unique_ptr<QObject> &view = loaded.view;
    QQuickWindow window;
    auto *item = qobject_cast<QQuickItem *>(view.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setWidth(420);
    window.resize(420, 800);
    window.show();
    auto *reference = qobject_cast<QQuickItem *>(secretsViewItem(view.get(), QStringLiteral("secretReference")));
    auto *use = qobject_cast<QQuickItem *>(secretsViewItem(view.get(), QStringLiteral("secretUseInNextTurn")));
    ASSERT_TRUE(reference && use);
    // Laid out: the row gives the reference the room its buttons leave.
    ASSERT_TRUE(corvel::test::spinEventsUntil(
            [&] { return use->width() > 0 && reference->width() > 0 && reference->x() + reference->width() <= use->x(); },
            3000));
    // Uses contentWidth, the width of the drawn text, and not the item's width: text can spill out
    // of an item whose box ends in the right place. The sum is compared with the x of the button,
    // which works because both positions are measured in the row.
    const auto drawnClear = [&] { return reference->x() + reference->property("contentWidth").toDouble() <= use->x(); };
    EXPECT_TRUE(corvel::test::spinEventsUntil(drawnClear, 3000)) << "the reference is drawn clear of its buttons";

    const QString shown = reference->property("text").toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("secret://b"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-end"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    if (const QByteArray shot = qgetenv("CORVEL_SECRETS_LONG_SHOT"); !shot.isEmpty())
        window.grabWindow().save(QString::fromLocal8Bit(shot));

    // Taken to select and copy, it is the whole reference.
    reference->forceActiveFocus();
    // The shortening is for display only: with focus the text is the full 73 characters again, so
    // a copy does not pick up the ellipsis.
    EXPECT_EQ(reference->property("text").toString(), QStringLiteral("secret://") + name);
}

// A certificate chain or an encoded key file can run past the 32,767
// characters a Qt text field keeps by default: pasted into the value field,
// it is saved whole, line breaks and all, not cut where that default ends.
TEST(SecretsSettings, ALongPastedValueIsSavedWhole)
{
    ViewFixture f;
    f.model->setSecretListLoaded(true);
    QString chain;
    for (int certificate = 0; certificate < 24; ++certificate) {
        chain += QStringLiteral("-----BEGIN CERTIFICATE-----\n");
        // Each line is 64 equal letters, and the letter moves on with every line and certificate,
        // so a lost or swapped line changes the text. One certificate comes to 28 + 30 * 65 + 26 =
        // 2004 characters, and 24 of them to 48,096.
        for (int line = 0; line < 30; ++line)
            chain += QString(64, QChar(u'A' + (certificate + line) % 26)) + u'\n';
        chain += QStringLiteral("-----END CERTIFICATE-----\n");
    }
    ASSERT_GT(chain.size(), 40000);

    SecretsViewLoad loaded(f.content.get());
    ASSERT_TRUE(loaded.view) << loaded.error.toStdString();
    QObject *name = secretsViewItem(loaded.view.get(), QStringLiteral("secretName"));
    QObject *value = secretsViewItem(loaded.view.get(), QStringLiteral("secretValue"));
    QObject *save = secretsViewItem(loaded.view.get(), QStringLiteral("secretSave"));
    ASSERT_TRUE(name && value && save);
    name->setProperty("text", "ca-chain");
    QMetaObject::invokeMethod(name, "textEdited");
    QGuiApplication::clipboard()->setText(chain);
    // No textEdited is sent by hand here, unlike for the name. The paste has to tell the form by
    // itself, and the enabled save button below shows that it did.
    QMetaObject::invokeMethod(value, "paste");
    EXPECT_EQ(value->property("length").toInt(), chain.size());
    ASSERT_TRUE(save->property("enabled").toBool());
    QMetaObject::invokeMethod(save, "clicked");
    f.waitForDraft();
    const QString saved = f.store->value("ca-chain");
    EXPECT_EQ(saved.size(), chain.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 48,096 characters.
    // The size check above gives the useful number.
    EXPECT_TRUE(saved == chain);
}
