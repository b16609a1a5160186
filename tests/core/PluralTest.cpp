/*
 * Checks that Plural uses the singular for exactly 1 and the plural for the other counts tried,
 * zero and negatives included, both in bare nouns and verbs and in whole phrases.
 */
#include "core/records/Plural.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace Qt::StringLiterals;

TEST(Plural, OnlyExactlyOneIsSingular)
{
    // With no plural given, an s is added to the singular as it stands, so 3 and "Tab" give "3
    // Tabs". The lowest qint64 has no positive counterpart, so that row would expose code that
    // negates the number before printing it.
    const struct
    {
        qint64 n;
        QString singular;
        std::optional<QString> plural;
        QString count;
        QString countVerb;
    } rows[] = {
        { 1, u"file"_s, std::nullopt, u"1 file"_s, u"1 file is"_s },
        { 0, u"file"_s, std::nullopt, u"0 files"_s, u"0 files are"_s },
        { 2, u"extra directory"_s, u"extra directories"_s, u"2 extra directories"_s, u"2 extra directories are"_s },
        { 1, u"relative entry"_s, u"relative entries"_s, u"1 relative entry"_s, u"1 relative entry is"_s },
        { -1, u"file"_s, std::nullopt, u"-1 files"_s, u"-1 files are"_s },
        { 12345, u"message"_s, std::nullopt, u"12345 messages"_s, u"12345 messages are"_s },
        { std::numeric_limits<qint64>::min(), u"byte"_s, std::nullopt, u"-9223372036854775808 bytes"_s,
          u"-9223372036854775808 bytes are"_s },
        { 3, u"Tab"_s, std::nullopt, u"3 Tabs"_s, u"3 Tabs are"_s },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.count.toStdString());
        EXPECT_EQ(Plural::count(row.n, row.singular, row.plural), row.count);
        EXPECT_EQ(Plural::countVerb(row.n, row.singular, row.plural), row.countVerb);
    }
    EXPECT_EQ(Plural::noun(1, u"child"_s, u"children"_s), u"child"_s);
    EXPECT_EQ(Plural::noun(5, u"child"_s, u"children"_s), u"children"_s);
    EXPECT_EQ(Plural::verb(1), u"is"_s);
    EXPECT_EQ(Plural::verb(0), u"are"_s);
}
