/*
 * A PDF job makes a private folder, runs the helper on it, turns the helper's output lines into a
 * page total and page images, and finally marks the shared record done. The helper's output is
 * read through a pipe with a timed poll, so that a silent helper does not keep the job from seeing
 * `dropped`. Failures travel back as text to pdf_pages_job, which alone writes them to the record.
 * Between the spawn and the final wait, each early return first kills and reaps the child.
 */
#include "desktop/k7_file_core/pdf_job.hpp"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "desktop/k7_file_core/text.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace k7_file_core {
namespace {

constexpr std::string_view kNotReadable = "the file is not a readable PDF";

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Text counts as valid when the lossy conversion hands it back unchanged.
bool valid_utf8(std::string_view s) {
  const std::string clean = utf8_lossy(s);
  return clean.size() == s.size() && clean == s;
}

// Kills and reaps a helper whose output is no longer read.
void stop_child(platform::Child& child) {
  // Killing comes first: waiting on a helper that is still running, or blocked on a full pipe,
  // could hang.
  child.kill();
  (void)child.wait();
}

}  // namespace

// "pages 12" gives the count 12, and "pages +7 " gives 7. "pages x" is still a count line, with an
// empty total(), so it is not mistaken for a path.
HelperLine helper_line(std::string_view line) {
  HelperLine out;
  if (line.size() < 6 || !line.starts_with("pages ")) return out;
  out.is_count = true;
  std::string_view rest = trim_blanks(line.substr(6));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.count);
  // from_chars stops at the first non-digit, so the end check rejects "12 34"; a number too large
  // for 32 bits fails through `ec`.
  out.count_parsed = !rest.empty() && ec == std::errc() && end == rest.data() + rest.size();
  return out;
}

std::expected<std::filesystem::path, std::string> ensure_pdf_helper(const PdfJobSetup& setup) {
  std::filesystem::path helper = setup.helper;
  if (helper.empty()) {
    auto exe = platform::executable_path();
    if (!exe) return std::unexpected("PDF helper not found beside the program");
    helper = std::filesystem::path(*exe).parent_path() / kPdfHelperName;
  }
  // The regular-file test is needed because access with X_OK also succeeds on a searchable
  // directory.
  if (!platform::is_regular_file(helper.string()) || ::access(helper.c_str(), X_OK) != 0) {
    return std::unexpected("PDF helper not found beside the program");
  }
  return helper;
}

std::expected<std::filesystem::path, std::string> make_job_folder(const std::filesystem::path& temp_folder, long pid,
                                                                  std::uint64_t frame) {
  std::string pattern = (temp_folder / fmt::format("quillmarsh-pdf-{}-{}-XXXXXX", pid, frame)).string();
  // mkdtemp writes the chosen letters over the X's in place, so `pattern` must be a writable
  // string and afterwards holds the real name.
  if (!::mkdtemp(pattern.data())) return std::unexpected(platform::os_error_text(errno));
  return std::filesystem::path(pattern);
}

