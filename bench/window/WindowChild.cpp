#include "WindowChild.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <unistd.h>

namespace corvel::bench {

void say(const char *line)
{
    // Only write(2): the first frame is reported from the render thread.
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line, std::strlen(line));
}

// Reports the first frame the window swaps, once.
void reportFirstFrame(QQuickWindow *window)
{
    auto *reported = new std::atomic_bool(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [reported] {
        if (!reported->exchange(true))
            say("frame\n");
    }, Qt::DirectConnection);
}

QQuickWindow *shownQuickWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(window))
            return quick;
    return nullptr;
}

// The item named `name` under item, or none.
QQuickItem *namedItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = namedItem(child, name))
            return found;
    return nullptr;
}

// Once the process has come to rest (a second in which it used less than 2%
// of a core, looked for up to 30 s), puts the text cursor into the field
// named `field` and says "focused <1 if it holds the focus, else 0>". (Its
// own cursorVisible is no witness: the design system's fields draw their
// caret themselves and keep Qt's, and its blink, switched off.)
void focusWhenQuiet(QQuickWindow *window, const QString &field)
{
    const auto processCpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    auto *look = new QTimer(window);
    auto *last = new double(processCpu());
    auto *looks = new int(0);
    look->setInterval(1000);
    QObject::connect(look, &QTimer::timeout, window, [=] {
        const double now = processCpu();
        const bool quiet = now - *last < 0.02 || ++*looks >= 30;
        *last = now;
        if (!quiet)
            return;
        look->stop();
        window->requestActivate();
        QQuickItem *item = namedItem(window->contentItem(), field);
        if (!item) {
            say("no field\n");
            return;
        }
        item->forceActiveFocus();
        // Read once the focus has been handled.
        QTimer::singleShot(100, window, [item] {
            say(item->hasActiveFocus() ? "focused 1\n" : "focused 0\n");
        });
    });
    look->start();
}

// Runs the window `engine` loaded, as the bare children do: says when its
// first frame is drawn and, at the next, that it settled; with `focusField`,
// then puts the text cursor into that field once the process is quiet.
int runLoadedWindow(QGuiApplication &app, QQmlApplicationEngine &engine, const QString &focusField)
{
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    reportFirstFrame(window);
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window, focusField] {
        static bool settled = false;
        if (std::exchange(settled, true))
            return;
        say("settled\n");
        if (!focusField.isEmpty())
            focusWhenQuiet(window, focusField);
    }, Qt::QueuedConnection);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    return app.exec();
}

int runBareWindow(int argc, char **argv, bool focusField)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(focusField ? R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 1280; height: 800; visible: true; color: "white"
    TextArea { objectName: "field"; anchors.centerIn: parent; width: 400; placeholderText: "Corvel" }
}
)"
                               : R"(
import QtQuick
Window {
    width: 1280; height: 800; visible: true; color: "white"
    Text { anchors.centerIn: parent; text: "Corvel"; font.pixelSize: 24 }
}
)");
    return runLoadedWindow(app, engine, focusField ? QStringLiteral("field") : QString());
}

} // namespace corvel::bench
