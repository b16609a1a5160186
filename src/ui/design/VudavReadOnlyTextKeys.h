#pragma once

#include <QtCore/QObject>

class QQuickWindow;

namespace corvel {

/**
 * A read-only text that can be selected (a reply, a diff line, a command
 * shown in full) takes the keyboard's focus when clicked. Qt's text edit
 * then claims every shortcut key for itself while read-only, so none of the
 * window's shortcuts answered until the focus moved on. Installed on a
 * window, this leaves a read-only text the keys it uses (copy, select all)
 * and hands the others to the window's shortcuts: the window's and every
 * other window's of the application, while the window lives. Its copy of a
 * long line drawn in pieces (VudavTextInView) is the line as it reads.
 *
 *   VudavReadOnlyTextKeys::install(window);
 */
class VudavReadOnlyTextKeys : public QObject
{
    Q_OBJECT

public:
    static void install(QQuickWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace corvel
