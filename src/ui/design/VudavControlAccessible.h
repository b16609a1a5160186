#pragma once

class QQuickWindow;

namespace corvel {

/**
 * Qt Quick tells the accessibility tree nothing of whether a control is
 * enabled: a screen reader read a Send, Approve or Save button that does
 * nothing yet, or a switch that is off limits, as one to use, offered it
 * the focus, and a press through it still reached handlers that answer a
 * reader's press. Installed once a window exists, this gives the window's
 * buttons, switches, check boxes, choices, menu items, tabs and links an
 * accessible of their own that reads as Qt Quick's does (role, name,
 * description, state, place and actions), reads disabled and not focusable
 * while the control is not enabled, and does nothing on an action then.
 *
 *   VudavControlAccessible::install(window);
 */
namespace VudavControlAccessible {

void install(QQuickWindow *window);

} // namespace VudavControlAccessible

} // namespace corvel
