#include "timeline/ui/widgets/widget_gallery.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/k7_json/json.hpp"
#include "gui/k7_gui/selftest.hpp"
#include "timeline/fonts/fonts.hpp"

namespace {

// The gallery page renders, and its node list names every reporting widget
// with its role and label, in both forms.
TEST(widgets_gallery, RendersWithEveryReportingWidgetInItsNodes) {
  auto page = widgets::render_widget_gallery(fonts::install_fonts);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->image.width, static_cast<int>(widgets::kWidgetGallerySize.x));
  EXPECT_EQ(page->image.height, static_cast<int>(widgets::kWidgetGallerySize.y));
  const std::string json = k7_gui::nodes_to_json(page->nodes);
  struct Row {
    const char* role;
    const char* label;
  };
  for (const Row& r : {Row{"Button", "Close tab"}, Row{"Button", "Expand"}, Row{"Button", "Collapse"},
                       Row{"Button", "Search models"}, Row{"Button", "Primary"}, Row{"Button", "Chiaro"},
                       Row{"Tab", "Selected"}, Row{"Switch", "Notifications"}, Row{"Button", "Focused row"}}) {
    const std::string needle = std::string("\"role\":\"") + r.role + "\"";
    const std::string label = std::string("\"label\":\"") + r.label + "\"";
    EXPECT_NE(json.find(label), std::string::npos) << r.label;
    EXPECT_NE(json.find(needle), std::string::npos) << r.role;
  }
  EXPECT_NE(json.find("ProgressIndicator"), std::string::npos);
  // Every widget has a node of its own: no two share an id (light and dark
  // widgets with the same label included).
  std::set<std::string> ids;
  std::size_t count = 0;
  for (std::size_t at = json.find("\"id\":\""); at != std::string::npos; at = json.find("\"id\":\"", at + 1)) {
    ids.insert(json.substr(at + 6, 16));
    ++count;
  }
  EXPECT_GT(count, 150u);
  EXPECT_EQ(ids.size(), count);
  // The open menu's options, as the menu shows them in both forms: buttons
  // labelled with their text, the current one toggled on.
  for (const char* option : {"Segui il sistema", "Chiaro", "Scuro"}) {
    int found = 0;
    for (const auto& n : page->nodes)
      if (n.role == k7_gui::Role::Button && n.label == option && n.toggled == (std::string(option) == "Chiaro") &&
          !n.disabled)
        ++found;
    EXPECT_EQ(found, 2) << option;
  }
}

struct Node {
  std::string role, label;
  double x, y, w, h;
};

// The PNG and the nodes that a program wrote, with the nodes' rectangles.
struct Output {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::vector<Node> nodes;
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return p[0] | p[1] << 8 | p[2] << 16;
  }
};

// Every Button node's rectangle lies on its widget in the PNG: inside the
// picture and over something drawn (pixels other than the page colour around
// it). A tab's close area is drawn only while its tab is selected or
// hovered, so it counts as drawn when its tab is. The root window is the
// whole picture. For the gallery and for the self-test scene.
TEST(widgets_gallery, NodeRectanglesLieOnTheirWidgetsInThePng) {
  struct Case {
    const char* name;
    std::function<int(const std::string& png, const std::string& nodes, std::ostream& err)> run;
    int halves;  // the page colour is taken per half (the gallery's light and dark forms)
  };
  const Case cases[] = {
      {"gallery",
       [](const std::string& png, const std::string& nodes, std::ostream& err) {
         return widgets::run_gallery(png, nodes, err, fonts::install_fonts);
       },
       2},
      {"self-test",
       [](const std::string& png, const std::string& nodes, std::ostream& err) {
         const std::vector<std::string_view> args{"--png", png, "--nodes", nodes};
         std::ostringstream out;
         return k7_gui::run_selftest(args, out, err, fonts::install_fonts);
       },
       1},
  };
  const auto dir = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    const std::string base = std::string("widgets_nodes_") + (c.halves == 2 ? "gallery" : "selftest");
    const std::string png = (dir / (base + ".png")).string(), json = (dir / (base + ".json")).string();
    std::ostringstream err;
    ASSERT_EQ(c.run(png, json, err), 0) << c.name << ": " << err.str();

    Output out;
    int n = 0;
    unsigned char* px = stbi_load(png.c_str(), &out.width, &out.height, &n, 4);
    ASSERT_NE(px, nullptr) << c.name;
    out.rgba.assign(px, px + static_cast<std::size_t>(out.width) * out.height * 4);
    stbi_image_free(px);
    std::ifstream f(json);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto doc = k7_json::parse_json(text);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error();
    for (k7_json::JsonRef node : doc->elements()) {
      auto r = node.get("rect");
      out.nodes.push_back({std::string(node.get("role").as_string().value_or("")),
                           std::string(node.get("label").as_string().value_or("")), r.at(0).as_double().value_or(-1),
                           r.at(1).as_double().value_or(-1), r.at(2).as_double().value_or(-1),
                           r.at(3).as_double().value_or(-1)});
    }
    ASSERT_FALSE(out.nodes.empty()) << c.name;
    const Node& root = out.nodes.front();
    EXPECT_EQ(root.w, out.width) << c.name << ": the root window is the picture";
    EXPECT_EQ(root.h, out.height) << c.name << ": the root window is the picture";

    // The page colour of each half: its most frequent pixel.
    std::vector<std::uint32_t> page_colour(static_cast<std::size_t>(c.halves));
    for (int h = 0; h < c.halves; ++h) {
      std::map<std::uint32_t, long> counts;
      const int x0 = out.width * h / c.halves, x1 = out.width * (h + 1) / c.halves;
      for (int y = 0; y < out.height; ++y)
        for (int x = x0; x < x1; ++x) ++counts[out.at(x, y)];
      long best = 0;
      for (auto [colour, count] : counts)
        if (count > best) best = count, page_colour[static_cast<std::size_t>(h)] = colour;
    }
    auto drawn = [&](const Node& node) {
      const int x0 = static_cast<int>(node.x), y0 = static_cast<int>(node.y);
      const int x1 = static_cast<int>(node.x + node.w), y1 = static_cast<int>(node.y + node.h);
      const std::uint32_t page = page_colour[static_cast<std::size_t>(std::min(c.halves - 1, x0 * c.halves / out.width))];
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (out.at(x, y) != page) return true;
      return false;
    };
    int buttons = 0;
    for (const Node& node : out.nodes) {
      if (node.role != "Button") continue;
      ++buttons;
      const std::string what = std::string(c.name) + " " + node.label + " at " + std::to_string(node.x) + ", " +
                               std::to_string(node.y);
      ASSERT_TRUE(node.x >= 0 && node.y >= 0 && node.w > 0 && node.h > 0 && node.x + node.w <= out.width &&
                  node.y + node.h <= out.height)
          << what << ": outside the picture";
      const Node* tab = nullptr;
      if (node.label == "Close tab")
        for (const Node& t : out.nodes)
          if (t.role == "Tab" && t.x <= node.x && t.y <= node.y && t.x + t.w >= node.x + node.w &&
              t.y + t.h >= node.y + node.h)
            tab = &t;
      EXPECT_TRUE(drawn(tab ? *tab : node)) << what << ": nothing drawn there";
    }
    EXPECT_GT(buttons, 0) << c.name;
  }
}

}  // namespace
