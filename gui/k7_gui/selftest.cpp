/*
 * Parses the command line, then either hands over to the gallery runner or renders a fixed scene
 * in a headless driver and writes its picture, its accessibility nodes or both. The scene mixes
 * widgets placed with allocate and drawn by Painter with ImGui's own widgets, whose outcome is
 * read back through last_item_response; each is reported once it has been drawn. The widgets'
 * values live in SelftestScene, so they carry over from the first frame to the second. Usage
 * errors return 2 before a frame is rendered, failed outputs return 1.
 */
#include "gui/k7_gui/selftest.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/headless.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_gui/painter.hpp"
#include "gui/k7_gui/text_layout.hpp"
#include "imgui.h"

namespace k7_gui {

namespace {

constexpr Vec2 kSceneSize{480, 320};
const Color kBackground = Color::from_rgb(0x16, 0x16, 0x16);
const char kUsage[] =
    "Usage: k7-gui-selftest [--png FILE] [--nodes FILE]\n"
    "       k7-gui-selftest --gallery FILE [--nodes FILE]\n"
    "       k7-gui-selftest --agent SCRIPT.json|-\n"
    "       k7-gui-selftest -h | --help\n"
    "Renders offscreen (no display needed); options in any order:\n"
    "  --png FILE      the GUI layer's self-test scene (480 x 320) as PNG\n"
    "  --nodes FILE    the accessibility nodes of what is rendered, as JSON\n"
    "  --gallery FILE  the UI kit's gallery as PNG: the palette page, then every\n"
    "                  widget in its states (with --nodes: the widgets' nodes)\n"
    "  --agent SCRIPT  runs an agent script (a JSON file, or - for one step per\n"
    "                  line on stdin) over a fixture screen of kit widgets, one\n"
    "                  JSON result line per step; exit 1 when a step failed\n"
    "Exit codes: 0 done; 1 rendering or writing a file failed; 2 usage error.\n";

// The scene's labels: 13 points at weight 400, drawn in the painting colour.
std::shared_ptr<const Galley> label_galley(GuiContext& ctx, std::string_view text, float weight = 400) {
  return layout_text_galley(ctx, k7_text_job::styled_text_job(text, 13, weight, Color::placeholder()));
}

void scene_button(GuiContext& ctx, const char* label) {
  const auto text = label_galley(ctx, label, 500);
  // The padding is 12 points left and right and 5 above and below: a 30 x 16 text gives a 54 x 26
  // button. The galley's offset below uses the same 12 and 5, so change them together or the label
  // leaves the centre.
  const Vec2 size{text->size.x + 24, text->size.y + 10};
  Response r = allocate(ctx, label, size, Sense::Click);
  const Region region = current_region(ctx);
  // One opacity on the painter fades fill, border and text alike in a disabled region, so the
  // colours below need no disabled variants.
  Painter p = Painter::current(region.enabled ? 1.0f : 0.5f);
  // Pressed is tested before hovered: a held button is usually under the pointer as well, and
  // would otherwise keep the hover colour.
  const Color fill = r.pressed ? Color::from_rgb(0x3a, 0x6f, 0xd8)
                     : r.hovered ? Color::from_rgb(0x4a, 0x7f, 0xe8)
                                 : Color::from_rgb(0x2f, 0x5f, 0xc8);
  p.rect_filled(r.rect, 6, fill);
  // An inside stroke keeps the border within the allocated rectangle, so it does not reach into
  // the spacing around the button.
  p.rect_stroke(r.rect, 6, {1, Color::from_rgb(0x90, 0xb0, 0xff), StrokeKind::Inside});
  p.galley(ctx, {r.rect.left + 12, r.rect.top + 5}, *text, {.fallback = Color::from_rgb(255, 255, 255)});
  report(ctx, r, [&] { return WidgetInfo{Role::Button, region.enabled, std::string(label), std::nullopt}; });
}

// The label takes exactly the room of its text, and Sense::Hover keeps it from being clicked or
// focused. Its colour is supplied only at painting, as the galley's fallback.
void coloured_label(GuiContext& ctx, const char* text, Color color) {
  const auto g = label_galley(ctx, text);
  Response r = allocate(ctx, text, g->size, Sense::Hover);
  Painter::current().galley(ctx, {r.rect.left, r.rect.top}, *g, {.fallback = color});
  report(ctx, r, [&] { return WidgetInfo{Role::Label, current_region(ctx).enabled, std::string(text), {}}; });
}

}  // namespace

// Builds one frame. Each ImGui widget must be followed at once by its report, because
// last_item_response is given no item and works on the one submitted last; a widget put between
// the two would be reported in its place.
void SelftestScene::operator()(GuiContext& ctx) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // NoSavedSettings keeps a position or size from an ini file out of the picture, so the window
  // fills the viewport as set above.
  ImGui::Begin("Self-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoMove);
  scene_button(ctx, "Send");
  ImGui::SameLine();
  ImGui::BeginDisabled();
  scene_button(ctx, "Disabled");
  ImGui::EndDisabled();

  // Widgets worked by a click (check box, radio buttons) pass their result as the first flag of
  // last_item_response, those with an edited value (slider, text field) as the second.
  bool changed = ImGui::Checkbox("Show details", &check);
  report(ctx, last_item_response(ctx, changed, false),
         [&] { return WidgetInfo{Role::CheckBox, true, "Show details", check}; });
  for (int i = 0; i < 2; ++i) {
    const char* label = i == 0 ? "Light" : "Dark";
    if (i) ImGui::SameLine();
    bool pressed = ImGui::RadioButton(label, radio == i);
    // This RadioButton overload only shows the state it is given, so the choice has to be stored
    // here. With radio starting at 1, "Dark" is the one selected at first.
    if (pressed) radio = i;
    report(ctx, last_item_response(ctx, pressed, false),
           [&, label, i] { return WidgetInfo{Role::RadioButton, true, label, radio == i}; });
  }
  changed = ImGui::SliderFloat("Volume", &slider, 0.0f, 1.0f, "%.2f");
  report(ctx, last_item_response(ctx, false, changed),
         [&] { return WidgetInfo{Role::Slider, true, "Volume", std::nullopt, fmt::format("{:.2f}", slider)}; });
  // The member is an array, so sizeof gives its 64 bytes: up to 63 bytes of text and the
  // terminator. With a pointer it would give the pointer's size.
  changed = ImGui::InputText("Name", text, sizeof text);
  report(ctx, last_item_response(ctx, false, changed),
         [&] { return WidgetInfo{Role::TextInput, true, "Name", std::nullopt, std::string(text)}; });
  ImGui::ProgressBar(progress, ImVec2(200, 0));
  // ProgressBar takes no label, so a name is passed for it here.
  report(ctx, last_item_response(ctx, false, false, "progress", Sense::Hover), [&] {
    // Adding a half makes the cast round to the nearest percent instead of down: 0.6 gives 60.5
    // and then "60%", 0.996 gives 100.1 and then "100%".
    return WidgetInfo{Role::ProgressIndicator, true, "Progress", std::nullopt,
                      fmt::format("{}%", static_cast<int>(progress * 100 + 0.5f))};
  });

  struct Swatch {
    const char* name;
    Color color;
  };
  const Swatch swatches[] = {{"Red", Color::from_rgb(230, 60, 60)},   {"Orange", Color::from_rgb(240, 150, 40)},
                             {"Yellow", Color::from_rgb(240, 220, 60)}, {"Green", Color::from_rgb(60, 190, 90)},
                             {"Blue", Color::from_rgb(60, 120, 230)},   {"Violet", Color::from_rgb(150, 80, 210)}};
  for (const Swatch& s : swatches) {
    Response r = allocate(ctx, s.name, {32, 24}, Sense::Hover);
    ImGui::SameLine(0, 6);
    Painter::current().rect_filled(r.rect, 4, s.color);
    report(ctx, r, [&] { return WidgetInfo{Role::Image, true, fmt::format("Swatch {}", s.name), {}}; });
  }
  // Every swatch, the last included, is followed by SameLine, so the row is still open here;
  // without NewLine the first label would stand beside the violet swatch.
  ImGui::NewLine();
  coloured_label(ctx, "Plain text", Color::from_rgb(230, 230, 230));
  coloured_label(ctx, "Warning text", Color::from_rgb(250, 190, 60));
  coloured_label(ctx, "Error text", Color::from_rgb(240, 90, 90));
  // The channels are already multiplied by alpha: 90 at alpha 128 is a straight grey of about 179
  // at half opacity.
  coloured_label(ctx, "Faded text", Color::from_rgba_premultiplied(90, 90, 90, 128));
  ImGui::End();
}

int run_selftest(std::span<const std::string_view> args, std::ostream& help_out, std::ostream& err,
                 const std::function<void(GuiContext&)>& install_fonts, const GalleryRunner& gallery) {
  // Help has a pass of its own, so it wins wherever it stands: "--bogus -h" prints the usage and
  // returns 0.
  for (std::string_view a : args) {
    if (a == "-h" || a == "--help") {
      help_out << kUsage;
      return 0;
    }
  }
  std::string png, nodes, gallery_png;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string* target = args[i] == "--png"       ? &png
                          : args[i] == "--nodes"   ? &nodes
                          : args[i] == "--gallery" ? &gallery_png
                                                   : nullptr;
    // An empty value is refused because further down an empty string means that the option was not
    // given. A repeated option keeps its last value.
    if (!target || i + 1 >= args.size() || args[i + 1].empty()) {
      err << (target ? fmt::format("Error: {} needs a file\n", args[i]) : fmt::format("Error: unknown argument {}\n", args[i]))
          << kUsage;
      return 2;
    }
    *target = std::string(args[++i]);
  }
  if (!gallery_png.empty()) {
    if (!png.empty()) {
      err << "Error: --gallery and --png are exclusive\n" << kUsage;
      return 2;
    }
    if (!gallery) {
      err << "Error: this build has no gallery\n";
      return 2;
    }
    return gallery(gallery_png, nodes.empty() ? std::nullopt : std::optional<std::string>(nodes), err);
  }
  if (png.empty() && nodes.empty()) {
    err << kUsage;
    return 2;
  }

  HeadlessDriver driver({.size = kSceneSize, .nodes = true});
  if (install_fonts) install_fonts(driver.gui());
  SelftestScene scene;
  FrameOutput out;
  for (int i = 0; i < 2; ++i) {  // the second frame sees the first's sizes
    // std::ref hands over the scene itself, not a copy, so what one frame changes is there in the
    // next. `out` is overwritten, which leaves the second frame's nodes for the file.
    out = driver.frame(std::ref(scene));
    driver.advance(1.0 / 60);
  }
  if (!png.empty()) {
    auto image = driver.pixels(kBackground);
    if (!image) {
      err << "Error: " << image.error() << "\n";
      return 1;
    }
    if (auto ok = write_png(*image, png); !ok) {
      err << "Error: " << ok.error() << "\n";
      return 1;
    }
  }
  if (!nodes.empty()) {
    std::ofstream f(nodes, std::ios::binary);
    f << nodes_to_json(out.nodes) << "\n";
    // Closing flushes the buffer, so the test below catches a write that fails only then, as well
    // as a file that could not be opened.
    f.close();
    if (!f) {
      err << "Error: Cannot write nodes file " << nodes << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace k7_gui
