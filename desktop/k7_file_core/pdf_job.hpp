// The PDF page job: runs the page helper `k7-pdf-render` (shipped beside
// the program) on a PDF and hands each page to the viewer as the helper
// reports it, through the document's PageJobState.
//
// The helper's contract: four arguments (the PDF, an output folder, the
// page width in pixels, the page limit); exit 2 without output on bad
// arguments or an unreadable document; else a line "pages N", then per
// rendered page the full path of "page-NNNN.png" in the folder, each line
// flushed; exit 0.
//
//   std::thread([=] { k7_file_core::pdf_pages_job(path, state, repaint, frame); }).detach();
//
// Each job renders into a private folder (mkdtemp, mode 0700) named
// "quillmarsh-pdf-{pid}-{frame}-XXXXXX" in the temporary folder, removed at
// the end without following links. When the viewer lets go of the document
// (PageJobState::dropped), the job notices within 250 ms, kills and reaps
// the helper and ends.
//
// Job thread; every function here may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/k7_file_core/pages.hpp"

namespace k7_file_core {

inline constexpr std::string_view kPdfHelperName = "k7-pdf-render";
inline constexpr std::string_view kPageWidth = "1400";
inline constexpr std::string_view kPageLimit = "40";
inline constexpr std::size_t kMaxHelperLine = 64 * 1024;

// Where the job finds its helper and makes its folder (tests point them
// elsewhere).
struct PdfJobSetup {
  std::filesystem::path helper;       // empty: k7-pdf-render beside the running program
  std::filesystem::path temp_folder;  // empty: the system's temporary folder
  std::chrono::milliseconds poll{250};  // how often a waiting job looks at `dropped`
};

// What a helper line is: a "pages N" line (with the count, or none when it
// does not parse: blanks around it allowed, a leading "+" too) or a page
// file's path.
struct HelperLine {
  bool is_count = false;
  std::uint32_t count = 0;
  bool count_parsed = false;
  std::optional<std::uint32_t> total() const { return count_parsed ? std::optional(count) : std::nullopt; }
};
HelperLine helper_line(std::string_view line);

// The helper beside the running program, or "PDF helper not found beside the program".
std::expected<std::filesystem::path, std::string> ensure_pdf_helper(const PdfJobSetup& setup = {});

// A new private folder for one job.
std::expected<std::filesystem::path, std::string> make_job_folder(const std::filesystem::path& temp_folder,
                                                                  long pid, std::uint64_t frame);
// Removes `folder` and what it holds; links inside are removed, never followed.
void remove_job_folder(const std::filesystem::path& folder);

// Runs the helper and forwards its pages through `sink`. Errors: the spawn's
// text, "helper output is not valid UTF-8", "helper output line longer than
// 64 KiB", a page file's load error, "the file is not a readable PDF" (exit
// status not 0, or a signal). A dropped document ends it early with success.
std::expected<void, std::string> run_pdf_helper(const std::filesystem::path& helper, const std::filesystem::path& pdf,
                                                const std::filesystem::path& folder, const PageSink& sink,
                                                std::chrono::milliseconds poll = std::chrono::milliseconds(250));

// The system thumbnailer's place: none exists on this system.
std::expected<void, std::string> quick_look_thumbnail(const std::filesystem::path& pdf,
                                                      const std::filesystem::path& folder, const PageSink& sink);

// The job thread's body. `frame` is the GUI frame number at the start,
// taken on the UI thread. Ends with `done` set and, on failure, `error` =
// "Cannot render PDF: " + the reason.
void pdf_pages_job(std::filesystem::path pdf, std::shared_ptr<PageJobState> state, Repaint repaint,
                   std::uint64_t frame, PdfJobSetup setup = {});

}  // namespace k7_file_core
