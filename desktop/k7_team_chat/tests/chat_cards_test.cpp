// File cards and previews: which files get one, the loaders, the sizes and
// texts of the card, the texture cache, and opening a received program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop/k7_team_chat/chat_file_card.hpp"
#include "desktop/k7_team_chat/chat_previews.hpp"
#include "desktop/k7_team_chat/tests/chat_gui_rig.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using namespace k7_team_chat;
using chat_gui_test::ChatGuiRig;

// The kind follows the file name's own extension in any case, and a converted preview path can
// only add Text. Dots in a folder name or at the start of a name make no extension. The preview
// path is matched exactly: ".md" counts, while ".MD" and ".txt" do not.
TEST(chat_cards, PreviewKinds) {
  struct Case {
    const char* name;
    std::optional<std::string> preview;
    ChatPreviewKind kind;
  } cases[] = {
      {"REPORT.PNG", std::nullopt, ChatPreviewKind::Image},
      {"photo.jpeg", std::nullopt, ChatPreviewKind::Image},
      {"anim.GIF", std::nullopt, ChatPreviewKind::Image},
      {"notes.MD", std::nullopt, ChatPreviewKind::Text},
      {"main.cpp", std::nullopt, ChatPreviewKind::Text},
      {"dir.v2/Makefile", std::nullopt, ChatPreviewKind::NoPreview},
      {".bashrc", std::nullopt, ChatPreviewKind::NoPreview},
      {"README", std::nullopt, ChatPreviewKind::NoPreview},
      {"slides.pptx", std::string("/r/slides.pptx.md"), ChatPreviewKind::Text},
      {"slides.pptx", std::string("/r/slides.pptx.MD"), ChatPreviewKind::NoPreview},
      {"slides.pptx", std::nullopt, ChatPreviewKind::NoPreview},
      {"report.pdf", std::string("/r/report.txt"), ChatPreviewKind::NoPreview},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_preview_kind(c.name, c.preview), c.kind) << c.name;
}

