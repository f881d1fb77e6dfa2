/*
 * Carries out the work done over a Leafsmith connection: finding or opening a document, rendering
 * its pages again when they change, bringing it to the front and reading which document is active.
 * A render job keeps its connection, document id and hashes from pass to pass; the hashes decide
 * what is rendered and what is delivered, and a failed pass drops the connection, the id and the
 * document hash so that the next one starts afresh. The focus and active-document jobs connect, do
 * their steps once and end. Results leave through the page target or a mutex-guarded slot, since
 * the jobs are meant for threads of their own.
 */
#include "desktop/k7_leafsmith/jobs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace k7_leafsmith {

namespace {

using k7_json::JsonValue;

constexpr std::string_view kLog = "k7_leafsmith";

// Hashes are only compared with others from the same job, so they need not be stable from one
// program run to the next.
std::uint64_t hash_bytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// The path as text for a request, or the failure for a path that is not UTF-8.
std::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (!k7_json::is_valid_utf8(s)) return std::unexpected("path is not valid UTF-8: " + k7_json::sanitize_utf8(s));
  return s;
}

// The canonical form (links resolved), or the path unchanged, made lexically
// normal so that separators and "." parts do not count.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::canonical(path, ec);
  // Resolving fails for a file that does not exist; the path is then only tidied as text, so
  // "a/./b.docx" becomes "a/b.docx".
  return (ec ? path : c).lexically_normal();
}

// A page file's bytes, refusing files over the limit before reading them.
std::expected<std::string, std::string> read_page_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path, kMaxPageFile);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == std::errc::file_too_large) return std::unexpected(std::string("page file larger than 64 MiB"));
  return std::unexpected(file_error_text(bytes.error()));
}

// Counts jobs in this process, so that folder names differ even between jobs started at the same
// moment.
std::atomic<std::uint64_t> g_job_sequence{0};

// A private folder (mode 0700) named after the process and the job.
std::filesystem::path make_job_folder() {
  const std::uint64_t seq = g_job_sequence.fetch_add(1);
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp writes the final name over the six X characters, which is why the pattern is a
  // modifiable string and is itself returned.
  std::string pattern = (base / fmt::format("quillmarsh-leafsmith-{}-{}-XXXXXX", ::getpid(), seq)).string();
  if (!::mkdtemp(pattern.data())) return base / fmt::format("quillmarsh-leafsmith-{}-{}", ::getpid(), seq);
  return pattern;
}

}  // namespace

std::expected<std::uint64_t, std::string> leafsmith_show_document(LeafsmithConnection& connection,
                                                                  const std::filesystem::path& path) {
  // Both sides of the comparison below go through the same function, so a document opened through
  // a symbolic link still matches its real path.
  const std::filesystem::path target = canonical_or_same(path);
  auto target_text = path_text(target);
  if (!target_text) return std::unexpected(target_text.error());
  auto inspect = leafsmith_request(connection, "ui.inspect", JsonValue::object({}));
  if (!inspect) return std::unexpected(inspect.error());
  const k7_json::JsonRef documents = inspect->get("documents");
  if (documents.is_array()) {
    for (k7_json::JsonRef d : documents.elements()) {
      const auto p = d.get("path").as_string();
      // Entries without a path cannot match and are passed over.
      if (!p || canonical_or_same(std::filesystem::path(std::string(*p))) != target) continue;
      if (const auto id = d.get("id").as_unsigned()) return *id;
      // A match without a usable id ends the search, and the file is opened as if it had not been
      // found.
      break;
    }
  }
  // The active document must be noted before file.open, which may put another window in front.
  std::optional<std::uint64_t> previous;
  if (documents.is_array()) {
    for (k7_json::JsonRef d : documents.elements()) {
      if (d.get("active").as_bool() != true) continue;
      previous = d.get("id").as_unsigned();
      break;
    }
  }
  const auto open_params = JsonValue::object(
      {{"command", JsonValue::of_string("file.open")},
       {"params", JsonValue::object({{"path", JsonValue::of_string(*target_text)}})}});
  auto opened = leafsmith_request(connection, "engine.execute", open_params);
  if (!opened) return std::unexpected(opened.error());
  const auto id = opened->get("id").as_unsigned();
  if (!id) return std::unexpected(std::string("Leafsmith opened no document"));
  // No switch is sent when file.open returned the document that was already active.
  if (previous && *previous != *id)  // keep the window that was in front there; a failure is no matter
    (void)leafsmith_request(connection, "view.switchWindows", JsonValue::object({{"id", JsonValue::of_unsigned(*previous)}}));
  return *id;
}

LeafsmithRenderJob::LeafsmithRenderJob(std::filesystem::path document, LeafsmithLink link, LeafsmithPageTarget target)
    : document_(std::move(document)), link_(std::move(link)), target_(std::move(target)), folder_(make_job_folder()) {}

