/*
 * Runs small callables through the model's persist and checks the sentence left in
 * persistenceError. A throw gives an empty result and a sentence made of the action, the error's
 * text and fixed advice. A success returns the callable's value and clears the sentence, whichever
 * action had failed.
 */
#include "core/util/Errors.h"
#include "model/CorvelModel.h"
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using corvel::test::ChangeLog;
using corvel::test::ModelFixture;

namespace {

// Follows the reason directly, which is why a final full stop is dropped from the reason first.
const QString kAdvice = QStringLiteral(" — reads continue from memory; free space or fix permissions, then retry the action.");

struct SentenceCase
{
    // Also becomes the suffix of the test's name, so it must be unique and hold no spaces or
    // punctuation.
    const char *name;
    const char *errorText;
    const char *expectedReason;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const SentenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SaveFailureSentence : public ::testing::TestWithParam<SentenceCase>
{
};

TEST_P(SaveFailureSentence, DropsExactlyOneFinalFullStop)
{
    const auto &c = GetParam();
    ModelFixture f;
    const auto result = f.model->persist(QStringLiteral("Chat history save"),
                                         [&]() -> int { throw Error(QString::fromUtf8(c.errorText)); });
    EXPECT_FALSE(result);
    EXPECT_EQ(f.model->persistenceError(),
              QStringLiteral("Chat history save failed: ") + QString::fromUtf8(c.expectedReason) + kAdvice);
}

// One stop goes, not the whole run of them: "Disk full..." keeps two of its three.
INSTANTIATE_TEST_SUITE_P(Sentences, SaveFailureSentence,
                         ::testing::Values(SentenceCase{ "EndsInFullStop", "Disk full.", "Disk full" },
                                           SentenceCase{ "EndsInSeveral", "Disk full...", "Disk full.." },
                                           SentenceCase{ "NoFullStop", "Disk full", "Disk full" }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SaveRoutine, TheLastFailureSpeaksUntilAnySaveSucceeds)
{
    ModelFixture f;
    auto &m = *f.model;
    m.persist(QStringLiteral("Attention ledger save"), [] { throw PosixError(ENOSPC, QStringLiteral("write attention.json")); });
    m.persist(QStringLiteral("Composer draft save"), [] { throw Error(QStringLiteral("Read-only folder.")); });
    EXPECT_EQ(m.persistenceError(), QStringLiteral("Composer draft save failed: Read-only folder") + kAdvice);

    const auto value = m.persist(QStringLiteral("Plan review status save"), [] { return 7; });
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(m.persistenceError());

    // Attached after the error was cleared, so it counts only what the next save notifies.
    ChangeLog log(m);
    EXPECT_TRUE(m.persist(QStringLiteral("Chat history save"), [] {}));
    EXPECT_EQ(log.didCount("persistenceError"), 0) << "a success with nothing to clear notifies nobody";
}

TEST(SaveRoutine, AnErrorWithoutTextStillGetsASentence)
{
    ModelFixture f;
    f.model->persist(QStringLiteral("Chat history save"), [] { throw Error(); });
    ASSERT_TRUE(f.model->persistenceError());
    EXPECT_TRUE(f.model->persistenceError()->startsWith(QStringLiteral("Chat history save failed: ")));
    // Two spaces before the dash would mean the reason was left blank.
    EXPECT_FALSE(f.model->persistenceError()->contains(QStringLiteral("failed:  —")));
}

} // namespace