void remove_job_folder(const std::filesystem::path& folder) {
  // remove_all removes links themselves and never descends through them.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::expected<void, std::string> run_pdf_helper(const std::filesystem::path& helper, const std::filesystem::path& pdf,
                                                const std::filesystem::path& folder, const PageSink& sink,
                                                std::chrono::milliseconds poll_every) {
  platform::ProcessSpec launch;
  launch.program = helper.string();
  launch.args = {pdf.string(), folder.string(), std::string(kPageWidth), std::string(kPageLimit)};
  auto child = platform::spawn(launch);
  if (!child) return std::unexpected(io_error_text(child.error()));
  const int fd = child->stdout_fd();
  if (fd < 0) {
    stop_child(*child);
    return std::unexpected("no helper output");
  }

  std::string pending;
  // Handles one line without its newline. A line that does not start with "pages " is taken as a
  // page file's path and read at once, into memory.
  const auto take_line = [&](std::string line) -> std::expected<void, std::string> {
    if (line.ends_with('\r')) line.pop_back();
    if (!valid_utf8(line)) return std::unexpected("helper output is not valid UTF-8");
    if (const HelperLine kind = helper_line(line); kind.is_count) {
      sink.set_page_total(kind.total());
      return {};
    }
    auto page = load_page_image(line);
    if (!page) return std::unexpected(page.error());
    sink.append_pdf_page(std::move(*page));
    return {};
  };
  char buffer[8192];
  for (;;) {
    if (sink.dropped()) {
      stop_child(*child);
      return {};
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and leads back to the `dropped` check. `poll_every` must not be negative,
    // which poll takes as no timeout.
    const int ready = ::poll(&p, 1, static_cast<int>(poll_every.count()));
    if (ready < 0 && errno != EINTR) {
      const std::string why = platform::os_error_text(errno);
      stop_child(*child);
      return std::unexpected(why);
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const std::string why = platform::os_error_text(errno);
      stop_child(*child);
      return std::unexpected(why);
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read may end in mid-line: after "pages 3\n/t/p", the first line is taken, `start` becomes
    // 8 and "/t/p" stays in `pending` for the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // Both breaks leave the line and its newline in `pending`, which is how the test after the
      // erase learns that the loop stopped early. A line of exactly 65536 bytes still passes.
      if (nl - start > kMaxHelperLine) break;
      if (sink.dropped()) break;
      if (auto done = take_line(pending.substr(start, nl - start)); !done) {
        stop_child(*child);
        return done;
      }
    }
    pending.erase(0, start);
    if (pending.find('\n') != std::string::npos || pending.size() > kMaxHelperLine) {
      if (sink.dropped()) continue;  // stopped at the top of the loop
      stop_child(*child);
      return std::unexpected("helper output line longer than 64 KiB");
    }
  }
  // The last line may lack a newline when the output ends.
  if (!pending.empty() && !sink.dropped()) {
    if (auto done = take_line(std::move(pending)); !done) {
      stop_child(*child);
      return done;
    }
  }
  auto code = child->wait();
  if (!code) return std::unexpected(io_error_text(code.error()));
  if (*code != 0) return std::unexpected(std::string(kNotReadable));
  return {};
}

std::expected<void, std::string> quick_look_thumbnail(const std::filesystem::path&, const std::filesystem::path&,
                                                      const PageSink&) {
  return std::unexpected("no page thumbnailer on this system");
}

void pdf_pages_job(std::filesystem::path pdf, std::shared_ptr<PageJobState> state, Repaint repaint,
                   std::uint64_t frame, PdfJobSetup setup) {
  const PageSink sink{state, std::move(repaint)};
  std::error_code ec;
  // On failure temp_directory_path(ec) returns an empty path, which the next line replaces.
  std::filesystem::path temp = setup.temp_folder.empty() ? std::filesystem::temp_directory_path(ec) : setup.temp_folder;
  if (temp.empty()) temp = "/tmp";
  std::expected<void, std::string> result;
  auto folder = make_job_folder(temp, static_cast<long>(::getpid()), frame);
  if (!folder) {
    result = std::unexpected(folder.error());
  } else {
    if (auto helper = ensure_pdf_helper(setup)) {
      result = run_pdf_helper(*helper, pdf, *folder, sink, setup.poll);
    } else {
      platform::warn("k7_file_view", "PDF helper unavailable, using Quick Look: " + helper.error());
      // On this system the fallback fails too, so a missing helper shows as "Cannot render PDF: no
      // page thumbnailer on this system".
      result = quick_look_thumbnail(pdf, *folder, sink);
    }
    // The pages already sent hold their bytes in memory and do not need the folder.
    remove_job_folder(*folder);
  }
  // `done` and `error` are set under one lock, so a viewer that takes it never sees a failed job
  // as done without its error. A dropped job also gets here.
  sink.update([&](PageJobState& s) {
    s.done = true;
    if (!result) s.error = "Cannot render PDF: " + result.error();
  });
}

}  // namespace k7_file_core
