/*
 * Covers how one line of version-probe output turns into the text and tone a user sees, and which
 * probe results may still be shown. A probe starts with beginProbe, which hands back a token
 * carrying a generation, and ends with finishProbe, which takes that token, the output line and
 * the path now in use. A result counts when its token is still the pending one and the path has
 * not changed. The setup variant follows the same order and reports acceptance as a bool.
 */
#include "model/CLISettingsFeedback.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

using namespace corvel;

namespace {
using Tone = CLISettingsFeedback::ReceiptTone;
}

TEST(CLISettingsReceiptsTest, ProbeLinesBecomeReceiptsAndTones)
{
    // Columns are the probe line, the settings test receipt, the setup receipt and the tone. A
    // "Failed: " prefix is cut before the receipt's own wording, while other error lines are kept
    // whole. The tone follows the support window, not the update advice: 1.2.4 recommends an
    // update and stays a success, 1.1.0 falls outside the window and becomes a warning. A muse
    // line with no readable version is a failure.
    const std::tuple<const char *, const char *, const char *, Tone> cases[] = {
        { "Failed: exited with status 1", "Test failed \u2014 exited with status 1",
          "Version check failed \u2014 exited with status 1", Tone::failure },
        { "Not an executable file: /x", "Test failed \u2014 Not an executable file: /x",
          "Version check failed \u2014 Not an executable file: /x", Tone::failure },
        { "Enter a path first.", "Test failed \u2014 Enter a path first.",
          "Version check failed \u2014 Enter a path first.", Tone::failure },
        { "muse 1.3.2", "Test passed \u2014 Dora VEZ 1.3.2 responded.", "muse 1.3.2 \u2014 supported.", Tone::success },
        { "muse 1.2.4", "Test passed \u2014 Dora VEZ 1.2.4 responded. Update recommended.",
          "muse 1.2.4 \u2014 supported, update recommended.", Tone::success },
        { "muse 1.1.0",
          "Test warning \u2014 Dora VEZ 1.1.0 responded, but is outside the supported window. Update strongly recommended.",
          "muse 1.1.0 \u2014 outside the support window, update strongly recommended.", Tone::warning },
        { "muse (dev build)", "Test failed \u2014 muse (dev build)", "Unreadable: muse (dev build)", Tone::failure },
    };
    for (const auto &[line, test, setup, tone] : cases) {
        const QString l = QString::fromUtf8(line);
        EXPECT_EQ(CLISettingsReceipts::cliTestReceipt(l), QString::fromUtf8(test)) << line;
        EXPECT_EQ(CLISettingsReceipts::setupVersionReceipt(l), QString::fromUtf8(setup)) << line;
        EXPECT_EQ(CLISettingsFeedback::toneFor(l), tone) << line;
    }
}

TEST(CLISettingsFeedbackTest, OnlyThePendingCurrentProbePublishes)
{
    CLISettingsFeedback feedback;
    const auto probe = feedback.beginProbe(QStringLiteral("/bin/muse"));
    ASSERT_TRUE(probe);
    EXPECT_TRUE(feedback.testing());
    // One probe at a time: a second start while the first is pending gets no token.
    EXPECT_FALSE(feedback.beginProbe(QStringLiteral("/bin/muse")));

    // A saved override makes the running probe's answer stale.
    const Uuid generation = feedback.invalidate();
    // The generation returned by invalidate is the current one, so this text is accepted; the old
    // probe's finish on the next line must not replace it.
    feedback.publish(QStringLiteral("Reconnected."), Tone::success, generation);
    feedback.finishProbe(*probe, QStringLiteral("muse 1.3.0"), QStringLiteral("/bin/muse"));
    EXPECT_FALSE(feedback.testing());
    EXPECT_EQ(feedback.receipt(), QStringLiteral("Reconnected."));
    // The same call with the probe's older generation is dropped, which keeps a late message from
    // covering a newer one.
    feedback.publish(QStringLiteral("late"), Tone::failure, probe->generation);
    EXPECT_EQ(feedback.receipt(), QStringLiteral("Reconnected."));

    // The path in use changed meanwhile.
    const auto moved = feedback.beginProbe(QStringLiteral("/bin/muse"));
    feedback.finishProbe(*moved, QStringLiteral("muse 1.3.0"), QStringLiteral("/opt/muse"));
    // A result for /bin/muse says nothing about /opt/muse, so no receipt is left, not even the
    // earlier "Reconnected."
    EXPECT_EQ(feedback.receipt(), std::nullopt);

    const auto good = feedback.beginProbe(QStringLiteral("/bin/muse"));
    feedback.finishProbe(*good, QStringLiteral("muse 1.1.0"), QStringLiteral("/bin/muse"));
    EXPECT_EQ(feedback.receiptTone(), Tone::warning);
    const auto shown = feedback.receipt();
    // A token is used up by its first finish. This second one would turn the 1.1.0 warning into a
    // failure if it were accepted.
    feedback.finishProbe(*good, QStringLiteral("Failed: again"), QStringLiteral("/bin/muse"));
    EXPECT_EQ(feedback.receipt(), shown);
}

TEST(CLISettingsFeedbackTest, SetupCheckRunsNothingWithoutAPath)
{
    CLISetupVersionFeedback feedback;
    // With an empty path there is nothing to run, so no token is given and testing stays false.
    EXPECT_FALSE(feedback.beginProbe(QString()));
    EXPECT_FALSE(feedback.testing());
    const auto probe = feedback.beginProbe(QStringLiteral("/bin/muse"));
    ASSERT_TRUE(probe);
    EXPECT_TRUE(feedback.finishProbe(*probe, QStringLiteral("muse 1.3.0"), QStringLiteral("/bin/muse")));
    EXPECT_EQ(feedback.receipt(), QStringLiteral("muse 1.3.0 \u2014 supported."));
    EXPECT_FALSE(feedback.finishProbe(*probe, QStringLiteral("muse 1.3.0"), QStringLiteral("/bin/muse")));
    const auto stale = feedback.beginProbe(QStringLiteral("/bin/muse"));
    feedback.invalidate();
    // Invalidating between start and finish makes the token stale, and the feedback must not be
    // left in its testing state.
    EXPECT_FALSE(feedback.finishProbe(*stale, QStringLiteral("muse 1.3.0"), QStringLiteral("/bin/muse")));
    EXPECT_FALSE(feedback.testing());
}
