#include "shell/gtk/veil.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace kb {

bool veil_window(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  Display* d = GDK_WINDOW_XDISPLAY(window);
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
  // Set on the X window itself: GDK applies a shape of its own only once
  // the window is mapped, so the window would show unshaped for a moment.
  const Window id = GDK_WINDOW_XID(window);
  XShapeCombineRectangles(d, id, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  XShapeCombineRectangles(d, id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  XFlush(d);
  return true;
}

void unveil_window(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* d = GDK_WINDOW_XDISPLAY(window);
  const Window id = GDK_WINDOW_XID(window);
  XShapeCombineMask(d, id, ShapeBounding, 0, 0, None, ShapeSet);
  XShapeCombineMask(d, id, ShapeInput, 0, 0, None, ShapeSet);
  XFlush(d);
}

}  // namespace kb
