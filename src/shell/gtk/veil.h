// A mapped window with nothing of it on screen: an empty bounding and input
// shape. The window is mapped and laid out (its views paint as in a shown
// window) while it neither draws nor takes a click; lifting the shape shows
// it at once. Only the X11 backend has shapes before a window is mapped.
#pragma once

#include <gdk/gdk.h>

namespace kb {

// Sets the empty shapes on a realized, unmapped window. False when the
// display has no shapes (the window is then left as it was).
bool veil_window(GdkWindow* window);

// Gives the window back its full shapes.
void unveil_window(GdkWindow* window);

}  // namespace kb
