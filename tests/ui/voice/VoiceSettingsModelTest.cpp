/*
 * Drives the voice settings panes over a model made for each test, with a loopback server
 * answering as the premium speech service and, in two tests, a keyring that can be held back. A
 * pane's action starts work that finishes later, so a test calls it, spins the event loop until
 * the busy flags drop, and then reads the notice, the preferences and the stored key. The stalled
 * keyring test advances the fixture's clock instead of waiting. The spoken voice tests supply
 * their own voice lists, which the pane reads on a worker thread.
 */
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include "support/LoopbackHttpServer.h"
#include "ui/voice/PremiumVoiceSettingsModel.h"
#include "ui/voice/VoiceSettingsModel.h"
#include "voice/PremiumVoiceKeyIO.h"
#include "voice/SpeechSpeaker.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The result of the spin is dropped, so a timeout is no failure by itself: the expectation after
// the call has to catch it. A condition that stays false spins for the whole time, which is how
// tests give something unwanted the chance to happen.
void voicePaneSpin(const std::function<bool()> &done, int timeoutMs = 10000)
{
    spinEventsUntil(done, timeoutMs);
}

// The premium speech service on this computer: a voice list and speech.
struct PremiumServiceStandIn
{
    // Set to 401 by a test to have the key refused. It applies to the voice list alone; speech
    // requests are still answered with the default status.
    int voicesStatus = 200;
    QList<std::pair<QString, QString>> voices{ { "v-amy", "Amy" }, { "v-ben", "Ben" }, { "v-cleo", "Cleo" } };
    // Goes up for any request outside the voice list path, so it shows whether and how often
    // speech access was tried.
    int speechRequests = 0;

    LoopbackResponse answer(const LoopbackRequest &request)
    {
        LoopbackResponse r;
        if (request.path.startsWith("/v2/voices")) {
            r.status = voicesStatus;
            r.headers = { { "Content-Type", "application/json" } };
            QJsonArray list;
            for (const auto &[id, name] : voices)
                list.append(QJsonObject{ { "voice_id", id }, { "name", name } });
            // With has_more false the list is complete in one page, and the client has no reason
            // to ask for another.
            r.body = QJsonDocument(QJsonObject{ { "voices", list }, { "has_more", false } }).toJson();
            return r;
        }
        ++speechRequests;
        r.headers = { { "Content-Type", "audio/mpeg" } };
        r.body = "ID3mp3";
        return r;
    }
};

