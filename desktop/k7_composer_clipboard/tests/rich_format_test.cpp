#include <gtest/gtest.h>

#include "desktop/k7_composer_clipboard/rich_format.hpp"

namespace k7_composer_clipboard {
namespace {

TEST(rich_clipboard, HexRoundTripsEveryByteAndRefusesBadPairs) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string hex = "x";
  hex_encode_into(all, hex);
  EXPECT_EQ(hex.substr(0, 9), "x00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(hex_decode(std::string_view(hex).substr(1)), all);
  EXPECT_EQ(hex_decode("7B22"), "{\"");
  for (std::string_view bad : {"zz", "7g", "0x", " 1", "-1"}) EXPECT_FALSE(hex_decode(bad)) << bad;
  EXPECT_EQ(hex_decode(""), "");
}

TEST(rich_clipboard, HtmlShowsTheEscapedTextAndCarriesTheJson) {
  const std::string json = R"({"text":"a<b>&c -->","attachments":[]})";
  std::string html = rich_draft_html("a<b>&c -->\n\"q\"\r", json);
  EXPECT_EQ(html.substr(0, html.find(kDraftMarker)), "<pre>a&lt;b&gt;&amp;c --&gt;\n\"q\"\r</pre>");
  EXPECT_EQ(html.substr(html.find(kDraftMarker) + kDraftMarker.size(), 18), "7b2274657874223a22");
  EXPECT_TRUE(html.ends_with("-->"));
  EXPECT_EQ(rich_draft_payload(html), json);
  // "&" is escaped first, so an escaped-looking text survives as written.
  EXPECT_EQ(escape_html_text("&lt;"), "&amp;lt;");
}

TEST(rich_clipboard, ReaderFindsTheFirstMarkerInsideAnyEnvelope) {
  std::string inner = rich_draft_html("t", "{}");
  std::string wrapped = "Version:0.9\r\nStartHTML:000\r\n<html><body><!--StartFragment-->" + inner +
                        "<!--EndFragment--></body></html>";
  EXPECT_EQ(rich_draft_payload(wrapped), "{}");
  std::string m(kDraftMarker);
  struct Row {
    std::string html;
    std::optional<std::string> payload;
  } rows[] = {
      {"<pre>plain</pre>", std::nullopt},            // no marker
      {m + "7b7d", std::nullopt},                     // no end
      {m + "7b7-->", std::nullopt},                   // odd length
      {m + "zz-->", std::nullopt},                    // bad pair
      {m + "-->", std::string()},                     // empty payload: the JSON reader refuses it
      {m + "7b7d-->" + m + "5b5d-->", "{}"},          // the first marker wins
      {m + "7b7d--" + "-->", std::nullopt},          // "-" is no hex digit
  };
  for (const auto& row : rows) EXPECT_EQ(rich_draft_payload(row.html), row.payload) << row.html;
}

TEST(rich_clipboard, PayloadsOverTheLimitAreNotRead) {
  // One byte over the limit: refused before anything is decoded.
  std::string html(kDraftMarker);
  html.append(2 * kMaxDraftPayloadBytes + 2, '0');
  html += "-->";
  EXPECT_FALSE(rich_draft_payload(html));
  // At the limit it is read.
  html.erase(kDraftMarker.size(), 2);
  const std::optional<std::string> payload = rich_draft_payload(html);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), kMaxDraftPayloadBytes);
}

}  // namespace
}  // namespace k7_composer_clipboard
