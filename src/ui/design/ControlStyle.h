#pragma once

namespace corvel::ControlStyle {

// The window's controls are the design system's, made on Qt's templates, so
// the window itself loads no control style. Qt's own file panel does when it
// first opens: left to choose, Qt takes Fusion there, whose plugins load on
// top of the plain ones and whose menus stay light in the dark appearance.
//
// Chooses Qt's Basic style for the process among the arguments of the GUI
// application about to be made from `argc` and `argv`. Qt takes the two out
// wherever they stand, so the arguments the web engine reads after its
// separator never hold them. Given last, the choice holds over the desktop's
// QT_STYLE_OVERRIDE and QT_QUICK_CONTROLS_STYLE and over a style given on
// the command line, as a choice made in code would; the library that makes
// that choice in code would be loaded at every start of the window for this
// alone. An environment variable would pass on to every process Corvel
// starts.
void chooseBasic(int &argc, char **&argv);

} // namespace corvel::ControlStyle
