// The PDF page helper on generated documents, run as the viewer runs it.
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/k7_file_core/image.hpp"
#include "platform/process.hpp"
#include "testing/k7_pdf_fixture/pdf_fixture.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using k7_pdf_fixture::PdfPage;

// The code starts at -1 and keeps it when the process gives no result, so a failed launch matches
// neither the 0 nor the 2 the tests expect.
struct HelperRun {
  int code = -1;
  std::vector<std::string> lines;
};

HelperRun run_helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv{K7_PDF_RENDER};
  argv.insert(argv.end(), args.begin(), args.end());
  auto done = platform::run_and_capture(argv, 1 << 20);
  HelperRun out;
  if (!done) return out;
  out.code = done->exit_code;
  std::size_t start = 0;
  // Cuts the output at each newline and drops the newline itself. Text after the last newline is
  // not collected, so a helper line counts only once it is terminated: "pages 0\n" gives one
  // entry, "pages 0" gives none.
  for (std::size_t nl; (nl = done->output.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.lines.push_back(done->output.substr(start, nl - start));
  }
  return out;
}

// A file that does not decode is recorded as a failure under its path and yields an empty image,
// since EXPECT does not end the calling test.
k7_file_core::RgbaImage decoded(const std::string& path) {
  auto image = k7_file_core::decode_image_bytes(k7_testing::read_bytes(path));
  EXPECT_TRUE(image) << path;
  return image.value_or(k7_file_core::RgbaImage{});
}

