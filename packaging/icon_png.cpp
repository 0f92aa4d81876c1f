// keelbrix-icon-png <side> <file.png>
//
// Writes the program's icon (the badge the window and the menu-bar icon
// draw) as a PNG of side × side pixels, for the desktop's icon theme.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/sni_tray.h"

int main(int argc, char** argv) {
  const int side = argc == 3 ? std::atoi(argv[1]) : 0;
  if (side < 8 || side > 1024) {
    std::fprintf(stderr, "usage: keelbrix-icon-png <side 8..1024> <file.png>\n");
    return 2;
  }
  const std::string rgba = kb::app_icon_rgba(side);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[2], 0, rgba.data(), side * 4, nullptr)) {
    std::fprintf(stderr, "keelbrix-icon-png: %s: %s\n", argv[2], image.message);
    return 1;
  }
  return 0;
}
