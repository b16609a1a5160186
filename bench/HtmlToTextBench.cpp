// Page reduction to text, beside a baseline that runs the same steps as
// plain regular expressions, on an ordinary 256 KiB page and on a hostile
// one full of unclosed "<script" and "<!--".

#include "core/web/WebResearch.h"

#include <benchmark/benchmark.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

using namespace corvel;

namespace {

// Two generated pages, one well formed and one made only of unclosed openers, each go through
// WebResearch::extractText and through byExpressions. Pages are built before the timed loops, so
// the figures cover the reduction alone. The size limit counts UTF-16 units and is checked before
// each append, so a page ends slightly above 262,144.
QString ordinaryPage()
{
    QString page = QStringLiteral("<html><head><title>Bench</title><style>p{color:red}</style></head><body>");
    int i = 0;
    while (page.size() < 256 * 1024) {
        page += QStringLiteral("<div class=\"row\"><p>Paragraph %1 with <a href=\"/x\">a link</a> &amp; text.</p>"
                               "<!-- note --><script>var v%1 = 1;</script><li>item</li></div>\n")
                    .arg(i++);
    }
    return page + QStringLiteral("</body></html>");
}

// The 23-character piece is repeated 11,398 times and holds no ">", so none of the tag or comment
// patterns in byExpressions can complete a match.
QString hostilePage()
{
    QString page;
    while (page.size() < 256 * 1024)
        page += QStringLiteral("<script a<!-- b <style ");
    return page;
}

// The order matters: script and style go with their contents before the general tag pattern, which
// would leave their bodies behind as text. Block tags become line breaks before that pattern would
// drop them. Entities come last, so a decoded "&lt;" is not taken for a tag.
QString byExpressions(QString text)
{
    const auto dotAll = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), dotAll));
    text.remove(QRegularExpression(QStringLiteral("<title[^>]*>.*?</title>"), dotAll));
    text.remove(QRegularExpression(QStringLiteral("<script[^>]*>.*?</script>"), dotAll));
    text.remove(QRegularExpression(QStringLiteral("<style[^>]*>.*?</style>"), dotAll));
    text.replace(QRegularExpression(QStringLiteral("</?(p|div|br|h[1-6]|li|tr|section|article|header|footer|nav|main)[^>]*>"),
                                    QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]+>")));
    return WebResearch::decodeEntities(text);
}

void BM_Scanner_Ordinary(benchmark::State &state)
{
    const QString page = ordinaryPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(WebResearch::extractText(page));
}
BENCHMARK(BM_Scanner_Ordinary)->Unit(benchmark::kMillisecond);

void BM_Expressions_Ordinary(benchmark::State &state)
{
    const QString page = ordinaryPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(byExpressions(page));
}
BENCHMARK(BM_Expressions_Ordinary)->Unit(benchmark::kMillisecond);

void BM_Scanner_Hostile(benchmark::State &state)
{
    const QString page = hostilePage();
    for (auto _ : state)
        benchmark::DoNotOptimize(WebResearch::extractText(page));
}
BENCHMARK(BM_Scanner_Hostile)->Unit(benchmark::kMillisecond);

void BM_Expressions_Hostile(benchmark::State &state)
{
    const QString page = hostilePage();
    for (auto _ : state)
        benchmark::DoNotOptimize(byExpressions(page));
}
// Held to one pass, since a search from each unclosed opener may run far into the page before
// failing.
BENCHMARK(BM_Expressions_Hostile)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