// A premium pane wired to the local service and to the keyring access of the model fixture. The
// base class is built first and destroyed last, so the model outlives the pane that points to it.
struct PremiumPaneFixture : ModelFixture
{
    PremiumPaneFixture()
        : ModelFixture(OwnPremiumKeyAccess{}),
          server([this](const LoopbackRequest &request) { return service.answer(request); }), io(*premiumKeyIO),
          pane(model.get())
    {
        // The pane already exists when the address is set, but no test has asked it for anything
        // yet, so its requests go to the local server.
        model->preferences().setString(CorvelModel::elevenLabsBaseURLKey, QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    }

    void settle()
    {
        // All three flags are needed, as a save or a check can pass from one kind of work to
        // another. Call this after the action it waits for: with no flag raised there is nothing
        // to wait on.
        voicePaneSpin([&] { return !pane.checkingKey() && !pane.saving() && !pane.loading(); });
    }
    QString storedKey() const
    {
        // Reads the store directly, so a test sees what was really kept and not what the pane
        // reports. The name is looked up first, and a missing key comes back as an empty string.
        const SecretStoreRef store = model->elevenLabsKeyStore();
        return store->names().contains(QStringLiteral("api-key")) ? store->value(QStringLiteral("api-key")) : QString();
    }

    // The order of these members matters. The server's callback uses the service, so the service
    // must be built before the server and destroyed after it; the pane comes last and so goes
    // first.
    PremiumServiceStandIn service;
    LoopbackHttpServer server;
    PremiumVoiceKeyIO &io;
    PremiumVoiceSettingsModel pane;
};

// The new key is tried against the service before anything is written, so a refusal leaves the old
// one in place.
TEST(PremiumVoiceSettingsTest, ARejectedKeyLeavesTheKeyringAsItWas)
{
    PremiumPaneFixture f;
    // Stored behind the pane's back, so that appear() has a key to find and the titles speak of
    // replacing it.
    f.model->elevenLabsKeyStore()->setValue(QStringLiteral("old-key"), QStringLiteral("api-key"));
    // The check may end before appear() returns when the keyring answers at
    // once, so what counts is that the pane said it was checking.
    bool showedChecking = false;
    QObject::connect(&f.pane, &PremiumVoiceSettingsModel::changed, &f.pane,
                     [&] { showedChecking = showedChecking || f.pane.checkingKey(); });
    f.pane.appear();
    EXPECT_TRUE(showedChecking) << "the pane opens checking";
    f.settle();
    ASSERT_TRUE(f.pane.hasKey());
    EXPECT_EQ(f.pane.saveTitle(), "Replace key");
    EXPECT_EQ(f.pane.verifyTitle(), "Verify the replacement key?");

    // Changed only now, after the old key has been checked against a service that still accepted
    // it.
    f.service.voicesStatus = 401;
    f.pane.setKeyDraft(QStringLiteral("  new-key \n"));
    f.pane.setConfirmingKeyVerification(true);
    EXPECT_EQ(f.service.speechRequests, 0) << "the confirmation alone starts nothing";
    f.pane.saveKey();
    // Read before the event loop runs again, so saveKey() itself must set this notice before it
    // returns.
    EXPECT_EQ(f.pane.notice(), QStringLiteral("Checking key, voices, and speech access\u2026"));
    f.settle();
    EXPECT_EQ(f.pane.notice(), QStringLiteral("Key not saved. Any existing key remains in the keyring. ElevenLabs rejected the "
                                              "API key. Replace it in Settings \u2192 Voice."));
    EXPECT_FALSE(f.pane.saving());
    EXPECT_EQ(f.pane.keyDraft(), QStringLiteral("  new-key \n")) << "the typed key stays for another try";
    EXPECT_EQ(f.storedKey(), "old-key");
}

TEST(PremiumVoiceSettingsTest, AVerifiedKeyIsSavedAndItsVoicesListed)
{
    PremiumPaneFixture f;
    f.pane.appear();
    f.settle();
    ASSERT_FALSE(f.pane.hasKey());
    EXPECT_EQ(f.pane.keyPlaceholder(), "Paste API key");
    f.pane.setKeyDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(f.pane.saveEnabled());
    f.pane.saveKey();
    EXPECT_FALSE(f.pane.notice()) << "a blank key does nothing";

    // A speaker is put in place so that the test can see the save drop it.
    f.model->setSpeechOutput(std::shared_ptr<SpeechSpeaking>(std::make_shared<SpeechSpeaker>()));
    f.pane.setKeyDraft(QStringLiteral(" sk-good "));
    ASSERT_TRUE(f.pane.saveEnabled());
    f.pane.saveKey();
    f.settle();
    EXPECT_EQ(f.pane.notice(), QStringLiteral("Key saved. Speech access verified and voices loaded."));
    // The draft was " sk-good " with a blank on each side.
    EXPECT_EQ(f.storedKey(), "sk-good") << "stored as verified, without the blanks";
    EXPECT_EQ(f.service.speechRequests, 1) << "speech was verified once";
    EXPECT_TRUE(f.pane.hasKey());
    EXPECT_TRUE(f.pane.keyDraft().isEmpty());
    EXPECT_EQ(f.model->elevenLabsVoiceID(), "v-amy") << "the first voice when none was chosen";
    EXPECT_EQ(f.pane.selectedVoiceID(), "v-amy");
    EXPECT_FALSE(f.model->speechOutput()) << "the next reply builds its speaker afresh";

    // Shown again: the key is found and the voices listed.
    f.pane.disappear();
    f.pane.appear();
    f.settle();
    EXPECT_EQ(f.pane.notice(), QStringLiteral("3 voices available."));
    // The three voices follow one entry that stands for no choice, so a voice's index in the menu
    // is one more than in the service's list.
    ASSERT_EQ(f.pane.voiceItems().size(), 4);
    EXPECT_EQ(f.pane.voiceItems().first().toMap().value("title"), "Choose a voice");

    // A stored voice the account lacks stays, and says so.
    f.model->setElevenLabsVoiceID(QStringLiteral("v-gone"));
    f.pane.appear();
    f.settle();
    EXPECT_EQ(f.pane.notice(), QStringLiteral("Saved voice is not in the loaded list. Choose another if playback fails."));
    EXPECT_EQ(f.pane.voiceItems().last().toMap().value("title"), "Saved voice not in loaded list");
    // Index 0 is the entry for no choice, 1 to 3 are the loaded voices, and the missing one is
    // added behind them at 4.
    EXPECT_EQ(f.pane.selectedVoiceIndex(), 4);

    // Removal: replies go back to the system voice.
    bool removed = false;
    // This callback only records the call. The provider going back to the system voice below is
    // therefore not the callback's doing.
    f.pane.onKeyRemoved = [&] { removed = true; };
    f.model->setSpokenReplyProvider(CorvelModel::SpokenReplyProvider::elevenLabs);
    f.pane.removeKey();
    f.settle();
    EXPECT_TRUE(removed);
    EXPECT_EQ(f.pane.notice(), QStringLiteral("Key removed from this computer."));
    EXPECT_FALSE(f.pane.hasKey());
    EXPECT_TRUE(f.pane.voices().isEmpty());
    EXPECT_EQ(f.model->spokenReplyProvider(), CorvelModel::SpokenReplyProvider::apple);
    EXPECT_TRUE(f.model->elevenLabsVoiceID().isEmpty());
    EXPECT_TRUE(f.storedKey().isEmpty());
}

TEST(PremiumVoiceSettingsTest, AConversationDisablesTheChangesAndAStartedSaveStoresNothing)
{
    PremiumPaneFixture f;
    f.pane.appear();
    f.settle();
    f.pane.setKeyDraft(QStringLiteral("sk-late"));
    f.pane.saveKey();
    // The conversation has to begin after saveKey() and before the event loop runs. The save is
    // then already under way and must notice the conversation before it writes; set any earlier,
    // this would test only the refusal to start.
    f.model->setTalkActive(true);
    f.settle();
    EXPECT_EQ(f.pane.notice(), QStringLiteral("End the conversation before changing the voice key."));
    EXPECT_TRUE(f.storedKey().isEmpty());
    EXPECT_FALSE(f.pane.saveEnabled());
    EXPECT_FALSE(f.pane.qualityEnabled());
    EXPECT_TRUE(f.pane.retryEnabled() == false);
    f.model->setTalkActive(false);
}

// A keyring that does not answer: a read is open when a save overlaps it, so
// the read goes stale. A check shows the pending notice, which turns into the
// stalled one once that read has been stale for 8 s, and not before.
TEST(PremiumVoiceSettingsTest, AReadLeftOpenTurnsThePendingNoticeIntoTheStalledOne)
{
    using namespace std::chrono_literals;
    PremiumPaneFixture f;
    auto keyring = std::make_shared<ControlledStore>();
    f.model->setElevenLabsKeyStore(keyring);
    // Requests to this store now stay open until release().
    keyring->hold();
    const auto read = f.io.startRead(keyring, 8s);
    // Starting the save is enough and nothing waits for it here. It overlaps the open read, which
    // makes that read stale from this moment, with the full 8 s still to run.
    auto saving = f.io.save(QStringLiteral("sk-new"), keyring, 8s);
    ASSERT_EQ(f.io.staleReadTimeRemaining(keyring, 8s), std::optional<std::chrono::nanoseconds>(8s));

    f.pane.checkKey();
    voicePaneSpin([&] { return f.pane.keyMutationPending(); });
    EXPECT_FALSE(f.pane.stalledKeyRead());
    EXPECT_EQ(f.pane.notice(), QStringLiteral("The keyring is still processing an earlier request. Check again shortly."));

    f.clock.advance(7900ms);
    // Real time passes here while the fixture's clock stands at 7.9 s, giving a notice that comes
    // too early the chance to show.
    voicePaneSpin([] { return false; }, 200);
    EXPECT_FALSE(f.pane.stalledKeyRead());
    // 7900 ms and 100 ms make exactly 8 s, so reaching the limit already counts as stalled.
    f.clock.advance(100ms);
    voicePaneSpin([&] { return f.pane.stalledKeyRead(); }, 5000);
    EXPECT_TRUE(f.pane.stalledKeyRead());
    EXPECT_TRUE(f.pane.notice()->startsWith(QStringLiteral("An earlier keyring request has not finished")));

    // The held requests are let go and waited for, so that none is still open when the fixture is
    // torn down.
    keyring->release();
    voicePaneSpin([&] { return keyring->waiting() == 0 && !f.io.changePending(keyring); });
}

// What the pane last announced is what the window shows: a check that
// starts after a pending request shows itself checking while the keyring
// has not answered, not the earlier request.
TEST(PremiumVoiceSettingsTest, ACheckAfterAPendingRequestShowsItselfChecking)
{
    using namespace std::chrono_literals;
    PremiumPaneFixture f;
    auto keyring = std::make_shared<ControlledStore>();
    f.model->setElevenLabsKeyStore(keyring);
    QString shown;
    // Records the text at each announcement, as a window bound to the signal would. Asking the
    // pane directly would hide a state that changed without being announced.
    QObject::connect(&f.pane, &PremiumVoiceSettingsModel::changed, &f.pane, [&] { shown = f.pane.keyStateText(); });
    keyring->hold();
    const auto read = f.io.startRead(keyring, 8s);
    auto saving = f.io.save(QStringLiteral("sk-new"), keyring, 8s);
    f.pane.checkKey();
    voicePaneSpin([&] { return f.pane.keyMutationPending(); });
    EXPECT_EQ(shown, QStringLiteral("The keyring is still finishing a request. Check again before editing."));

    // The old read ends; the keyring is slow again for the next check.
    keyring->release();
    // Both the open requests and the pending change must be gone, or the next check would report
    // the earlier request again.
    voicePaneSpin([&] { return keyring->waiting() == 0 && !f.io.changePending(keyring); });
    keyring->hold();
    f.pane.checkKey();
    // One waiting request means the new check has reached the held keyring, so the pane is caught
    // in the middle of it.
    voicePaneSpin([&] { return keyring->waiting() == 1; });
    EXPECT_EQ(shown, QStringLiteral("Checking the keyring\u2026"));
    keyring->release();
    f.settle();
    // The last announced text must match the present state, so the end of the check was announced
    // as well.
    EXPECT_EQ(shown, f.pane.keyStateText());
}

// The confirmation's button closes it even when the change may no longer
// start (a conversation began while it was open).
TEST(PremiumVoiceSettingsTest, ARefusedChangeStillClosesItsConfirmation)
{
    PremiumPaneFixture f;
    f.model->elevenLabsKeyStore()->setValue(QStringLiteral("old-key"), QStringLiteral("api-key"));
    f.pane.appear();
    f.settle();
    ASSERT_TRUE(f.pane.hasKey());
    // These start empty, and an empty optional does not equal false. The expectations below thus
    // also prove that a change was announced.
    std::optional<bool> verifyingShown;
    std::optional<bool> removingShown;
    QObject::connect(&f.pane, &PremiumVoiceSettingsModel::changed, &f.pane, [&] {
        verifyingShown = f.pane.confirmingKeyVerification();
        removingShown = f.pane.confirmingRemoval();
    });
    f.pane.setKeyDraft(QStringLiteral("sk-new"));
    f.pane.setConfirmingKeyVerification(true);
    f.pane.setConfirmingRemoval(true);
    // Begins with both confirmations already open, so the two calls that follow are refused but
    // still have to close them.
    f.model->setTalkActive(true);
    f.pane.saveKey();
    f.pane.removeKey();
    EXPECT_EQ(verifyingShown, false);
    EXPECT_EQ(removingShown, false);
    EXPECT_EQ(f.storedKey(), "old-key");
    f.model->setTalkActive(false);
}

// Stands in for a speaker: it records what it is asked to say, makes no sound and finishes at
// once.
class SampleSpeaker : public SpeechSpeaking
{
public:
    QCoro::Task<void> speak(QString text) override
    {
        spoken.append(text);
        // Without co_return this would be no coroutine and would have to build a task to return.
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    bool isSpeaking() const override { return false; }
    QStringList spoken;
    int stops = 0;
};

// Unless all voices are asked for, the menu holds the voices of the set language without the
// novelty ones, plus the chosen voice whatever it is.
TEST(SpokenVoiceSettingsTest, TheVoiceMenuListsTheLocaleLanguageAndTheChosenVoice)
{
    ModelFixture f;
    // The last flag marks a novelty voice, so Bells speaks the right language and is still left
    // out by default. The order here differs from the expected one, so the menu has to sort.
    const QList<SpokenVoiceOption> installed{
        { "en-US/Amy", "Amy", "en-US", SpokenVoiceOption::Quality::standard, false },
        { "en/Bob", "Bob", "en", SpokenVoiceOption::Quality::standard, false },
        { "fr-FR/Zoe", "Zoe", "fr-FR", SpokenVoiceOption::Quality::standard, false },
        { "en-GB/Bells", "Bells", "en-GB", SpokenVoiceOption::Quality::standard, true },
        { "/Blank", "Blank", "", SpokenVoiceOption::Quality::standard, false },
    };
    struct Row
    {
        const char *name;
        QString chosen;
        bool showAll;
        QStringList listed;
        QString caption;
    };
    const QString download = QStringLiteral(
            "Enhanced and premium voices appear here after you install them through the system settings for speech.");
    // The empty id in front is the system default. The rest go by language and not by plain id,
    // which would put en-GB/Bells before en/Bob, as a dash sorts before a slash. A missing voice
    // is not sorted in: de/Gone stands last although de comes before en.
    const QList<Row> rows{
        { "default", "", false, { "", "en/Bob", "en-US/Amy" }, download },
        { "chosen other language", "fr-FR/Zoe", false, { "", "en/Bob", "en-US/Amy", "fr-FR/Zoe" }, download },
        { "chosen novelty", "en-GB/Bells", false, { "", "en/Bob", "en-GB/Bells", "en-US/Amy" }, download },
        { "show all", "", true, { "", "/Blank", "en/Bob", "en-GB/Bells", "en-US/Amy", "fr-FR/Zoe" }, download },
        { "missing", "de/Gone", false, { "", "en/Bob", "en-US/Amy", "de/Gone" },
          "That voice is no longer installed. Corvel uses the system default until you choose another voice." },
    };
    for (const Row &row : rows) {
        f.model->setSpokenVoiceIdentifier(row.chosen);
        // A new pane for each row, made after the choice is stored, so no list or switch is
        // carried over from the row before.
        SpokenVoiceSettingsModel pane(f.model.get());
        pane.setVoiceSource([&] { return installed; });
        // Set by hand, so the result does not depend on the locale of the computer running the
        // test.
        pane.setLanguageCode(QStringLiteral("en"));
        pane.appear();
        // The voices arrive from a worker thread: the window is not held up for them.
        EXPECT_TRUE(pane.listingVoices());
        voicePaneSpin([&] { return !pane.listingVoices(); });
        // The menu is read straight after this with no further wait, so the switch filters the
        // voices already listed.
        pane.setShowAllVoices(row.showAll);
        QStringList ids;
        for (const QVariant &item : pane.voiceItems())
            ids.append(item.toMap().value("id").toString());
        EXPECT_EQ(ids, row.listed) << row.name;
        // For the rows without a choice the empty id matches the default entry at the front.
        EXPECT_EQ(pane.voiceItems().at(pane.selectedVoiceIndex()).toMap().value("id").toString(), row.chosen) << row.name;
        EXPECT_EQ(pane.caption(), row.caption) << row.name;
    }
}

// The installed voices take a while to list; until they arrive, the chosen
// voice is not yet known to be gone.
TEST(SpokenVoiceSettingsTest, AVoiceIsCalledMissingOnlyOnceTheInstalledVoicesAreListed)
{
    ModelFixture f;
    const QString missing =
            QStringLiteral("That voice is no longer installed. Corvel uses the system default until you choose another voice.");
    struct Row
    {
        const char *name;
        QString chosen;
        bool missingOnceListed;
    };
    for (const Row &row : { Row{ "installed", "en-US/Amy", false }, Row{ "removed", "de/Gone", true } }) {
        f.model->setSpokenVoiceIdentifier(row.chosen);
        // Starts with no permits, so the voice source blocks in acquire() and the list stays open
        // while the first checks run. It is declared before the pane and so outlives it. Were the
        // source called on this thread, appear() would never return.
        QSemaphore listed;
        SpokenVoiceSettingsModel pane(f.model.get());
        pane.setVoiceSource([&] {
            listed.acquire();
            return QList<SpokenVoiceOption>{ { "en-US/Amy", "Amy", "en-US", SpokenVoiceOption::Quality::standard, false } };
        });
        pane.setLanguageCode(QStringLiteral("en"));
        pane.appear();
        EXPECT_TRUE(pane.listingVoices()) << row.name;
        // The removed voice must pass this too: while the list is open, its absence proves
        // nothing.
        EXPECT_FALSE(pane.selectedVoiceMissing()) << row.name;
        EXPECT_NE(pane.caption(), missing) << row.name;
        for (const QVariant &item : pane.voiceItems())
            EXPECT_NE(item.toMap().value("title").toString(), "Unavailable voice") << row.name;

        // One permit lets one listing finish; a second call of the source would block again.
        listed.release();
        voicePaneSpin([&] { return !pane.listingVoices(); });
        EXPECT_EQ(pane.selectedVoiceMissing(), row.missingOnceListed) << row.name;
        EXPECT_EQ(pane.caption() == missing, row.missingOnceListed) << row.name;
        EXPECT_EQ(pane.voiceItems().at(pane.selectedVoiceIndex()).toMap().value("id").toString(), row.chosen) << row.name;
    }
}

// The same speaker object serves first for the preview and later as the model's reply speaker, so
// both uses can be followed through it.
TEST(SpokenVoiceSettingsTest, ChoicesStopTheSampleAndClearTheReplySpeaker)
{
    ModelFixture f;
    SpokenVoiceSettingsModel pane(f.model.get());
    auto sample = std::make_shared<SampleSpeaker>();
    pane.setPreviewSpeaker(sample);
    pane.setVoiceSource([] {
        // One enhanced voice is enough for the caption to drop its advice on installing better
        // ones.
        return QList<SpokenVoiceOption>{ { "en/Bob", "Bob", "en", SpokenVoiceOption::Quality::enhanced, false } };
    });
    pane.setLanguageCode(QStringLiteral("en"));
    pane.appear();
    voicePaneSpin([&] { return !pane.listingVoices(); });
    EXPECT_EQ(pane.caption(), "Installed enhanced and premium voices are labeled in the menu. This choice stays on this computer.");

    // A stop pressed before the sample starts wins.
    pane.previewVoice();
    // The title changes as soon as the preview is asked for, before the sample has spoken.
    EXPECT_EQ(pane.previewTitle(), "Stop preview");
    pane.stopPreview();
    // Gives a start that was already queued time to run, which would put a sentence in the list.
    voicePaneSpin([] { return false; }, 100);
    EXPECT_TRUE(sample->spoken.isEmpty());
    EXPECT_EQ(pane.previewTitle(), "Preview voice");

    pane.previewVoice();
    voicePaneSpin([&] { return !pane.previewing(); });
    // Exactly one entry, so the preview stopped earlier has not spoken late either.
    EXPECT_EQ(sample->spoken, QStringList{ SpokenVoiceSettingsModel::previewSentence });

    // Index 0 is the system default, so 1 is Bob.
    pane.chooseVoiceAt(1);
    EXPECT_EQ(f.model->spokenVoiceIdentifier(), "en/Bob");
    // Set again so that there is a reply speaker for the provider change to drop.
    f.model->setSpeechOutput(std::shared_ptr<SpeechSpeaking>(sample));
    pane.setReplyProviderIndex(1);
    EXPECT_EQ(f.model->spokenReplyProvider(), CorvelModel::SpokenReplyProvider::elevenLabs);
    EXPECT_FALSE(f.model->speechOutput());
    EXPECT_TRUE(pane.premiumChosen());

    // Removing the premium key from the embedded pane goes back to the system voice.
    pane.premium()->onKeyRemoved();
    // The hook was called without removing any key, so this checks the link between the two panes
    // by itself.
    EXPECT_FALSE(pane.premiumChosen());
    EXPECT_EQ(f.model->spokenReplyProvider(), CorvelModel::SpokenReplyProvider::apple);

    // During a conversation the engine in use stays.
    f.model->setTalkActive(true);
    f.model->setSpeechOutput(std::shared_ptr<SpeechSpeaking>(sample));
    pane.setReplyProviderIndex(1);
    // The same provider change dropped the speaker above when no conversation was running.
    EXPECT_TRUE(f.model->speechOutput());
    f.model->setTalkActive(false);
}

// A key copied from a terminal or a web page comes with its line end or a
// blank, which the masked field hides; the key is stored without them.
TEST(VoiceSectionTest, APastedKeyIsStoredWithoutTheBlanksAroundIt)
{
    ModelFixture f;
    VoiceSettingsModel section(f.model.get());
    section.keySave()->setValueDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(section.saveKeyEnabled()) << "blanks alone are no key";
    // The second round writes over the key of the first, so saving also has to work with a key
    // already present.
    for (const QString &pasted : { QStringLiteral("mk-transcribe\n"), QStringLiteral("  mk-transcribe \r\n") }) {
        section.keySave()->setValueDraft(pasted);
        ASSERT_TRUE(section.saveKeyEnabled());
        section.saveKey();
        // The save ends after saveKey() returns; notice, draft and store are settled once this
        // flag drops.
        voicePaneSpin([&] { return !section.keySave()->mutationBusy(); });
        EXPECT_EQ(section.keySave()->notice(), QStringLiteral("Key saved in the keyring."));
        EXPECT_TRUE(section.keySave()->valueDraft().isEmpty());
        // The plain equality shows that line ends and blanks were cut on both sides.
        EXPECT_EQ(f.model->secretStore()->value(QStringLiteral("meta-voice")), QStringLiteral("mk-transcribe"));
    }
}

TEST(VoiceSectionTest, CaptionsFollowTheServiceAndTheSwitch)
{
    ModelFixture f;
    VoiceSettingsModel section(f.model.get());
    EXPECT_FALSE(section.showsKeyGroup());
    EXPECT_EQ(section.audioCaption(), "On-device speech keeps Talk and Dictation audio on this computer.");
    section.setProviderIndex(1);
    EXPECT_EQ(f.model->voiceProvider(), CorvelModel::VoiceProvider::museVoice);
    EXPECT_TRUE(section.showsKeyGroup());
    EXPECT_TRUE(section.audioCaption().startsWith("Muse Voice streams microphone audio to Meta."));
    // The switch takes over the caption but leaves the chosen service alone, which is why the key
    // group stays.
    section.setOnDeviceOnly(true);
    EXPECT_TRUE(f.model->voiceOnDeviceOnly());
    EXPECT_TRUE(section.audioCaption().startsWith("On-device speech: audio stays on this computer."));
    EXPECT_TRUE(section.showsKeyGroup()) << "the key group stays with Muse Voice chosen";
    EXPECT_EQ(section.keyStatus(), QStringLiteral("Checking the keyring for a Muse Voice key\u2026"));
    EXPECT_FALSE(section.saveKeyEnabled());

    f.model->setVoiceServerChoiceMade(true);
    // Asked twice on purpose: the second call must leave the question pending and not turn it
    // back.
    section.reaskTranscriptionChoice();
    section.reaskTranscriptionChoice();
    EXPECT_FALSE(f.model->voiceServerChoiceMade());
    EXPECT_TRUE(f.model->voiceChoiceReaskPending());
    EXPECT_TRUE(f.model->needsVoiceConsent());
}

} // namespace
