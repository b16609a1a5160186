#pragma once

#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>

class QQuickWindow;

namespace corvel {

/**
 * Shows where the keyboard focus is when it reached a button by the keyboard
 * (Tab, Shift+Tab, a shortcut): the design system's buttons draw no focus
 * look of their own, so without it Tab walks through them unseen. A click
 * gives no ring, as on the desktop. A screen that hands the focus on after a
 * key (a button that hides as it acts, a sheet closed by Return) moves it
 * without a keyboard reason; the ring follows it there all the same, as the
 * person is still on the keyboard, until their next click. Fields, pickers,
 * segmented controls, check boxes and menu items mark their own focus and
 * get none.
 *
 * One per window, placed anywhere in it; it lifts itself above the window's
 * popups and lays itself over the focused control, following it as it moves
 * or scrolls. What it draws is its child:
 *
 *   VudavFocusRing {
 *       Rectangle { anchors.fill: parent; radius: parent.radius; ... }
 *   }
 *
 * It costs a launch one item: nothing is made per control.
 */
class VudavFocusRing : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief The ring's corner radius: the control's own plus the ring's room outside it. */
    Q_PROPERTY(qreal radius READ radius NOTIFY radiusChanged)

public:
    explicit VudavFocusRing(QQuickItem *parent = nullptr);
    ~VudavFocusRing() override;

    qreal radius() const { return m_radius; }

Q_SIGNALS:
    void radiusChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void updatePolish() override;

private Q_SLOTS:
    void schedule() { polish(); }

private:
    void followWindow(QQuickWindow *window);
    void focusMoved();
    void watch(QQuickItem *item);
    void forget();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_focusConnection;
    QPointer<QQuickItem> m_target;
    // The focused control's own changes and those of every item above it
    // that moves it: its place in the window is their sum.
    QList<QMetaObject::Connection> m_watching;
    qreal m_radius = 0;
    // The person's last input was a key, not a click.
    bool m_onKeyboard = false;
    // The focus came to the target while the person was on the keyboard.
    bool m_targetFromKeyboard = false;
};

} // namespace corvel
