// The self-check in process, with the programs its fixture and verification
// run replaced, so a failing step can be forced and its counting seen.

#include "app/Smoke.h"

#include "support/TestSupport.h"

#include <QtCore/QFileInfo>

#include <QCoro/QCoroTask>

#include "model/CommandTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

// Each case breaks one program and expects the run to go on to its summary, with the failures
// named in order.
TEST(SmokeTest, FailedStepsAreReportedInPlaceAndCounted)
{
    struct Case
    {
        const char *label;
        QString git;
        QString check;
        QStringList expectedNotPassing;
        QString summary;
    };
    // With git missing the check program succeeds, so the failed verification there comes from the
    // setup. The setup's ERROR counts as a failure beside the three FAIL lines, which makes 4.
    const QList<Case> cases = {
        { "check command fails", QStringLiteral("/usr/bin/git"), QStringLiteral("/bin/false"),
          { QStringLiteral("SMOKE changes-verified FAIL") }, QStringLiteral("SMOKE 1 FAILURES") },
        { "git missing", QStringLiteral("/nonexistent/git"), QStringLiteral("/usr/bin/true"),
          { QStringLiteral("SMOKE changes-setup ERROR: "), QStringLiteral("SMOKE changes-captured FAIL"),
            QStringLiteral("SMOKE changes-approved FAIL"), QStringLiteral("SMOKE changes-verified FAIL") },
          QStringLiteral("SMOKE 4 FAILURES") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList lines;
        QString root;
        Smoke::Options options;
        options.print = [&lines](const QString &line) { lines << line; };
        options.gitExecutable = c.git;
        options.checkExecutable = c.check;
        options.onRoot = [&root](const QString &r) { root = r; };
        const int status = wait(Smoke::run(options));

        // The status is 1 for one failure and for four alike; only the summary carries the count.
        EXPECT_EQ(status, 1);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), c.summary);
        QStringList notPassing;
        // Gathers the lines that do not pass, leaving out the summary. An ERROR line is cut after
        // the 8 characters of " ERROR: ", so the test does not depend on the message behind it.
        for (const QString &line : std::as_const(lines))
            if (!line.endsWith(QStringLiteral(" PASS")) && line != lines.last())
                notPassing << (line.contains(QStringLiteral(" ERROR: ")) ? line.left(line.indexOf(QStringLiteral(" ERROR: ")) + 8) : line);
        EXPECT_EQ(notPassing, c.expectedNotPassing) << lines.join(QLatin1Char('\n')).toStdString();
        // Every check still printed: 27 lines plus the stage's own.
        EXPECT_EQ(lines.size(), 28 + (c.expectedNotPassing.first().contains(QStringLiteral("setup")) ? 1 : 0));
        // An empty path does not exist either, so without this the next check would pass even if
        // onRoot was never called.
        EXPECT_FALSE(root.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root));
    }
}
