/*
 * Pins the wording of the model picker: ids, context sizes, prices, connection states and
 * preference choices go in, and the exact label comes out. The functions are called with plain
 * values and keep nothing between calls, so a case can be added without any setup. The second test
 * builds two model entries and reuses them for the subtitles and then for the picker's title.
 */
#include "ui/task/VudavPickerText.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(VudavPickerText, ModelIdsAndSizesReadAsNames)
{
    // Dashes become spaces, and empty parts between them are dropped unless nothing else is left,
    // as with "-". In the three-part ids here the last part follows an em dash when it is a word,
    // so alpha-2-beta gives "Alpha 2 — Beta", while alpha-beta-2-1 ends in a number and gets
    // spaces alone. Raising a first letter leaves the other letters as they were.
    const std::pair<const char *, const char *> ids[] = {
        { "alpha", "Alpha" },           { "o4", "o4" },
        { "alpha-2", "Alpha 2" },       { "alpha-beta-2-1", "Alpha Beta 2 1" },
        { "alpha-4x-lite", "Alpha 4x \u2014 Lite" }, { "alpha-2-beta", "Alpha 2 \u2014 Beta" },
        { "-alpha--beta-", "Alpha Beta" }, { "ALPHA-beta", "ALPHA Beta" },
        { "", "" },                     { "-", "-" },
        { "alpha-beta", "Alpha Beta" }, { "4o", "4o" },
        { "\u00e9clair-x-y", "\u00c9clair X \u2014 Y" }, { "half-\u00bd-z", "Half \u00bd \u2014 Z" },
    };
    for (const auto &[id, pretty] : ids)
        EXPECT_EQ(VudavPickerText::prettyModelID(QString::fromUtf8(id)), QString::fromUtf8(pretty)) << id;

    // Thousands are cut, not rounded: 1999 gives 1K and 999999 stays 999K. From a million on, an
    // exact multiple has no decimal and other sizes show one, so 1048576 reads 1.0M.
    const std::pair<qint64, const char *> sizes[] = {
        { 512, "512" }, { 0, "0" }, { -5, "-5" }, { 8192, "8K" }, { 1999, "1K" }, { 200000, "200K" },
        { 999999, "999K" }, { 1000000, "1M" }, { 1048576, "1.0M" }, { 2500000, "2.5M" }, { 2000000, "2M" },
    };
    for (const auto &[n, text] : sizes)
        EXPECT_EQ(VudavPickerText::contextSummary(n), QString::fromUtf8(text)) << n;
}

TEST(VudavPickerText, PricesLabelsAndPickerTitles)
{
    // The third price is a fixed 9, which no expected text contains, so a summary that used it
    // would fail here.
    auto cost = [](std::optional<QString> in, std::optional<QString> out, std::optional<QString> cur) {
        return std::optional<ModelCost>(ModelCost { std::move(in), std::move(out), QStringLiteral("9"), std::move(cur) });
    };
    EXPECT_EQ(VudavPickerText::costSummary(cost("3", "15", "USD")), QStringLiteral("$3 in \u00B7 $15 out per Mtok"));
    EXPECT_EQ(VudavPickerText::costSummary(cost(std::nullopt, "0.6", "eur")), QStringLiteral("\u20AC0.6 out per Mtok"));
    // A currency without a sign of its own here is written as its code in capitals, with a space
    // before the amount.
    EXPECT_EQ(VudavPickerText::costSummary(cost("300", std::nullopt, "jpy")), QStringLiteral("JPY 300 in per Mtok"));
    // An empty price counts as no price, and with neither price there is no summary at all.
    EXPECT_EQ(VudavPickerText::costSummary(cost("", std::nullopt, "USD")), std::nullopt);
    EXPECT_EQ(VudavPickerText::costSummary(std::nullopt), std::nullopt);
    EXPECT_EQ(VudavPickerText::currencySymbol(std::nullopt), QStringLiteral("$"));
    EXPECT_EQ(VudavPickerText::currencySymbol(QString()), QStringLiteral("$"));
    EXPECT_EQ(VudavPickerText::currencySymbol(QStringLiteral("gbp")), QStringLiteral("\u00A3"));

    // The last flag marks the runtime's default, which takes the provider's place in the subtitle.
    ModelEntry big { "muse-large", std::nullopt, "acme", std::nullopt, std::nullopt, 200000, std::nullopt,
                     cost("3", "15", "USD"), false, true };
    ModelEntry small { "muse-small", QStringLiteral("muse-small"), "acme", std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, cost(std::nullopt, std::nullopt, "USD"), false, false };
    EXPECT_EQ(VudavPickerText::modelSubtitle(big),
              QStringLiteral("the runtime's default \u00B7 200K context \u00B7 $3 in \u00B7 $15 out per Mtok"));
    EXPECT_EQ(VudavPickerText::modelSubtitle(small), QStringLiteral("acme"));
    const QList<ModelEntry> models { small, big };
    // Without a connection neither the models nor the chosen id matter; the second flag decides
    // between connecting and offline.
    EXPECT_EQ(VudavPickerText::modelLabel(false, true, models, QStringLiteral("x")), QStringLiteral("Connecting\u2026"));
    EXPECT_EQ(VudavPickerText::modelLabel(false, false, models, std::nullopt), QStringLiteral("Offline"));
    EXPECT_EQ(VudavPickerText::modelLabel(true, false, {}, std::nullopt), QStringLiteral("No models"));
    EXPECT_EQ(VudavPickerText::modelLabel(true, false, models, QStringLiteral("muse-small")), QStringLiteral("Muse Small"));
    // A chosen id that is not in the list is shown raw, not prettified.
    EXPECT_EQ(VudavPickerText::modelLabel(true, false, models, QStringLiteral("gone-1")), QStringLiteral("gone-1 (not offered)"));
    EXPECT_EQ(VudavPickerText::modelLabel(true, false, models, std::nullopt), QStringLiteral("Muse Large"));
    // With no choice made and no entry marked as default, there is no model to name.
    EXPECT_EQ(VudavPickerText::modelLabel(true, false, { small }, std::nullopt), QStringLiteral("Muse default"));

    EXPECT_EQ(VudavPickerText::effortLabel({ QStringLiteral("high"), PrefScope::project }), QStringLiteral("High (project)"));
    EXPECT_EQ(VudavPickerText::effortLabel({ QStringLiteral("xhigh"), PrefScope::global }), QStringLiteral("Extra high (global)"));
    EXPECT_EQ(VudavPickerText::effortLabel({ QStringLiteral("high"), PrefScope::chat }), QStringLiteral("High"));
    // An unknown value falls back to the bare label and loses its scope suffix too.
    EXPECT_EQ(VudavPickerText::effortLabel({ QStringLiteral("turbo"), PrefScope::project }), QStringLiteral("Effort"));
    EXPECT_EQ(VudavPickerText::effortLabel({ std::nullopt, PrefScope::host }), QStringLiteral("Effort"));
    EXPECT_EQ(VudavPickerText::approvalLabel({ QStringLiteral("promptUnmatched"), PrefScope::global }), QStringLiteral("Ask first (global)"));
    EXPECT_EQ(VudavPickerText::approvalLabel({ QStringLiteral("nope"), PrefScope::chat }), QStringLiteral("Default access"));
}
