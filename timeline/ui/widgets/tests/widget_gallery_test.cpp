#include "timeline/ui/widgets/widget_gallery.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "timeline/fonts/fonts.hpp"

namespace {

// The gallery page renders, and its node list names every reporting widget
// with its role and label, in both forms.
TEST(widgets_gallery, RendersWithEveryReportingWidgetInItsNodes) {
  auto page = widgets::render_widget_gallery(fonts::install_fonts);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->image.width, static_cast<int>(widgets::kWidgetGallerySize.x));
  EXPECT_EQ(page->image.height, static_cast<int>(widgets::kWidgetGallerySize.y));
  const std::string& json = page->nodes_json;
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
}

}  // namespace