LeafsmithRenderJob::~LeafsmithRenderJob() {
  connection_.reset();
  if (remove_folder_) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);  // links inside are removed, not followed
  }
}

void LeafsmithRenderJob::keep_folder(std::filesystem::path folder) {
  // The temporary folder goes at once, with any pages in it, and from here on the destructor
  // leaves the caller's folder alone. Call this before the first pass: pages already rendered are
  // not written to the new folder until the document changes or a pass fails.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_ = std::move(folder);
  remove_folder_ = false;
}

// Does one round of work and has three outcomes: an error text, an empty optional when there is
// nothing to deliver, or the pages to hand over. Job state is updated only as far as steps
// succeed, and run_pass does the clean-up after an error.
std::expected<std::optional<LeafsmithPages>, std::string> LeafsmithRenderJob::pass() {
  if (!connection_) {
    // Only the first successful connection may start Leafsmith. Once the job has been connected, a
    // lost connection is retried without launching, so a Leafsmith that quits is not brought back
    // by this job.
    auto c = leafsmith_launch(link_, !connected_before_);
    if (!c) return std::unexpected(c.error());
    connection_.emplace(std::move(*c));
    connected_before_ = true;
  }
  if (!document_id_) {
    auto id = leafsmith_show_document(*connection_, document_);
    if (!id) return std::unexpected(id.error());
    document_id_ = *id;
  }
  auto inspected = leafsmith_request(
      *connection_, "document.inspect",
      JsonValue::object({{"text", JsonValue::of_bool(false)}, {"doc", JsonValue::of_unsigned(*document_id_)}}));
  if (!inspected) return std::unexpected(inspected.error());
  // The whole inspect reply serves as the document's fingerprint: while its text stays the same,
  // no page is rendered.
  const std::uint64_t doc_hash = hash_bytes(k7_json::to_json_text(*inspected));
  // An empty document_hash_ equals no value, so the first pass and the pass after a failure always
  // go on to render.
  if (document_hash_ == doc_hash) return std::optional<LeafsmithPages>();

  LeafsmithPages pages;
  pages.total = inspected->get("pages").as_unsigned().value_or(1);
  // With 55 pages, indexes 0 to 39 are rendered while `total` still says 55.
  const std::uint64_t count = std::min(pages.total, kMaxRenderedPages);
  // New hashes wait here until every page has succeeded. If page 5 fails, page_hashes_ still
  // describes the last completed pass, and the retry reports the changed earlier pages again
  // instead of taking them as delivered.
  std::vector<std::pair<std::size_t, std::uint64_t>> new_hashes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path file = folder_ / fmt::format("page-{}.png", i);
    auto file_text = path_text(file);
    if (!file_text) return std::unexpected(file_text.error());
    // Leafsmith counts pages from 1 and the files from 0, so page-0.png holds page 1.
    auto rendered = leafsmith_request(*connection_, "ui.render",
                                      JsonValue::object({{"path", JsonValue::of_string(*file_text)},
                                                         {"page", JsonValue::of_unsigned(i + 1)},
                                                         {"scale", JsonValue::of_double(2.0)},
                                                         {"doc", JsonValue::of_unsigned(*document_id_)}}));
    if (!rendered) return std::unexpected(rendered.error());
    auto bytes = read_page_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    const std::uint64_t h = hash_bytes(*bytes);
    // A page whose file has the same bytes as last time is neither checked nor delivered.
    if (i < page_hashes_.size() && page_hashes_[i] == h) continue;
    if (target_.check_page)
      if (auto bad = target_.check_page(*bytes)) return std::unexpected(*bad);
    new_hashes.emplace_back(i, h);
    pages.changed.emplace_back(i, std::move(*bytes));
  }
  // Going from 5 pages to 3 may change no remaining image, yet the viewer must learn the new
  // total, so shrinking alone causes a delivery.
  const bool shrank = page_hashes_.size() > count;
  page_hashes_.resize(std::min<std::size_t>(page_hashes_.size(), count));
  for (const auto& [i, h] : new_hashes) {
    // Pages past the old end have no stored hash and so are all in new_hashes, in page order. With
    // 3 hashes stored and 5 pages now, indexes 3 and 4 are appended in turn and each lands at its
    // own index.
    if (i < page_hashes_.size()) page_hashes_[i] = h;
    else page_hashes_.push_back(h);
  }
  // Set only after all pages succeeded; set earlier, a failed render could pass for an unchanged
  // document.
  document_hash_ = doc_hash;
  if (shrank || !pages.changed.empty()) return std::optional<LeafsmithPages>(std::move(pages));
  if (send_anyway_) {
    send_anyway_ = false;
    return std::optional<LeafsmithPages>(std::move(pages));
  }
  return std::optional<LeafsmithPages>();
}

