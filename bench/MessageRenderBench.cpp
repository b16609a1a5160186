// Message rendering: the whole parse (segments, blocks and the inline
// rendering of every block) of 1 MB of mixed markdown, beside md4c's own
// parse of the same bytes; one more streamed delta on a 100 KB reply,
// which should redo only the last block, and on a 500 KB reply that is one
// list, which should redo only its last item, alone and in the message
// view; and a reply streamed into the
// transcript's message view, beside the same deltas set on one plain text
// edit, for a long paragraph, a long list and a long code block; a reply
// shown whole, as a row of the transcript is made; and typing into a
// message field that holds a long pasted line or a long pasted log.

#include "core/markdown/MessageMarkdown.h"
#include "ui/task/MessageTextModel.h"
#include "OffscreenQuick.h"

#include <benchmark/benchmark.h>

#include <md4c.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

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

// A reply that is one long list: about 500 KB of "- item" lines, growing by
// a few words to its last item and now and then by a new item; the model
// alone, and the model in the message view as the transcript shows it.
QString longList(qsizetype size)
{
    QString text = QStringLiteral("Files:\n\n");
    text.reserve(size + 64);
    for (int k = 0; text.size() < size; ++k)
        text += QStringLiteral("- src/module%1/file%1.cpp with `code` and **bold**\n").arg(k);
    return text + QStringLiteral("- the last item");
}

QString listDelta(qint64 k)
{
    return k % 8 == 7 ? QStringLiteral("\n- another item") : QStringLiteral(" word");
}

void BM_StreamOneDelta_500KBList(benchmark::State &state)
{
    MessageTextModel model;
    QString text = longList(500 * 1024);
    model.setText(text);
    const qint64 before = model.counts().blockBuilds;
    const qint64 itemsBefore = model.counts().itemRenders;
    qint64 k = 0;
    for (auto _ : state) {
        text += listDelta(k++);
        model.setText(text);
    }
    state.counters["blockBuilds/delta"] = double(model.counts().blockBuilds - before) / double(state.iterations());
    state.counters["itemRenders/delta"] = double(model.counts().itemRenders - itemsBefore) / double(state.iterations());
}
BENCHMARK(BM_StreamOneDelta_500KBList)->Unit(benchmark::kMicrosecond);

// One item of QML in a shown window, as the transcript shows its messages.
struct StreamScene : bench::ShownQml
{
    explicit StreamScene(const QByteArray &qml) : ShownQml(qml, QSize(600, 900)) {}
};

// A reply of about 8 KB in deltas of one sentence, one list item or one
// line of code; or 64 KB of minified JSON on one line, in deltas of about
// 400 characters.
QStringList replyDeltas(int kind)
{
    static const QString pieces[] = {
        QStringLiteral("Here is **part %1** of a reply, with `code` and words. "),
        QStringLiteral("- step %1 with `code` and **bold** words\n"),
        QStringLiteral("    int value%1 = compute(%1); // and a comment\n"),
        QStringLiteral("\"k%1\":[%1,{\"v\":true}],").repeated(18),
    };
    static const QString heads[] = { QString(), QStringLiteral("Steps:\n\n"), QStringLiteral("Intro.\n\n```cpp\n"),
                                     QStringLiteral("Intro.\n\n```json\n") };
    QStringList deltas{ heads[kind] };
    qsizetype size = heads[kind].size();
    for (int k = 0; size < (kind == 3 ? 64 : 8) * 1024; ++k) {
        deltas << pieces[kind].arg(k);
        size += deltas.last().size();
    }
    return deltas;
}

