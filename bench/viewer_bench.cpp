// The file viewer's costs: opening a file (load and first frame, CPU only)
// and scrolling it, for 384 KiB of highlighted source, 2 MiB plain, 2 MiB
// of markdown, a 2 MiB one-liner and 1,048,576 one-character lines; the UI
// thread's stall opening a 10 MB PNG and JPEG, a 24-megapixel JPEG and a
// 64 MiB PNG; reading a page image's header; the PDF helper's time to the
// first page and to 40 pages of a 200-page document beside pdftoppm; and
// viewer frames while 40 pages arrive and upload (the frame times' p99 as a
// counter). Inputs are made once in a temporary folder.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "desktop/k7_file_core/pages.hpp"
#include "desktop/k7_file_core/pdf_job.hpp"
#include "desktop/k7_file_view/file_view.hpp"
#include "desktop/k7_file_view/page_decoder.hpp"
#include "gui/k7_gui/headless.hpp"
#include "platform/process.hpp"
#include "testing/k7_pdf_fixture/pdf_fixture.hpp"
#include "bench/scratch_root.hpp"
#include "timeline/fonts/fonts.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_root() { return k7_bench::scratch_root("k7-viewer-bench"); }

// A source-like text of about `bytes`.
std::string source_text(std::size_t bytes) {
  static const char* const kLines[] = {"fn light(lantern: &mut Lantern, tide: u32) -> bool {",
                                       "    let glow = lantern.glow() * 2; // brighter at high tide",
                                       "    if tide > 3 { return glow > 10; }", "    \"a string with words\".len() > 4",
                                       "}", ""};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += std::string(kLines[i % 6]) + "\n";
  out.resize(bytes);
  return out;
}

std::string markdown_text(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "## Section " + std::to_string(i) + "\n\nThe *lanterns* light up with the **tide**; see `garden.rs`.\n\n- one\n- two\n\n";
  }
  out.resize(bytes);
  return out;
}

fs::path input(const std::string& name, const std::function<std::string()>& make) {
  const fs::path p = bench_root() / name;
  if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << make();
  return p;
}

fs::path text_input(int which) {
  switch (which) {
    case 0: return input("source.rs", [] { return source_text(384 * 1024); });
    case 1: return input("plain.txt", [] { return source_text(2 * 1024 * 1024); });
    case 2: return input("doc.md", [] { return markdown_text(2 * 1024 * 1024); });
    case 3: return input("one-line.txt", [] { return std::string(2 * 1024 * 1024, 'x'); });
    default: return input("chars.txt", [] {
      std::string s;
      for (int i = 0; i < 1048576; ++i) s += "x\n";
      s.pop_back();
      return s;
    });
  }
}

const char* const kTextLabels[] = {"384KiB-highlighted", "2MiB-plain", "2MiB-markdown", "2MiB-one-line",
                                   "1Mi-one-char-lines"};

struct ViewerRig {
  k7_gui::HeadlessDriver d{{.size = {1000, 800}}};
  std::optional<k7_file_view::FileViewer> viewer;
  ViewerRig() { fonts::install_fonts(d.gui()); }
  void frame() {
    d.frame([&](k7_gui::GuiContext& ctx) {
      widgets::install_palette(ctx, widgets::kModeDark, 0);
      k7_gui::fullscreen_window("viewer", [&] {
        k7_gui::Region r = k7_gui::current_region(ctx);
        viewer->show(r, bench_root());
      });
    });
  }
};

void BM_OpenFile(benchmark::State& state) {
  const fs::path path = text_input(static_cast<int>(state.range(0)));
  state.SetLabel(kTextLabels[state.range(0)]);
  ViewerRig rig;
  for (auto _ : state) {
    rig.viewer = k7_file_view::open_file_view(rig.d.gui(), path, std::nullopt);
    rig.frame();
    benchmark::DoNotOptimize(rig.viewer->loaded.text.lines.size());
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
  const fs::path path = text_input(static_cast<int>(state.range(0)));
  state.SetLabel(kTextLabels[state.range(0)]);
  ViewerRig rig;
  rig.viewer = k7_file_view::open_file_view(rig.d.gui(), path, std::nullopt);
  for (int i = 0; i < 3; ++i) rig.frame();
  int step = 0;
  for (auto _ : state) {
    rig.d.move_to({500, 400});
    rig.d.push(k7_gui::WheelEvent{0, (step++ % 40) < 20 ? -150.0f : 150.0f, std::nullopt});
    rig.frame();
  }
}
BENCHMARK(BM_ScrollFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A noisy picture (so that it does not compress away) of w x h.
std::string picture(int w, int h, bool jpeg) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i % 4 == 3) ? 255 : rng() & 0xFF);
  std::string out;
  if (jpeg) stbi_write_jpg_to_func(append_bytes, &out, w, h, 4, px.data(), 95);
  else stbi_write_png_to_func(append_bytes, &out, w, h, 4, px.data(), w * 4);
  return out;
}

