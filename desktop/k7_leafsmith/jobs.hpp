// The jobs that use the Leafsmith link, each on a thread of its own with
// its own connection:
//   - the render job keeps a viewer's page images of one document up to
//     date while the viewer holds them;
//   - the focus job opens a file in Leafsmith and brings Leafsmith to the
//     front ("Edit in Leafsmith");
//   - the active-document job reads which document is active in Leafsmith
//     and leaves its path in a slot the main window takes it from;
//   - delayed_window_focus gives the focus back to our window a moment later.
// No job shows anything itself: the render job reports through its page
// target, the others warn under "k7_leafsmith".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/k7_leafsmith/link.hpp"

namespace k7_leafsmith {

inline constexpr std::uint64_t kMaxRenderedPages = 40;
// Page files larger than this fail before they are read.
inline constexpr std::uintmax_t kMaxPageFile = std::uintmax_t{64} << 20;

// Finds `path`'s document in Leafsmith, or opens it there without changing
// which document window is in front; its id.
std::expected<std::uint64_t, std::string> leafsmith_show_document(LeafsmithConnection& connection,
                                                                  const std::filesystem::path& path);

// What one completed pass hands the viewer: the pages whose image changed
// (page index from 0, the PNG file's bytes) in page order, and the page total.
struct LeafsmithPages {
  std::vector<std::pair<std::size_t, std::string>> changed;
  std::uint64_t total = 0;
};

// Where a render job's results go: the viewer's page record behind a weak
// reference.
struct LeafsmithPageTarget {
  // Whether the viewer still holds the record.
  std::function<bool()> alive;
  // Checks that a page file's bytes make a page image (the decoder's text
  // when not); a failure fails the pass.
  std::function<std::optional<std::string>(const std::string& png)> check_page;
  // Hands a pass result or an error text over; false when the viewer let go.
  std::function<bool(const std::expected<LeafsmithPages, std::string>& result)> deliver;
};

// One document's render job. `run()` is the thread body; `run_pass()` runs
// one pass (tests and the command-line tool drive passes one by one).
class LeafsmithRenderJob {
 public:
  LeafsmithRenderJob(std::filesystem::path document, LeafsmithLink link, LeafsmithPageTarget target);
  ~LeafsmithRenderJob();  // removes the job folder, drops the connection
  LeafsmithRenderJob(const LeafsmithRenderJob&) = delete;
  LeafsmithRenderJob& operator=(const LeafsmithRenderJob&) = delete;

  enum class PassEnd { Unchanged, Delivered, Quiet, Failed, ViewerGone };
  // Quiet: completed with nothing to deliver. Failed: the error was delivered.
  PassEnd run_pass();
  // Passes until the viewer lets go: 300 ms apart, 2 s more after a failure.
  void run();

  const std::filesystem::path& folder() const { return folder_; }
  // Keeps the job folder at the end (the command-line tool's --out).
  void keep_folder(std::filesystem::path folder);

 private:
  std::expected<std::optional<LeafsmithPages>, std::string> pass();

  std::filesystem::path document_;
  LeafsmithLink link_;
  LeafsmithPageTarget target_;
  std::filesystem::path folder_;
  bool remove_folder_ = true;
  std::optional<LeafsmithConnection> connection_;
  bool connected_before_ = false;
  std::optional<std::uint64_t> document_id_;
  std::optional<std::uint64_t> document_hash_;
  std::vector<std::uint64_t> page_hashes_;
  // Set by a failure, so the next completed pass delivers even when no page
  // changed. Starts set: a document with no pages still reports once.
  bool send_anyway_ = true;
};

// The render job's thread body.
void leafsmith_render_job(std::filesystem::path document, LeafsmithLink link, LeafsmithPageTarget target);

// "Edit in Leafsmith": opens `path` there and brings it to the front.
void leafsmith_focus_job(std::filesystem::path path, LeafsmithLink link);

// The slot the active-document job leaves a path in (the main window takes it).
struct ActivePathSlot {
  std::mutex mutex;
  std::optional<std::string> path;
  std::optional<std::string> take();
};

// Reads Leafsmith's active document (never starting the tool) and leaves
// its path in `slot`, then asks for a repaint.
void leafsmith_active_document_job(LeafsmithLink link, std::shared_ptr<ActivePathSlot> slot);

// Waits, then gives the keyboard focus to our window and asks for a repaint.
void delayed_window_focus(LeafsmithLink link);

// Starts `body` on a detached thread; a thread that cannot start warns
// "cannot start a Leafsmith job: ...".
void start_leafsmith_thread(std::function<void()> body);

}  // namespace k7_leafsmith
