// Message rendering: the whole parse (segments, blocks and the inline
// rendering of every block) of 1 MB of mixed markdown, beside md4c's own
// parse of the same bytes; and one more streamed delta on a 100 KB reply,
// which should redo only the last block.

#include "core/markdown/MessageMarkdown.h"
#include "ui/task/MessageTextModel.h"

#include <benchmark/benchmark.h>

#include <md4c.h>

#include <QtCore/QString>

using namespace corvel;

namespace {

QString mixedMarkdown(qsizetype size)
{
    static const QString chunk = QStringLiteral(
            "## Section heading with `code`\n\n"
            "A paragraph with *emphasis*, **strong text**, a [link](https://example.org/page) and\n"
            "a second line that carries on with ~~struck~~ words and plain text for a while.\n\n"
            "- first item with `inline code`\n"
            "  - nested item\n"
            "    continued line\n"
            "- second item\n\n"
            "1. numbered\n2. again\n\n"
            "> a quote with **bold**\n> across two lines\n\n"
            "```cpp\nint main() {\n    return 0;\n}\n```\n\n"
            "---\n\n");
    QString text;
    text.reserve(size + chunk.size());
    while (text.size() < size)
        text += chunk;
    return text;
}

qsizetype renderAll(const QString &text)
{
    qsizetype work = 0;
    for (const MessageSegment &segment : parseMessageSegments(text)) {
        if (segment.kind == MessageSegment::Kind::code) {
            work += segment.text.size();
            continue;
        }
        for (const MessageBlock &block : parseMarkdownBlocks(segment.text)) {
            if (block.kind == MessageBlock::Kind::list) {
                for (const MessageListItem &item : block.items)
                    work += renderedInlineMarkdown(item.text).runs.size();
            } else if (block.kind != MessageBlock::Kind::separator) {
                work += renderedInlineMarkdown(block.text).runs.size();
            }
        }
    }
    return work;
}

void BM_MessageParse_1MB(benchmark::State &state)
{
    const QString text = mixedMarkdown(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(renderAll(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_MessageParse_1MB)->Unit(benchmark::kMillisecond);

int md4cCount(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE size, void *counter)
{
    *static_cast<qsizetype *>(counter) += size;
    return 0;
}

void BM_Md4cParse_1MB(benchmark::State &state)
{
    const QByteArray text = mixedMarkdown(1 << 20).toUtf8();
    MD_PARSER parser {};
    parser.flags = MD_FLAG_NOHTML | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void *, void *) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void *, void *) { return 0; };
    parser.text = md4cCount;
    for (auto _ : state) {
        qsizetype counted = 0;
        md_parse(text.constData(), MD_SIZE(text.size()), &parser, &counted);
        benchmark::DoNotOptimize(counted);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Md4cParse_1MB)->Unit(benchmark::kMillisecond);

void BM_StreamOneDelta_100KB(benchmark::State &state)
{
    MessageTextModel model;
    QString text = mixedMarkdown(100 * 1024) + QStringLiteral("The reply goes on");
    model.setText(text);
    const qint64 before = model.counts().blockBuilds;
    for (auto _ : state) {
        text += QStringLiteral(" word");
        model.setText(text);
    }
    state.counters["blockBuilds/delta"] = double(model.counts().blockBuilds - before) / double(state.iterations());
}
BENCHMARK(BM_StreamOneDelta_100KB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