void BM_OpenPicture(benchmark::State& state) {
  struct Case {
    const char* name;
    int w, h;
    bool jpeg;
  };
  // About 10 MB PNG and JPEG, a 24-megapixel JPEG, a PNG near 64 MiB.
  static const Case kCases[] = {{"10MB.png", 1600, 1600, false},
                                {"10MB.jpg", 3200, 2400, true},
                                {"24MP.jpg", 6000, 4000, true},
                                {"64MiB.png", 4000, 4000, false}};
  const Case& c = kCases[state.range(0)];
  const fs::path path = input(c.name, [&] { return picture(c.w, c.h, c.jpeg); });
  state.SetLabel(fmt::format("{} ({:.1f} MB)", c.name, static_cast<double>(fs::file_size(path)) / 1e6));
  // The UI thread's part: the load (read, header) and the upload once the
  // worker is done; the worker's decoding is reported apart.
  k7_gui::HeadlessDriver d({.size = {800, 600}});
  double worker_ms = 0;
  for (auto _ : state) {
    k7_file_view::LoadedFile f = k7_file_view::load_viewed_file(d.gui(), path);
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    while (f.pending_image && !f.pending_image->take_waiting(std::chrono::milliseconds(0))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.kind);
  }
  state.counters["worker_ms"] = worker_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenPicture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

// A rendered page: white paper with a few dark blocks (a few tens of KB).
std::string page_png() {
  std::vector<std::uint8_t> px(std::size_t{1400} * 1800 * 4, 255);
  for (int y = 200; y < 1600; y += 60) {
    for (int x = 150; x < 1250; ++x) {
      for (int k = 0; k < 12; ++k) {
        std::uint8_t* p = &px[(static_cast<std::size_t>(y + k) * 1400 + x) * 4];
        p[0] = p[1] = p[2] = 30;
      }
    }
  }
  std::string out;
  stbi_write_png_to_func(append_bytes, &out, 1400, 1800, 4, px.data(), 1400 * 4);
  return out;
}

void BM_PageImageFromPng(benchmark::State& state) {
  static const std::string png = page_png();
  state.SetLabel(fmt::format("{} KB", png.size() / 1024));
  for (auto _ : state) {
    auto page = k7_file_core::page_image_from_png(png);
    benchmark::DoNotOptimize(page->width);
  }
}
BENCHMARK(BM_PageImageFromPng)->Unit(benchmark::kMicrosecond);

fs::path pdf_200() {
  return input("200.pdf", [] { return k7_pdf_fixture::pdf_document(200); });
}

// The helper until its first page line, or until 40 pages.
void BM_PdfHelper(benchmark::State& state) {
  const bool first_only = state.range(0) == 0;
  state.SetLabel(first_only ? "first page" : "40 pages");
  for (auto _ : state) {
    const fs::path out = bench_root() / "pages";
    fs::remove_all(out);
    fs::create_directories(out);
    platform::ProcessSpec launch{.program = K7_PDF_RENDER, .args = {pdf_200().string(), out.string(), "1400", "40"}};
    auto child = platform::spawn(launch);
    if (!child) {
      state.SkipWithError("helper did not start");
      return;
    }
    int pages = 0;
    while (auto line = child->read_line()) {
      if (!line->starts_with("pages ") && ++pages == (first_only ? 1 : 40)) break;
    }
    child->kill();
    (void)child->wait();
  }
}
BENCHMARK(BM_PdfHelper)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// pdftoppm at the helper's DPI (a 200 x 100 pt page 1,400 px wide: 504).
void BM_Pdftoppm(benchmark::State& state) {
  const bool first_only = state.range(0) == 0;
  state.SetLabel(first_only ? "first page" : "40 pages");
  for (auto _ : state) {
    const fs::path out = bench_root() / "ppm";
    fs::create_directories(out);
    auto done = platform::run_and_capture({"pdftoppm", "-png", "-r", "504", "-f", "1", "-l", first_only ? "1" : "40",
                                           pdf_200().string(), (out / "p").string()});
    if (!done || done->exit_code != 0) {
      state.SkipWithError("pdftoppm failed");
      return;
    }
  }
}
BENCHMARK(BM_Pdftoppm)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Viewer frames while 40 pages of the real helper arrive, scrolling down.
void BM_PageFrames(benchmark::State& state) {
  k7_file_view::set_pdf_job_setup({.helper = K7_PDF_RENDER});
  ViewerRig rig;
  std::vector<double> times;
  for (auto _ : state) {
    rig.viewer = k7_file_view::open_file_view(rig.d.gui(), pdf_200(), std::nullopt);
    for (int i = 0; i < 400; ++i) {
      rig.d.move_to({500, 400});
      rig.d.push(k7_gui::WheelEvent{0, -120.0f, std::nullopt});
      const auto t0 = std::chrono::steady_clock::now();
      rig.frame();
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["p99_ms"] = times.empty() ? 0 : times[times.size() * 99 / 100];
  std::size_t textured = 0;
  for (const auto& slot : rig.viewer->loaded.pages.slots) textured += slot.texture ? 1 : 0;
  state.counters["textured"] = static_cast<double>(textured);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PageFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