// Blank lines are dropped only before the first real one, line ends and trailing spaces are
// trimmed, and at most six lines are kept, so "sette" is lost.
TEST(chat_cards, TextPreviewLines) {
  EXPECT_EQ(preview_text_of("\n\n  \n\t\n\r\nuno\ndue\r\ntre  \nquattro\ncinque\nsei\nsette\n"),
            std::optional<std::string>("uno\ndue\ntre\nquattro\ncinque\nsei"));
  EXPECT_EQ(preview_text_of(std::string(200, 'a')), std::string(110, 'a') + "…");
  EXPECT_EQ(preview_text_of("\tx"), std::optional<std::string>("  x"));
  // Tabs become two spaces before the cut: 109 letters, two spaces and "c" make 112 characters,
  // and the cut at 110 keeps one of the spaces. That space is not trimmed away before the
  // ellipsis.
  EXPECT_EQ(preview_text_of(std::string(109, 'b') + "\tc"), std::string(109, 'b') + " …");
  // The explicit length 3 keeps the NUL in the string. One NUL is enough to refuse the whole text,
  // whereas an invalid UTF-8 byte is merely replaced by U+FFFD.
  EXPECT_EQ(preview_text_of(std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(preview_text_of("   \n\n"), std::nullopt);
  EXPECT_EQ(preview_text_of("\xff" "ok"), std::optional<std::string>("\xEF\xBF\xBD" "ok"));
  // A multi-byte line is cut by characters, not bytes.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "è";
  std::string want;
  for (int i = 0; i < 110; ++i) want += "è";
  EXPECT_EQ(preview_text_of(accents), want + "…");
}

TEST(chat_cards, SizeTextsAndImageSizes) {
  EXPECT_EQ(chat_file_size_text(1023), "1023 B");
  EXPECT_EQ(chat_file_size_text(1024), "1.0 KB");
  // The unit is chosen before rounding: 1,048,575 bytes are still below one MB, and 1023.999 KB
  // prints as 1024.0.
  EXPECT_EQ(chat_file_size_text(1'048'575), "1024.0 KB");
  EXPECT_EQ(chat_file_size_text(1'048'576), "1.00 MB");
  EXPECT_EQ(chat_file_size_text(0), "0 B");
  // Pixels are divided by the scale only when it is above 1, then shrunk to fit 320 by 240 and the
  // available width, never enlarged to fill it. Each side is then at least 24: 10x1000 scales by
  // 0.24 to 2.4x240 and becomes 24x240.
  struct Case {
    std::uint32_t w, h;
    float ppp, avail, dw, dh;
  } cases[] = {
      {100, 50, 1, 400, 100, 50},   {4000, 1000, 1, 400, 320, 80}, {10, 1000, 1, 400, 24, 240},
      {100, 50, 2, 400, 50, 25},    {0, 0, 1, 400, 24, 24},        {4000, 1000, 1, 100, 100, 25},
      {100, 50, 0.5f, 400, 100, 50},
  };
  for (const Case& c : cases) {
    const auto [w, h] = image_preview_size({c.w, c.h}, c.ppp, c.avail);
    EXPECT_FLOAT_EQ(w, c.dw) << c.w << "x" << c.h << "@" << c.ppp;
    EXPECT_FLOAT_EQ(h, c.dh) << c.w << "x" << c.h << "@" << c.ppp;
  }
}

TEST(chat_cards, LoadsFailWithoutBlocking) {
  k7_testing::ScratchDir dir;
  const std::string fifo = (dir / "pipe.txt").string();
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that tried it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int decoded = 0;
  // The decoder ignores the path and succeeds whenever it is called, so a failed load must come
  // from the checks made before it, and the counter shows which loads got that far.
  const ChatImageDecoder counting = [&](const std::string&) -> std::optional<DecodedImage> {
    ++decoded;
    return DecodedImage{2, 2, std::vector<std::uint8_t>(16, 255)};
  };
  // A FIFO is not a regular file: nothing reads from it.
  EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(load_chat_preview(fifo, ChatPreviewKind::Text)));
  EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(load_chat_preview(fifo, ChatPreviewKind::Image, counting)));
  // 40 MiB + 1 (sparse): refused before decoding.
  const std::string big = (dir / "big.png").string();
  { std::ofstream(big) << ""; }
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxPreviewImageBytes + 1)), 0);
  EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(load_chat_preview(big, ChatPreviewKind::Image, counting)));
  // Exactly the maximum size is still accepted. This is the one load that reaches the decoder,
  // hence the count of 1 below.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxPreviewImageBytes)), 0);
  EXPECT_TRUE(std::holds_alternative<ChatPreviewImage>(load_chat_preview(big, ChatPreviewKind::Image, counting)));
  EXPECT_EQ(decoded, 1);
  // A folder, a missing file.
  EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(load_chat_preview(dir.path().string(), ChatPreviewKind::Text)));
  EXPECT_TRUE(std::holds_alternative<ChatPreviewFailed>(
      load_chat_preview((dir / "gone.txt").string(), ChatPreviewKind::Text)));
  k7_testing::write_bytes(dir / "ok.txt", "riga\n");
  const auto ok = load_chat_preview((dir / "ok.txt").string(), ChatPreviewKind::Text);
  ASSERT_TRUE(std::holds_alternative<ChatPreviewText>(ok));
  EXPECT_EQ(std::get<ChatPreviewText>(ok).text, "riga");
}

// The longer side becomes 480 whether that shrinks or enlarges: 10x20 grows 24 times to 240x480. A
// side that would round to nothing stays at 1, as with 1x100000. The original width is kept beside
// the scaled pixels, and a uniform picture must keep its value through resampling.
TEST(chat_cards, ScalingFitsTheSquare) {
  struct Case {
    std::uint32_t w, h, sw, sh;
  } cases[] = {{960, 480, 480, 240}, {10, 20, 240, 480}, {1, 100000, 1, 480}, {480, 480, 480, 480}};
  for (const Case& c : cases) {
    DecodedImage img{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 200)};
    const ChatPreviewImage out = scale_preview_image(img);
    EXPECT_EQ(out.width, c.sw);
    EXPECT_EQ(out.height, c.sh);
    EXPECT_EQ(out.full_width, c.w);
    EXPECT_EQ(out.rgba.size(), std::size_t{c.sw} * c.sh * 4);
    EXPECT_EQ(out.rgba[0], 200);
  }
}

