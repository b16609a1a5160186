// Pasting 1 MB into the chat composer's field (the design system's draft
// field, its draft held by a model as the composer's is): one unbroken line
// of prose, of minified code and of letters with nowhere to wrap but
// anywhere, each timed from the paste's key to the first turn of the event
// loop after it, its frame included. Beside them, in the same run, the same
// megabyte as lines of about 2,000 characters, which Qt pastes and lays out
// by itself: what the field costs for a long line beyond that is ours.
// And a key typed after such a paste, beside a key typed into the same
// field holding a short line: the field's owner compares the draft with
// what is typed at each change.
// The machine's load average is reported beside the figures.

#include "BenchSupport.h"
#include "OffscreenQuick.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>
#include <random>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

using namespace corvel;

namespace {

constexpr qsizetype kSize = 1024 * 1024;

constexpr char kScene[] = R"(
import QtQuick
import Corvel.Ui
Item {
    width: 560; height: 400
    QtObject {
        id: composer
        property string draft
        property int writes: 0
        signal changed()
        onDraftChanged: { writes++; changed() }
    }
    VudavDraftArea {
        objectName: "field"
        width: 560; height: 400
        wrapMode: TextEdit.Wrap
        draftModel: composer
    }
}
)";

QString prose()
{
    QString text;
    for (int k = 0; text.size() < kSize; ++k)
        text += QStringLiteral("w%1%2 ").arg(QString(k % 7 + 1, u'x')).arg(k);
    return text.left(kSize);
}

QString minified()
{
    QString text;
    for (int k = 0; text.size() < kSize; ++k)
        text += QStringLiteral("{\"id\":%1,\"name\":\"item%1\",\"tags\":[\"a\",\"b\"]},").arg(k);
    return text.left(kSize);
}

QString letters()
{
    std::mt19937 random(11);
    QString text;
    text.reserve(kSize);
    while (text.size() < kSize)
        text += QChar(u'a' + int(random() % 26u));
    return text;
}

// The same text as lines Qt takes whole.
QString inLines(QString text)
{
    for (qsizetype at = 2000; at < text.size(); at += 2000)
        text[at] = u'\n';
    return text;
}

QString pasted(int kind)
{
    switch (kind) {
    case 0:
        return prose();
    case 1:
        return minified();
    default:
        return letters();
    }
}

struct Scene
{
    Scene() : shown(kScene, QSize(560, 400)), window(shown.window)
    {
        field = shown.root->findChild<QQuickItem *>(QStringLiteral("field"));
        field->forceActiveFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
    }

    bench::ShownQml shown;
    QQuickWindow &window;
    QQuickItem *field = nullptr;
};

// A key pressed and let go, as the platform hands it to the window.
void strike(QQuickWindow &window, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(&window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(&window, &release);
}

void paste(benchmark::State &state, const QString &text)
{
    Scene scene;
    QGuiApplication::clipboard()->setText(text);
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        scene.field->setProperty("text", QString());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        strike(scene.window, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
        QCoreApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (scene.field->property("typedText").toString().size() != text.size())
            state.SkipWithError("the field does not hold what was pasted");
    }
    state.counters["median_ms"] = bench::median(times);
    state.counters["load"] = bench::loadAverage();
}

void BM_PasteALongLine_DraftField(benchmark::State &state)
{
    paste(state, pasted(int(state.range(0))));
}
BENCHMARK(BM_PasteALongLine_DraftField)->ArgName("prose_minified_letters")->DenseRange(0, 2)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_PasteLinesOf2000_DraftField(benchmark::State &state)
{
    paste(state, inLines(pasted(int(state.range(0)))));
}
BENCHMARK(BM_PasteLinesOf2000_DraftField)->ArgName("prose_minified_letters")->DenseRange(0, 2)->Iterations(15)->Unit(benchmark::kMillisecond);

void typeAfter(benchmark::State &state, const QString &text)
{
    Scene scene;
    QGuiApplication::clipboard()->setText(text);
    QKeyEvent pastePress(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QCoreApplication::sendEvent(&scene.window, &pastePress);
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        strike(scene.window, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::processEvents();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (scene.field->property("typedText").toString().size() != text.size() + qsizetype(times.size()))
        state.SkipWithError("the field does not hold what was typed");
    state.counters["median_ms"] = bench::median(times);
    state.counters["load"] = bench::loadAverage();
}

void BM_TypeAfterALongLine_DraftField(benchmark::State &state)
{
    typeAfter(state, prose());
}
BENCHMARK(BM_TypeAfterALongLine_DraftField)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_TypeAfterAShortLine_DraftField(benchmark::State &state)
{
    typeAfter(state, prose().left(200));
}
BENCHMARK(BM_TypeAfterAShortLine_DraftField)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return corvel::bench::runOffscreenBenchmarks(argc, argv);
}