void streamInto(benchmark::State &state, const QByteArray &qml)
{
    const QStringList deltas = replyDeltas(int(state.range(0)));
    StreamScene scene(qml);
    double worst = 0;
    for (auto _ : state) {
        scene.root->setProperty("text", QString());
        QCoreApplication::processEvents();
        QString text;
        for (const QString &delta : deltas) {
            QElapsedTimer timer;
            timer.start();
            text += delta;
            scene.root->setProperty("text", text);
            QCoreApplication::processEvents();
            worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["deltas"] = double(deltas.size());
    state.counters["worstDelta_ms"] = worst;
}

void BM_StreamIntoMessageView(benchmark::State &state)
{
    streamInto(state, "import QtQuick\nimport Corvel.Ui\nMessageText { width: 560 }\n");
}
BENCHMARK(BM_StreamIntoMessageView)->ArgName("paragraph_list_code_longline")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_StreamIntoPlainTextEdit(benchmark::State &state)
{
    streamInto(state, "import QtQuick\nTextEdit { width: 560; textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap; "
                      "readOnly: true }\n");
}
BENCHMARK(BM_StreamIntoPlainTextEdit)->ArgName("paragraph_list_code_longline")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The long list streamed into the message view inside a flickable, as the
// transcript holds it: each delta set and its frame laid out.
void BM_StreamIntoMessageView_500KBList(benchmark::State &state)
{
    StreamScene scene("import QtQuick\nimport Corvel.Ui\nFlickable { width: 600; height: 900; contentHeight: reply.height\n"
                      "    property alias text: reply.text\n    MessageText { id: reply; width: 560 } }\n");
    QString text = longList(500 * 1024);
    scene.root->setProperty("text", text);
    QCoreApplication::processEvents();
    qint64 k = 0;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        text += listDelta(k++);
        scene.root->setProperty("text", text);
        QCoreApplication::processEvents();
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["worstDelta_ms"] = worst;
}
BENCHMARK(BM_StreamIntoMessageView_500KBList)->Unit(benchmark::kMillisecond)->Iterations(40);

// A 4 KB reply of every kind of block shown at once, as a transcript row
// shows a stored message when it is made, beside the same text set on one
// plain text edit.
void showWhole(benchmark::State &state, const QByteArray &qml)
{
    const QString text = mixedMarkdown(4 * 1024);
    StreamScene scene(qml);
    for (auto _ : state) {
        scene.root->setProperty("text", QString());
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        scene.root->setProperty("text", text);
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_ShowWholeMessage_MessageView(benchmark::State &state)
{
    showWhole(state, "import QtQuick\nimport Corvel.Ui\nMessageText { width: 560 }\n");
}
BENCHMARK(BM_ShowWholeMessage_MessageView)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShowWholeMessage_PlainTextEdit(benchmark::State &state)
{
    showWhole(state, "import QtQuick\nTextEdit { width: 560; textFormat: TextEdit.PlainText; wrapMode: TextEdit.Wrap; "
                     "readOnly: true }\n");
}
BENCHMARK(BM_ShowWholeMessage_PlainTextEdit)->UseManualTime()->Unit(benchmark::kMillisecond);

// Twenty characters typed, each with its frame, at the end of a long paste:
// into the design system's multi-line field and into a plain text edit. The
// paste is inserted, not set as `text`, as Ctrl+V does. 200 KB of minified
// JSON on one line; or a log of 60,000 lines (5 MB), with the field's text
// read at each change as the field's owners read it.
QString minifiedLine()
{
    QString line;
    for (int k = 0; line.size() < 200 * 1024; ++k)
        line += QStringLiteral("{\"id\":%1,\"name\":\"item%1\",\"tags\":[\"a\",\"b\"]},").arg(k);
    return line;
}

QString longLog()
{
    QString log;
    for (int k = 0; k < 60000; ++k)
        log += QStringLiteral("2026-12-29 12:00:%1 worker %2 INFO request handled in %3 ms path=/api/items/%2\n")
                       .arg(k % 60, 2, 10, QLatin1Char('0'))
                       .arg(k)
                       .arg(k % 97);
    return log;
}

enum class Paste { inserted, setAsText };

void typeAfter(benchmark::State &state, const QByteArray &qml, const QString &line, Paste paste = Paste::inserted)
{
    StreamScene scene(qml);
    QQuickItem *field = scene.root.get();
    if (paste == Paste::setAsText)
        field->setProperty("text", line);
    else
        QMetaObject::invokeMethod(field, "insert", Q_ARG(int, 0), Q_ARG(QString, line));
    QCoreApplication::processEvents();
    constexpr int keys = 20;
    double worst = 0;
    for (auto _ : state) {
        for (int k = 0; k < keys; ++k) {
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(field, "insert", Q_ARG(int, field->property("length").toInt()),
                                      Q_ARG(QString, QStringLiteral("x")));
            QCoreApplication::processEvents();
            worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
        }
        state.PauseTiming();
        const int length = field->property("length").toInt();
        QMetaObject::invokeMethod(field, "remove", Q_ARG(int, length - keys), Q_ARG(int, length));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worstKey_ms"] = worst;
}

void BM_TypeAfterALongLine_MessageField(benchmark::State &state)
{
    typeAfter(state, "import QtQuick\nimport Corvel.Ui\nVudavTextArea { width: 560; wrapMode: TextEdit.Wrap }\n",
              minifiedLine());
}
BENCHMARK(BM_TypeAfterALongLine_MessageField)->Unit(benchmark::kMillisecond);

void BM_TypeAfterALongLine_PlainTextEdit(benchmark::State &state)
{
    typeAfter(state, "import QtQuick\nTextEdit { width: 560; wrapMode: TextEdit.Wrap }\n", minifiedLine());
}
BENCHMARK(BM_TypeAfterALongLine_PlainTextEdit)->Unit(benchmark::kMillisecond);

void BM_TypeAfterALongLog_MessageField(benchmark::State &state)
{
    typeAfter(state,
              "import QtQuick\nimport Corvel.Ui\nVudavTextArea { width: 560; wrapMode: TextEdit.Wrap\n"
              "    property string owned: typedText }\n",
              longLog());
}
BENCHMARK(BM_TypeAfterALongLog_MessageField)->Unit(benchmark::kMillisecond);

// Qt's own edit draws only the lines in view of a text set as a whole,
// not of one inserted: it is given the log so.
void BM_TypeAfterALongLog_PlainTextEdit(benchmark::State &state)
{
    typeAfter(state, "import QtQuick\nTextEdit { width: 560; wrapMode: TextEdit.Wrap; property string owned: text }\n",
              longLog(), Paste::setAsText);
}
BENCHMARK(BM_TypeAfterALongLog_PlainTextEdit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return corvel::bench::runOffscreenBenchmarks(argc, argv);
}
