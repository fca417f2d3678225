#pragma once
// Losing the display (the X server ended, a remote session closed) ends the shell. Before
// it goes, the shell records the loss in its log and ends its children's process trees,
// as a window close does.

#include <gdk/gdk.h>

namespace Vorn::Shell {

// What the shell exits with after losing its display (GDK's own status for it).
inline constexpr int kDisplayLostStatus = 1;

// Watches the display for the rest of the program.
void EndChildrenWhenDisplayIsLost(GdkDisplay* display);

}  // namespace Vorn::Shell