LeafsmithRenderJob::PassEnd LeafsmithRenderJob::run_pass() {
  if (target_.alive && !target_.alive()) return PassEnd::ViewerGone;
  // Kept to tell apart two passes without a result: the same hash afterwards means Unchanged, a
  // new one means the document changed but no page image did (Quiet).
  const std::optional<std::uint64_t> hash_before = document_hash_;
  auto result = pass();
  if (!result) {
    // The id is dropped with the connection, so the next pass looks the document up again.
    // page_hashes_ stays, so after recovery only pages that really differ count as changed.
    connection_.reset();
    document_id_.reset();
    document_hash_.reset();
    send_anyway_ = true;
    return target_.deliver(std::unexpected(result.error())) ? PassEnd::Failed : PassEnd::ViewerGone;
  }
  if (!*result) return document_hash_ == hash_before && hash_before ? PassEnd::Unchanged : PassEnd::Quiet;
  return target_.deliver(std::move(**result)) ? PassEnd::Delivered : PassEnd::ViewerGone;
}

void LeafsmithRenderJob::run() {
  for (;;) {
    const PassEnd end = run_pass();
    if (end == PassEnd::ViewerGone) return;
    // A failure waits for both pauses, 2 s and then 300 ms, so about 2.3 s pass before the next
    // try.
    if (end == PassEnd::Failed) sleep_on(*link_.clock, link_.timings.retry_pause);
    sleep_on(*link_.clock, link_.timings.pass_interval);
  }
}

void leafsmith_render_job(std::filesystem::path document, LeafsmithLink link, LeafsmithPageTarget target) {
  LeafsmithRenderJob job(std::move(document), std::move(link), std::move(target));
  job.run();
}

void leafsmith_focus_job(std::filesystem::path path, LeafsmithLink link) {
  // The steps sit in a lambda so that each can return early and all failures end in the single
  // warning below.
  auto steps = [&]() -> std::expected<void, std::string> {
    auto c = leafsmith_launch(link, true);
    if (!c) return std::unexpected(c.error());
    auto id = leafsmith_show_document(*c, path);
    if (!id) return std::unexpected(id.error());
    // leafsmith_show_document leaves the former window in front after opening a file, so the
    // document's window is chosen explicitly before the application gets the focus.
    if (auto r = leafsmith_request(*c, "view.switchWindows", JsonValue::object({{"id", JsonValue::of_unsigned(*id)}})); !r)
      return std::unexpected(r.error());
    if (auto r = leafsmith_request(*c, "ui.focus", JsonValue::object({})); !r) return std::unexpected(r.error());
    return {};
  };
  if (auto done = steps(); !done)
    platform::warn(kLog, fmt::format("cannot show {} in Leafsmith: {}", k7_json::sanitize_utf8(path.native()), done.error()));
}

std::optional<std::string> ActivePathSlot::take() {
  std::lock_guard lock(mutex);
  // Leaves the slot empty, so each path is taken at most once; moving out of the optional alone
  // would leave it engaged.
  return std::exchange(path, std::nullopt);
}

void leafsmith_active_document_job(LeafsmithLink link, std::shared_ptr<ActivePathSlot> slot) {
  std::optional<std::string> active;
  {
    auto c = leafsmith_launch(link, false);
    // A failed connection is turned into the type of a failed request, so one check handles both.
    auto inspect = c ? leafsmith_request(*c, "ui.inspect", JsonValue::object({}))
                     : std::expected<JsonValue, std::string>(std::unexpected(c.error()));
    if (!inspect) {
      platform::warn(kLog, "cannot read Leafsmith's active document: " + inspect.error());
      return;
    }
    const k7_json::JsonRef documents = inspect->get("documents");
    if (documents.is_array())
      for (k7_json::JsonRef d : documents.elements()) {
        if (d.get("active").as_bool() != true) continue;
        if (const auto p = d.get("path").as_string()) active = std::string(*p);
        break;
      }
  }  // the connection closes here
  // With no active document, or one without a path, the slot keeps what it held.
  if (!active) return;
  {
    // The lock ends before repaint is called, so a repaint that leads straight to take() does not
    // block on this mutex. A path not yet taken is replaced by the newer one.
    std::lock_guard lock(slot->mutex);
    slot->path = std::move(active);
  }
  if (link.repaint) link.repaint();
}

void delayed_window_focus(LeafsmithLink link) {
  sleep_on(*link.clock, link.timings.delayed_focus);
  if (link.focus_window) link.focus_window();
  if (link.repaint) link.repaint();
}

void start_leafsmith_thread(std::function<void()> body) {
  try {
    // The thread is detached and nothing waits for it, so `body` must own what it uses; references
    // to the caller's locals would dangle. An exception leaving `body` ends the program, since the
    // catch here covers only starting the thread.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    platform::warn(kLog, fmt::format("cannot start a Leafsmith job: {}", platform::os_error_text(e.code().value())));
  }
}

}  // namespace k7_leafsmith
