// Loading a file for viewing: the kind decided by size, content and name,
// decoded text and its lines, pictures, notices; watching and refreshing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/k7_file_view/file_view.hpp"
#include "gui/k7_gui/headless.hpp"
#include "testing/scratch_dir.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;
using k7_file_view::LoadedFile;
using Kind = k7_file_view::LoadedFile::Kind;

// Appends instead of assigning because stb may deliver one encoded picture in several calls.
void ld_append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A 4 x 3 picture with all channels at 200. The PNG writer takes a row stride, 4 pixels x 4 bytes
// = 16, while the last JPEG argument is the quality.
std::string ld_picture(bool jpeg) {
  const std::vector<std::uint8_t> px(4 * 3 * 4, 200);
  std::string out;
  if (jpeg) stbi_write_jpg_to_func(ld_append, &out, 4, 3, 4, px.data(), 90);
  else stbi_write_png_to_func(ld_append, &out, 4, 3, 4, px.data(), 16);
  return out;
}

std::string ld_webp() {
  const std::vector<std::uint8_t> px(4 * 3 * 4, 90);
  std::uint8_t* enc = nullptr;
  // The encoder allocates the buffer itself, so the bytes are copied into the string before
  // WebPFree releases them.
  const std::size_t n = WebPEncodeLosslessRGBA(px.data(), 4, 3, 16, &enc);
  std::string out(reinterpret_cast<const char*>(enc), n);
  WebPFree(enc);
  return out;
}

