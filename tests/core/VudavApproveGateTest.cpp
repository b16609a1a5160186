/*
 * Checks blocker(), which turns one set of inputs into the message for what holds an approval
 * back, or into no value when nothing does. The main table starts from a ready input, applies one
 * change per row and compares the full message. A second test pins how the wording follows the
 * file count.
 */
#include "core/review/VudavApproveGate.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::VudavApproveGate;

TEST(VudavApproveGate, TheFirstBlockerInOrderAndNoneWhenReady)
{
    const Uuid snapshot = Uuid::create();
    const Uuid other = Uuid::create();
    // The baseline must pass, or the rows prove nothing. It also holds tolerated extras: blanks
    // around the reviewer name, and an acknowledged path, "extra", that is not partial. The
    // acknowledgement has to cover the partial paths, not equal them.
    const Inputs ready{ snapshot, false, false, LiveMatch{ snapshot, true }, " Dora VEZ ", { "big.txt", "logo.png" },
                        Acknowledgement{ snapshot, { "big.txt", "logo.png", "extra" } } };
    EXPECT_EQ(blocker(ready), std::nullopt);

    struct Case
    {
        const char *what;
        std::function<void(Inputs &)> change;
        // No value means the changed input still leaves the approval open.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { "no snapshot", [](Inputs &in) { in.currentSnapshot.reset(); },
          QString::fromUtf8("Capture a snapshot first \u2014 there is nothing to approve.") },
        { "already approved", [](Inputs &in) { in.approvalValid = true; }, QString("This snapshot is already approved.") },
        { "working", [](Inputs &in) { in.working = true; }, QString::fromUtf8("Approving\u2026") },
        { "tree differs", [&](Inputs &in) { in.live = LiveMatch{ snapshot, false }; },
          QString::fromUtf8("The working tree no longer matches this snapshot \u2014 recapture, then approve.") },
        { "another snapshot's comparison counts as no mismatch", [&](Inputs &in) { in.live = LiveMatch{ other, false }; },
          std::nullopt },
        { "blank reviewer", [](Inputs &in) { in.reviewerName = " \n\t"; },
          QString::fromUtf8("Enter a reviewer name \u2014 the approval records who approved it.") },
        { "no acknowledgement", [](Inputs &in) { in.acknowledged.reset(); },
          QString("Tick the acknowledgement above: 2 files are only partially shown in this review.") },
        { "acknowledged for another snapshot", [&](Inputs &in) { in.acknowledged->snapshotID = other; },
          QString("Tick the acknowledgement above: 2 files are only partially shown in this review.") },
        { "one file left out", [](Inputs &in) { in.acknowledged->paths = { "big.txt" }; in.partialPaths = { "big.txt", "x" }; },
          QString("Tick the acknowledgement above: 2 files are only partially shown in this review.") },
        { "one partial file", [](Inputs &in) { in.partialPaths = { "x" }; },
          QString("Tick the acknowledgement above: 1 file is only partially shown in this review.") },
        { "nothing partial needs no tick", [](Inputs &in) { in.partialPaths.clear(); in.acknowledged.reset(); }, std::nullopt },
    };
    for (const auto &c : cases) {
        // A fresh copy for each row keeps one change from leaking into the next.
        Inputs in = ready;
        c.change(in);
        EXPECT_EQ(blocker(in), c.expected) << c.what;
    }
}

TEST(VudavApproveGate, PartialWordingTakesTheCount)
{
    // Only a count of 1 takes the singular; 0 reads as a plural.
    EXPECT_EQ(partialAcknowledgeLabel(1), "I understand 1 file is only partially shown");
    EXPECT_EQ(partialAcknowledgeLabel(0), "I understand 0 files are only partially shown");
    EXPECT_TRUE(partialWarning(2).startsWith("2 files are only partially shown in this review (size cap"));
    EXPECT_TRUE(partialWarning(1).startsWith("1 file is only"));
    // A missing acknowledgement gives false even for an empty path list. The table expects no
    // blocker in that situation, so blocker() must not turn this false into a message when nothing
    // is partial.
    EXPECT_TRUE(acknowledges(Uuid::create(), std::nullopt, {}) == false);
}