TEST(PdfRender, PagesComeUprightAtTheRequestedWidth) {
  k7_testing::ScratchDir dir("k7-pdf-render");
  struct Case {
    PdfPage page;
    int want_w, want_h;
  };
  // Height follows from the page's shape at 1400 px wide. Unrotated, 200 x 100 scales by 7 to 700
  // px; a quarter turn makes it 100 x 200, which scales by 14 to 2800 px. A rotation of 450 is 360
  // + 90 and must act as 90. The crop box from x 100 to 300 is again 200 x 100.
  const Case cases[] = {
      {PdfPage{.width = 200, .height = 100}, 1400, 700},
      {PdfPage{.width = 200, .height = 100, .rotate = 90}, 1400, 2800},
      {PdfPage{.width = 200, .height = 100, .rotate = 180}, 1400, 700},
      {PdfPage{.width = 200, .height = 100, .rotate = 270}, 1400, 2800},
      {PdfPage{.width = 200, .height = 100, .rotate = 450}, 1400, 2800},
      // The crop box's size counts, not the media box's.
      {PdfPage{.width = 300, .height = 100, .crop = std::vector<float>{100, 0, 300, 100}}, 1400, 700},
  };
  std::vector<PdfPage> pages;
  for (const Case& c : cases) pages.push_back(c.page);
  k7_testing::write_bytes(dir / "doc.pdf", k7_pdf_fixture::pdf_document(pages));
  const HelperRun run = run_helper({(dir / "doc.pdf").string(), dir.path().string(), "1400", "40"});
  ASSERT_EQ(run.code, 0);
  // Fatal on a mismatch because the loop and the pixel checks below index into the lines: one
  // header, then one path per page.
  ASSERT_EQ(run.lines.size(), 1 + std::size(cases));
  EXPECT_EQ(run.lines[0], "pages 6");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The fixed "page-000" plus the number gives four digits only up to nine cases.
    EXPECT_EQ(run.lines[i + 1], (dir.path() / ("page-000" + std::to_string(i + 1) + ".png")).string());
    auto info = k7_file_core::image_info(k7_testing::read_bytes(run.lines[i + 1]));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, cases[i].want_w);
    EXPECT_EQ(info->height, cases[i].want_h);
  }
  // The cropped page: no pixel of the black band left of the crop box; the
  // corners are white paper; the grey square sits in the middle.
  const k7_file_core::RgbaImage cropped = decoded(run.lines[6]);
  int darkest = 255;
  // Steps over four bytes per pixel and compares the red byte, which is enough to find black or
  // grey. A single pixel of the band would pull the minimum under 100.
  for (std::size_t p = 0; p < cropped.rgba.size(); p += 4) darkest = std::min<int>(darkest, cropped.rgba[p]);
  EXPECT_GT(darkest, 100);
  EXPECT_EQ(std::vector<std::uint8_t>(cropped.rgba.begin(), cropped.rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // Byte offset of row 350, column 700, the centre of the 1400 x 700 image: (490,000 + 700) * 4 =
  // 1,962,800.
  const std::size_t mid = (std::size_t(350) * 1400 + 700) * 4;
  EXPECT_LT(cropped.rgba[mid], 200);
  // The uncropped first page shows the band at its left edge.
  EXPECT_LT(decoded(run.lines[1]).rgba[(std::size_t(350) * 1400 + 10) * 4], 50);
}

TEST(PdfRender, LimitCountsAndEmptyDocuments) {
  k7_testing::ScratchDir dir("k7-pdf-render");
  k7_testing::write_bytes(dir / "55.pdf", k7_pdf_fixture::pdf_document(55));
  // The pages get their own directory so that the file count below does not include the source
  // document.
  std::filesystem::create_directory(dir / "out");
  const HelperRun run = run_helper({(dir / "55.pdf").string(), (dir / "out").string(), "100", "40"});
  EXPECT_EQ(run.code, 0);
  ASSERT_EQ(run.lines.size(), 41u);
  // The header gives the document's full page count, 55, even though the limit of 40 stops the
  // output earlier.
  EXPECT_EQ(run.lines[0], "pages 55");
  EXPECT_EQ(run.lines[40], (dir / "out" / "page-0040.png").string());
  EXPECT_EQ(k7_testing::names_in(dir / "out").size(), 40u);

  // A 1 x 100,000 pt page is cut at 16,384 px.
  k7_testing::write_bytes(dir / "tall.pdf", k7_pdf_fixture::pdf_document({PdfPage{.width = 1, .height = 100000}}));
  // One point across 100 px would make the page 10,000,000 px high. The width must stay 100, so
  // the limit shortens the height without scaling the page down.
  const HelperRun tall = run_helper({(dir / "tall.pdf").string(), dir.path().string(), "100", "40"});
  ASSERT_EQ(tall.lines.size(), 2u);
  auto info = k7_file_core::image_info(k7_testing::read_bytes(tall.lines[1]));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 100);
  EXPECT_EQ(info->height, 16384);

  k7_testing::write_bytes(dir / "0.pdf", k7_pdf_fixture::pdf_document(0));
  const HelperRun empty = run_helper({(dir / "0.pdf").string(), dir.path().string(), "1400", "40"});
  // A document without pages is a success with a header and no paths, unlike the unreadable
  // documents in the next test.
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.lines, (std::vector<std::string>{"pages 0"}));
}

TEST(PdfRender, BadArgumentsAndDocumentsExitTwoSilently) {
  k7_testing::ScratchDir dir("k7-pdf-render");
  const std::string whole = k7_pdf_fixture::pdf_document(3);
  k7_testing::write_bytes(dir / "ok.pdf", whole);
  k7_testing::write_bytes(dir / "cut.pdf", whole.substr(0, 20));
  k7_testing::write_bytes(dir / "noise.pdf", std::string(500, '\x9c'));
  const std::string ok = (dir / "ok.pdf").string(), out = dir.path().string();
  // The rows with wrong counts or numbers name the good document, so only the arguments can cause
  // their failure. The last three have good arguments and a document that is absent, cut to 20
  // bytes or filled with one repeated byte.
  const std::vector<std::vector<std::string>> bad = {
      {"x"},
      {ok, out, "1400"},
      {ok, out, "1400", "40", "extra"},
      {ok, out, "wide", "40"},
      {ok, out, "1400", "4.5"},
      {(dir / "missing.pdf").string(), out, "1400", "40"},
      {(dir / "cut.pdf").string(), out, "1400", "40"},
      {(dir / "noise.pdf").string(), out, "1400", "40"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " / " + std::to_string(args.size()));
    const HelperRun run = run_helper(args);
    // Exactly 2 is required: a helper that never started reports -1 and must not pass as a
    // refusal.
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.lines.empty());
  }
}

}  // namespace
