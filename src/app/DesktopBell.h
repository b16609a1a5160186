#pragma once

namespace corvel {

// Rings the desktop's bell, as the desktop has it set up (a sound, a flash
// of the window, or nothing). Only an X display has a bell to ring; without
// one (the offscreen platform, a Wayland session without X) nothing happens.
void ringDesktopBell();

} // namespace corvel
