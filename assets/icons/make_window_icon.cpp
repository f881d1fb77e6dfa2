// Makes assets/icons/window-icon.png, the program's 512 x 512 window icon:
// the kit's chat icon, white, on a rounded accent square, drawn offscreen
// with the kit's icon painter. Run once when the artwork changes:
//
//   k7-make-window-icon assets/icons/window-icon.png
//
// Needs EGL (Mesa surfaceless); no window.
#include <cstdio>
#include <string>

#include <stb/stb_image_write.h>

#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/painter.hpp"
#include "timeline/ui/icon/icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::fputs("Usage: k7-make-window-icon OUT.png\n", argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  constexpr int kSize = 512;
  k7_gui::HeadlessDriver driver({.size = {kSize, kSize}});
  driver.frame([](k7_gui::GuiContext&) {
    k7_gui::fullscreen_window("icon", [] {
      const k7_gui::Painter painter = k7_gui::Painter::current();
      painter.rect_filled({16, 16, kSize - 16, kSize - 16}, 112, k7_gui::Color::from_rgb(0x2f, 0x6f, 0x5f));
      icon::paint_icon(icon::Icon::Chat, painter, {96, 96, kSize - 96, kSize - 96}, kSize - 192,
                       k7_gui::Color::from_rgb(255, 255, 255));
    });
  });
  auto image = driver.pixels(k7_gui::Color{0, 0, 0, 0});
  if (!image) {
    std::fprintf(stderr, "Error: %s\n", image.error().c_str());
    return 1;
  }
  if (!stbi_write_png(argv[1], image->width, image->height, 4, image->rgba.data(), image->width * 4)) {
    std::fprintf(stderr, "Error: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
