#pragma once

class QQuickWindow;

namespace corvel {

/**
 * A text field that hides what is typed (an API key, a secret's value, a
 * connector token) still handed its text in the clear to the accessibility
 * tree: Qt Quick reads a field's value from its text, whatever its echo
 * mode, so a screen reader spoke the key aloud and any accessibility client
 * of the session could read it. Installed once a window exists, this gives
 * such a field an accessible of its own that reads as the field shows it
 * (one mask character for each character typed), with the field's name,
 * description, state, cursor and selection as before. Fields that show
 * their text keep Qt Quick's own.
 *
 *   VudavSecretFieldAccessible::install(window);
 */
namespace VudavSecretFieldAccessible {

void install(QQuickWindow *window);

} // namespace VudavSecretFieldAccessible

} // namespace corvel