// The cache holds 48 textures. Loading 49 cards one after the other must free the first, which
// then has to load again when it is drawn.
TEST(chat_cards, TheFortyNinthTextureFreesTheOldest) {
  ChatGuiRig rig;
  k7_testing::ScratchDir dir;
  k7_testing::write_bytes(dir / "a.png", "x");
  ChatPreviewCache& cache = rig.chat->previews;
  // The file holds a single byte that is no picture, so the decoder is replaced by one that
  // returns 4x2 pixels of four bytes each, 32 in total.
  cache.set_decoder([](const std::string&) -> std::optional<DecodedImage> {
    return DecodedImage{4, 2, std::vector<std::uint8_t>(32, 9)};
  });
  const std::string path = (dir / "a.png").string();
  // Requests are made inside a frame, as a drawn card would make them; the flag says whether the
  // card is in view.
  auto show = [&](const std::string& id, bool visible) {
    rig.frame([&](k7_gui::Region&) { cache.request(rig.d.gui(), id, path, ChatPreviewKind::Image, visible); });
  };
  for (int i = 0; i < 49; ++i) {
    const std::string id = fmt::format("f{:02}", i);
    show(id, true);
    // A load ends some frames after its request, so the card is requested again on each poll until
    // its texture appears. Waiting for each one before the next fixes the order of age.
    ASSERT_TRUE(chat_gui_test::wait_for([&] {
      show(id, true);
      return cache.peek(id)->texture.has_value();
    }));
  }
  show("f48", true);
  EXPECT_EQ(cache.live_textures(), 48u);
  EXPECT_FALSE(cache.peek("f00")->texture.has_value());
  // Its size stays known, so the card keeps its place; out of view it is not reloaded.
  EXPECT_EQ(cache.peek("f00")->image_size, (std::pair<std::uint32_t, std::uint32_t>{4, 2}));
  show("f00", false);
  EXPECT_FALSE(cache.peek("f00")->pending);
  // Drawn again: loads again.
  show("f00", true);
  EXPECT_TRUE(cache.peek("f00")->pending || cache.peek("f00")->texture.has_value());
  ASSERT_TRUE(chat_gui_test::wait_for([&] {
    show("f00", true);
    return cache.peek("f00")->texture.has_value();
  }));
  // The reload of f00 pushed out another texture, so the limit still holds.
  EXPECT_EQ(cache.live_textures(), 48u);
  // A failure is final.
  show("bad", true);
  cache.set_decoder({});
  rig.chat->previews.request(rig.d.gui(), "never", (dir / "gone.png").string(), ChatPreviewKind::Image, true);
  ASSERT_TRUE(chat_gui_test::wait_for([&] {
    show("never", true);
    return cache.peek("never")->failed;
  }));
  // Failed and pending exclude each other, even though the polling above kept requesting the same
  // id.
  EXPECT_FALSE(cache.peek("never")->pending);
}

// A program is recognised by its extension in any case, or by its executable bit when the name
// says nothing, as with "script". Such files go to the folder opener with a notice, the others to
// the plain opener.
TEST(chat_cards, ProgramsAreShownInTheirFolder) {
  k7_testing::ScratchDir dir;
  struct Case {
    const char* name;
    bool exec_bit;
    bool program;
  } cases[] = {
      {"report.pdf", false, false}, {"setup.EXE", false, true}, {"run.sh", false, true},
      {"app.desktop", false, true}, {"tool.AppImage", false, true}, {"link.lnk", false, true},
      {"script", true, true},       {"notes.txt", false, false}, {"x.appref-ms", false, true},
  };
  std::vector<std::string> opened, revealed;
  // The openers are shared by the whole process. They are replaced by recorders so that nothing is
  // really launched, and restored at the end because the recorders refer to this test's local
  // vectors.
  ChatFileOpeners saved = chat_file_openers();
  chat_file_openers() = {[&](const std::string& p) { opened.push_back(p); },
                         [&](const std::string& p) { revealed.push_back(p); }};
  ChatGuiRig rig;
  for (const Case& c : cases) {
    const std::string path = (dir / c.name).string();
    k7_testing::write_bytes(dir / c.name, "x");
    ::chmod(path.c_str(), c.exec_bit ? 0755 : 0644);
    EXPECT_EQ(chat_file_is_program(path), c.program) << c.name;
    opened.clear();
    revealed.clear();
    // The rig is shared by the cases, so the notice and both lists are emptied before each one;
    // otherwise an earlier case could satisfy the checks.
    rig.chat->notice.reset();
    open_chat_file(*rig.chat, path);
    EXPECT_EQ(revealed.size(), c.program ? 1u : 0u) << c.name;
    EXPECT_EQ(opened.size(), c.program ? 0u : 1u) << c.name;
    if (c.program) {
      EXPECT_EQ(rig.chat->notice, fmt::format("«{}» è un programma: mostrato nella cartella invece di aprirlo", c.name));
    }
  }
  chat_file_openers() = saved;
}

}  // namespace