// A file of `size` bytes that takes no room on the disk.
void ld_sparse(const fs::path& path, std::uint64_t size) {
  // resize_file needs an existing file, hence the empty one made first.
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

// A 16,384 x 9,000 PNG header and nothing after it.
std::string ld_huge_header() {
  // The length is spelled out because the header contains zero bytes, at which a plain C string
  // would end. The size matters to the loader's limit: 16,384 x 9,000 x 4 bytes is 589,824,000,
  // more than 512 MiB (536,870,912).
  std::string s("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x40\x00\x00\x00\x23\x28\x08\x06\x00\x00\x00\x00\x00\x00\x00", 33);
  return s;
}

// A scratch folder and a headless GUI for each test; names given to load() are relative to that
// folder.
struct LoaderRig {
  k7_testing::ScratchDir dir{"k7-file-view"};
  k7_gui::HeadlessDriver d{{.size = {800, 600}, .nodes = true}};
  LoadedFile load(const std::string& name) { return k7_file_view::load_viewed_file(d.gui(), dir / name); }
};

// Pairs of files sit exactly at a limit and one byte past it, and several names contradict their
// content, so the table shows which of size, content and name decides.
TEST(FileLoader, KindsBySizeContentAndName) {
  LoaderRig rig;
  const std::string line(99, 'x');
  std::string two_mib;
  while (two_mib.size() < 2097152) two_mib += line + "\n";
  // With 100-byte lines the loop stops at 20,972 lines, 2,097,200 bytes; cutting 48 of them lands
  // exactly on 2 MiB, the last size still loaded as text.
  two_mib.resize(2097152);
  k7_testing::write_bytes(rig.dir / "limit.txt", two_mib);
  k7_testing::write_bytes(rig.dir / "over.txt", two_mib + "x");
  // The explicit length of 14 keeps the trailing NUL, the one byte that turns this source file
  // into a binary one.
  k7_testing::write_bytes(rig.dir / "nul.rs", std::string("fn main() {}\n\0", 14));
  k7_testing::write_bytes(rig.dir / "empty.txt", "");
  k7_testing::write_bytes(rig.dir / "Shot.PNG", ld_picture(false));
  // JPEG and WebP data under a .png name: both are expected to load as pictures, so the format
  // comes from the bytes.
  k7_testing::write_bytes(rig.dir / "jpeg.png", ld_picture(true));
  k7_testing::write_bytes(rig.dir / "webp.png", ld_webp());
  k7_testing::write_bytes(rig.dir / "text.png", "not a picture");
  k7_testing::write_bytes(rig.dir / "huge.png", ld_huge_header());
  k7_testing::write_bytes(rig.dir / ".md", "# not a preview\n");
  // Exactly 64 MiB and one byte more. The first is read and fails as a picture, the second is
  // turned down for its size.
  ld_sparse(rig.dir / "limit.gif", 67108864);
  ld_sparse(rig.dir / "over.gif", 67108865);
  fs::create_directory(rig.dir / "folder.txt");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
  // loader has to recognise it beforehand.
  ASSERT_EQ(::mkfifo((rig.dir / "pipe.txt").c_str(), 0600), 0);

  struct Case {
    std::string name;
    Kind kind;
    // Only the TooLarge and Binary rows expect a size; for the other kinds the field stays 0, even
    // for a text of 2 MiB.
    std::uint64_t size = 0;
    std::string message = {};
  };
  const Case cases[] = {
      {"limit.txt", Kind::Text},
      {"over.txt", Kind::TooLarge, 2097153},
      {"nul.rs", Kind::Binary, 14},
      {"empty.txt", Kind::Text},
      {"Shot.PNG", Kind::Image},
      {"jpeg.png", Kind::Image},
      {"webp.png", Kind::Image},
      {"text.png", Kind::Error, 0, "Cannot decode image: unknown image type"},
      {"huge.png", Kind::Error, 0, "Cannot decode image: image needs more than 512 MiB"},
      {".md", Kind::Text},
      {"limit.gif", Kind::Error, 0, "Cannot decode image: unknown image type"},  // read whole, then refused
      {"over.gif", Kind::TooLarge, 67108865},
      {"folder.txt", Kind::Error, 0, "This is a folder"},
      {"missing.txt", Kind::Error, 0, "Cannot read file: No such file or directory (os error 2)"},
      {"pipe.txt", Kind::Error, 0, "Cannot read file: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const LoadedFile f = rig.load(c.name);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // a FIFO never blocks
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.message, c.message);
  }
  EXPECT_FALSE(rig.load(".md").text.markdown) << "a name without extension has no preview";
  EXPECT_EQ(rig.load("empty.txt").text.text, "");
  LoadedFile shot = rig.load("Shot.PNG");
  EXPECT_TRUE(shot.pending_image) << "decoded off the UI thread";
  EXPECT_TRUE(k7_file_view::finish_image(shot, rig.d.gui().textures(), std::chrono::seconds(20)));
  ASSERT_TRUE(shot.image);
  EXPECT_EQ(shot.image->width(), 4);
  EXPECT_EQ(shot.image->height(), 3);
  // A picture whose header reads but whose data is cut: the error comes
  // with the decoded result.
  k7_testing::write_bytes(rig.dir / "cut.png", ld_picture(false).substr(0, 60));
  // The first 60 bytes still contain the complete PNG header (33 bytes), so the load itself
  // succeeds and the picture is left pending.
  LoadedFile cut = rig.load("cut.png");
  EXPECT_EQ(cut.kind, Kind::Image);
  // True here means that the worker's answer was taken in, not that it was a picture: the same
  // call turns the kind into Error.
  EXPECT_TRUE(k7_file_view::finish_image(cut, rig.d.gui().textures(), std::chrono::seconds(20)));
  EXPECT_EQ(cut.kind, Kind::Error);
  EXPECT_TRUE(cut.message.starts_with("Cannot decode image: ")) << cut.message;
}

// The highlighting limit is 393,216 bytes (384 KiB) and counts for both extensions, while the
// markdown preview does not depend on it.
TEST(FileLoader, HighlightingStopsAtItsLimitAndMarkdownKeepsItsPreview) {
  LoaderRig rig;
  for (const std::string ext : {"rs", "md"}) {
    std::string body;
    while (body.size() < 393216) body += "let value = 1;\n";
    // The loop ends at 26,215 lines of 15 bytes, 393,225 in all; the cut removes 9, leaving an
    // unterminated last line "let va".
    body.resize(393216);
    k7_testing::write_bytes(rig.dir / ("at." + ext), body);
    k7_testing::write_bytes(rig.dir / ("over." + ext), body + "x");
    const LoadedFile at = rig.load("at." + ext), over = rig.load("over." + ext);
    SCOPED_TRACE(ext);
    EXPECT_TRUE(at.text.highlighted);
    EXPECT_FALSE(over.text.highlighted);
    // The extra "x" only lengthens that last line, so both files must split into the same number
    // of lines whether highlighted or not.
    EXPECT_EQ(at.text.lines.size(), over.text.lines.size());
    EXPECT_EQ(over.text.markdown.has_value(), ext == "md");
    // Plain lines: one section in the monospace family, 20 pt rows.
    ASSERT_FALSE(over.text.lines.empty());
    EXPECT_EQ(over.text.lines[0]->sections.size(), 1u);
    EXPECT_EQ(over.text.lines[0]->sections.format(0).line_height, 20.0f);
    at.text.lines[0]->sections.for_each([](const auto&, const k7_text_job::TextFormat& f) { EXPECT_EQ(f.line_height, 20.0f); });
  }
  // The carriage return is dropped with its newline, and the final newline opens one more, empty
  // line: three lines from two terminators.
  const auto plain = k7_file_view::build_lines("a\r\nb\n", "x.txt", true);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0]->text, "a");
  EXPECT_EQ(plain[1]->text, "b");
  EXPECT_EQ(plain[2]->text, "");
}

TEST(FileLoader, DecodedTextAndItsLongestLine) {
  LoaderRig rig;
  k7_testing::write_bytes(rig.dir / "bad.txt", "ok\n\xE2\x82 cut\nwide \xF0\x9F\x98\x80\xF0\x9F\x98\x80\n12345678\n");
  const LoadedFile f = rig.load("bad.txt");
  ASSERT_EQ(f.kind, Kind::Text);
  // The two bytes of a cut-off three-byte sequence become a single U+FFFD, and the text after them
  // is kept.
  EXPECT_EQ(f.text.text, "ok\n\xEF\xBF\xBD cut\nwide \xF0\x9F\x98\x80\xF0\x9F\x98\x80\n12345678\n");
  // Lines 2 and 3 have 7 characters... line 4 has 8: the most characters wins.
  EXPECT_EQ(f.text.longest_line, 3u);
  // Loading picks the longest line but does not measure it; the width stays unset.
  EXPECT_FALSE(f.text.longest_line_width);
  // Ties go to the last such line.
  k7_testing::write_bytes(rig.dir / "tie.txt", "abc\nxyz\nab");
  EXPECT_EQ(rig.load("tie.txt").text.longest_line, 1u);
}

