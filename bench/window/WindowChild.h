#pragma once

// What every window the window benchmark starts does as a child: says on
// its standard output when its first frame is drawn and when it settled,
// and, asked to, puts the text cursor into a field once it is quiet. Built
// on Qt Quick alone, so the bare window's own executable links nothing of
// Corvel's.

#include <QtCore/QString>

class QGuiApplication;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

namespace corvel::bench {

// One line to standard output with write(2) alone: safe from any thread.
void say(const char *line);
// Reports the first frame the window swaps, once ("frame").
void reportFirstFrame(QQuickWindow *window);
QQuickWindow *shownQuickWindow();
// The item named `name` under item, or none.
QQuickItem *namedItem(QQuickItem *item, const QString &name);
// Once the process has come to rest, puts the text cursor into the field
// named `field` and says "focused 1" if it holds the focus, else "focused 0".
void focusWhenQuiet(QQuickWindow *window, const QString &field);
// Runs the window `engine` loaded: says when its first frame is drawn and,
// at the next, that it settled; with `focusField`, then focuses that field.
int runLoadedWindow(QGuiApplication &app, QQmlApplicationEngine &engine, const QString &focusField = {});
// The bare Qt Quick window: a one-line window with a text, or, with
// `focusField`, with a text area named "field".
int runBareWindow(int argc, char **argv, bool focusField);

} // namespace corvel::bench