// of_size makes a value of each kind without a file, so kinds that are awkward to load here are
// covered too.
TEST(FileLoader, TraceKeysPerKind) {
  struct Case {
    Kind kind;
    std::string_view key;
  };
  for (const Case c : {Case{Kind::Text, "text"}, Case{Kind::Image, "image"}, Case{Kind::Pdf, "pdf"},
                       Case{Kind::Leafsmith, "leafsmith"}, Case{Kind::Binary, "binary"},
                       Case{Kind::TooLarge, "too-large"}, Case{Kind::Error, "error"}}) {
    EXPECT_EQ(k7_file_view::trace_key(LoadedFile::of_size(c.kind, 0)), c.key);
  }
}

// --- watching -------------------------------------------------------------------

TEST(FileWatch, ChangesOnDiskMarkTheViewerAndAFrameReloads) {
  LoaderRig rig;
  const fs::path file = rig.dir / "a.txt";
  k7_testing::write_bytes(file, "one\n");
  k7_file_view::FileViewer v = k7_file_view::open_file_view(rig.d.gui(), file, std::nullopt);
  ASSERT_EQ(v.loaded.kind, Kind::Text);
  auto changed = std::make_shared<std::atomic<bool>>(false);
  // The loop gets a flag of its own and only a weak reference to it. The test passes a change on
  // to the viewer by setting v.changed by hand.
  std::thread watch(k7_file_view::file_watch_loop, k7_file_view::file_signature(file), file,
                    std::weak_ptr<std::atomic<bool>>(changed), nullptr, std::chrono::milliseconds(5));
  // Waits at least 10 seconds (2000 x 5 ms) before giving up. The exchange clears the flag, so the
  // next wait answers only to a later change.
  const auto wait_for_change = [&] {
    for (int i = 0; i < 2000 && !changed->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return changed->exchange(false);
  };
  // The same size and time: nothing.
  struct stat before {};
  ::stat(file.c_str(), &before);
  // (Written beside it with the old times, then renamed over it, so that
  // the watch never sees a half-done rewrite.)
  k7_testing::write_bytes(rig.dir / "a.tmp", "two\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, (rig.dir / "a.tmp").c_str(), times, 0);
  fs::rename(rig.dir / "a.tmp", file);
  // Time for up to a dozen polls of 5 ms. "one" and "two" are equally long, so with the times
  // copied nothing tells the files apart but their content.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(changed->load());
  // Deleted, then back.
  fs::remove(file);
  EXPECT_TRUE(wait_for_change());
  v.changed->store(true);
  v.refresh(rig.d.gui());
  EXPECT_EQ(v.loaded.message, "Cannot read file: No such file or directory (os error 2)");
  k7_testing::write_bytes(file, "three\n");
  EXPECT_TRUE(wait_for_change());
  v.changed->store(true);
  v.refresh(rig.d.gui());
  EXPECT_EQ(v.loaded.text.text, "three\n");
  // Letting go of the flag ends the thread.
  changed.reset();
  // wait_for_change captures the flag by reference and holds no share of it. Another strong copy
  // still alive would keep the loop running and this join waiting.
  watch.join();
}

TEST(FileWatch, ThemeSwitchRebuildsLinesWithoutReading) {
  LoaderRig rig;
  const fs::path file = rig.dir / "main.rs";
  k7_testing::write_bytes(file, "fn main() { let x = 1; }\n");
  k7_file_view::FileViewer v = k7_file_view::open_file_view(rig.d.gui(), file, 1);
  // The old lines are kept to compare with the rebuilt ones after the switch.
  const std::vector<k7_file_view::LineJob> dark = v.loaded.text.lines;
  // Set by hand because nothing has been drawn yet; without a value the later check that the
  // rebuild clears the width would prove nothing.
  v.loaded.text.longest_line_width = 99.0f;
  fs::remove(file);  // a read now would fail
  // The palette is installed inside a frame because it needs the frame's context; refresh then
  // finds it changed.
  rig.d.frame([](k7_gui::GuiContext& ctx) { widgets::install_palette(ctx, widgets::kModeLight, 0); });
  v.refresh(rig.d.gui());
  ASSERT_EQ(v.loaded.kind, Kind::Text);
  EXPECT_EQ(v.loaded.text.text, "fn main() { let x = 1; }\n");
  ASSERT_EQ(v.loaded.text.lines.size(), dark.size());
  EXPECT_NE(*v.loaded.text.lines[0], *dark[0]);  // new colours
  EXPECT_FALSE(v.loaded.text.longest_line_width);
  EXPECT_EQ(v.palette, widgets::palette());
}

}  // namespace
