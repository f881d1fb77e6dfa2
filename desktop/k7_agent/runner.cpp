// The runner: script forms, the frame, the step and its result line, the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"
#include "desktop/k7_agent/agent.hpp"
#include "desktop/k7_agent/agent_internal.hpp"
#include "platform/process.hpp"

namespace k7_agent {

using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// Order decides which verb wins when a step holds several: agent_step_verb returns the first table
// entry it finds, whatever the key order in the JSON, so a step with both "type" and "click" runs
// as click.
constexpr std::array<std::string_view, 13> kVerbs = {"tree",   "find",  "click",  "hover",      "type", "key", "scroll",
                                                      "drag",   "resize", "scale", "advance_ms", "wait", "snap"};

// Longest script file, and longest stdin line (both what the JSON reader
// takes at most).
constexpr std::size_t kMaxScriptBytes = k7_json::ParseLimits{}.max_bytes;

std::string too_large(std::uint64_t bytes) {
  return fmt::format("Invalid JSON at byte 0: text of {} bytes is larger than the limit of {} bytes", bytes,
                     kMaxScriptBytes);
}

// The offset of the first byte that is not valid UTF-8, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = 0;
    if (!k7_json::valid_sequence_at(text, pos, len)) return pos;
    pos += len;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_script_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  // Closes the descriptor on each way out below. The error texts are built from errno before this
  // destructor runs, so close cannot disturb them.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Refuses a large regular file before reading it. Pipes and devices have no useful st_size, and
  // a file may grow after this check, so the loop tests the size again after each append.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxScriptBytes)
    return std::unexpected(too_large(static_cast<std::uint64_t>(st.st_size)));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxScriptBytes) return std::unexpected(too_large(text.size()));
  }
  if (auto bad = first_invalid_utf8(text)) return std::unexpected(fmt::format("invalid UTF-8 at byte {}", *bad));
  return text;
}

// Reads standard input line by line. An over-long line is skipped to its
// end and reported by its length.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  struct Line {
    std::string text;
    std::uint64_t too_long = 0;  // the line's length when it passed the limit (text then empty)
    bool had_newline = false;
  };
  // A line (its line feed removed), none at end of input, or the error text.
  std::expected<std::optional<Line>, std::string> next() {
    Line line;
    std::uint64_t length = 0;
    // Tells an empty line from the end of input: a lone line feed sets it and yields an empty
    // Line, while a read of 0 before any byte yields none. A last line without a line feed is
    // still returned, with had_newline false.
    bool any = false;
    for (;;) {
      // Bytes left over from the previous call are used up before another read. If the buffer
      // holds ab, a line feed and cd, the first call returns ab and leaves pos_ on c, where the
      // next call starts.
      if (pos_ == end_) {
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(platform::os_error_text(errno));
        }
        if (n == 0) break;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      any = true;
      const char* start = buf_.data() + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end_ - pos_;
      length += take;
      // length counts the whole line even after text is dropped. It never shrinks, so once past
      // the limit nothing is appended again and memory stays bounded however long the line is.
      if (length <= kMaxScriptBytes) line.text.append(start, take);
      else line.text.clear();
      pos_ += take;
      if (nl) {
        ++pos_;
        line.had_newline = true;
        break;
      }
    }
    if (!any) return std::optional<Line>();
    if (length > kMaxScriptBytes) {
      line.too_long = length;
      line.text.clear();
    }
    return std::optional<Line>(std::move(line));
  }

 private:
  int fd_;
  std::array<char, 1 << 16> buf_{};
  std::size_t pos_ = 0, end_ = 0;
};

std::expected<void, std::string> write_line(int fd, JsonRef line) {
  if (fd < 0) return std::unexpected(std::string(kClosedOutputText));
  std::string text = k7_json::to_json_text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool line_ok(JsonRef line) { return line.get("ok").as_bool() == true; }

// Milliseconds of a clock value, rounded half away from zero, saturated.
std::uint64_t to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negation so that NaN, which fails the comparison, gives 0 along with zero and
  // negative times.
  if (!(ms > 0)) return 0;
  // As a double the literal rounds to 2^64, the first value a uint64_t cannot hold; converting
  // that or anything larger would be undefined behaviour.
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// Looks for the key, not for the verb that will run: a step holding both "click" and "snap" runs
// as click yet still asks for the renderer. Steps after a quit count too.
bool wants_renderer(JsonRef steps) {
  for (JsonRef s : steps.elements())
    if (s.is_object() && s.contains("snap")) return true;
  return false;
}

// SIGPIPE ignored for the run, so that a closed standard output is a write
// error rather than the end of the process.
struct IgnoreSigpipe {
  // The signal's disposition belongs to the whole process, so the previous one is saved here and
  // put back by the destructor on whichever return ends the run.
  struct sigaction old {};
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
};

}  // namespace

std::string error_line(std::string_view text) { return "Error: " + k7_json::debug_quoted(text) + "\n"; }

std::optional<std::string_view> agent_step_verb(JsonRef step) {
  if (!step.is_object()) return std::nullopt;
  for (std::string_view v : kVerbs)
    if (step.contains(v)) return v;
  return std::nullopt;
}

// Keeps a pointer to ctx, which must outlive the returned driver. A missing renderer is no failure
// here: renderer_error holds the reason and the caller decides whether to go on.
AgentDriver agent_offscreen_renderer(k7_gui::HeadlessDriver& ctx, bool wanted) {
  ctx.gui().set_nodes_enabled(true);
  AgentDriver d;
  d.ctx = &ctx;
  if (!wanted) {
    d.renderer_error = "offscreen renderer not started: the script has no snap step";
  } else if (auto r = ctx.start_offscreen()) {
    d.renderer = *r;
  } else {
    d.renderer_error = "offscreen renderer: " + r.error();
  }
  return d;
}

void agent_run_frame(AgentDriver& d, const std::vector<k7_gui::InputEvent>& events, const FrameStep& frame_step) {
  k7_gui::HeadlessDriver& hd = *d.ctx;
  k7_gui::ViewportState& vp = hd.gui().viewport();
  vp.size = d.viewport_size;
  vp.pixels_per_point = d.scale;
  vp.focused = true;
  hd.set_time(d.clock);
  for (const k7_gui::InputEvent& e : events) hd.push(e);
  // The last frame's output goes first: its draw data is ImGui's, which the
  // new frame replaces.
  d.last_output.reset();
  k7_gui::FrameOutput out = hd.frame(frame_step);
  // Time is simulated: the clock moves by a fixed 1/60 s after the frame, whatever its real
  // duration, so the first frame runs at the starting time and sixty frames make one second.
  d.clock += 1.0 / 60.0;
  ++d.frames;
  for (k7_gui::PlatformCommand& c : out.commands) {
    if (c.kind == k7_gui::PlatformCommand::Kind::CopyText) d.copied.push_back(std::move(c.text));
    else if (c.kind == k7_gui::PlatformCommand::Kind::OpenUrl) d.urls.push_back(std::move(c.text));
  }
  out.commands.clear();
  d.last_output = std::move(out);
}

JsonValue agent_error_line(std::uint64_t index, std::string_view verb, std::string_view error) {
  return JsonValue::object({{"ok", JsonValue::of_bool(false)},
                            {"step", JsonValue::of_unsigned(index)},
                            {"verb", JsonValue::of_string(verb)},
                            {"error", JsonValue::of_string(error)}});
}

JsonValue agent_step(AgentDriver& d, std::uint64_t index, JsonRef step, const FrameStep& frame_step) {
  const std::optional<std::string_view> verb = agent_step_verb(step);
  if (!verb) return agent_error_line(index, "unknown", "no known verb in " + k7_json::to_json_text(step));
  const double clock_before = d.clock;
  const std::uint64_t frames_before = d.frames;
  auto outcome = agent_execute_verb(d, *verb, step.get(*verb), step, frame_step);

  std::vector<std::pair<std::string, JsonValue>> m;
  bool ok = false;
  if (!outcome) {
    m.emplace_back("ok", JsonValue::of_bool(false));
    m.emplace_back("error", JsonValue::of_string(outcome.error()));
  } else if (outcome->is_object()) {
    // Members of an object outcome are lifted to the top level of the line, so the focus of a tree
    // step is read directly from it; any other value goes under "result".
    for (k7_json::JsonMember member : outcome->members())
      m.emplace_back(std::string(member.key), outcome->share(member.value()));
    m.emplace_back("ok", JsonValue::of_bool(true));
    ok = true;
  } else {
    m.emplace_back("ok", JsonValue::of_bool(true));
    m.emplace_back("result", *outcome);
    ok = true;
  }
  m.emplace_back("step", JsonValue::of_unsigned(index));
  m.emplace_back("verb", JsonValue::of_string(*verb));
  m.emplace_back("frames", JsonValue::of_unsigned(d.frames - frames_before));
  m.emplace_back("clock_ms", JsonValue::of_unsigned(to_ms(d.clock)));
  // Rounded from the exact difference, so it can differ from subtracting two clock_ms values:
  // going from 1/60 s to 2/60 s reports clock_ms 17 and then 33, but advanced_ms 17.
  m.emplace_back("advanced_ms", JsonValue::of_unsigned(to_ms(d.clock - clock_before)));
  // Emptying the list keeps a URL or copied text from being reported again by the next step.
  // Whatever the initial frame collected comes out with the first step that has a known verb.
  auto take = [&](const char* key, std::vector<std::string>& list) {
    if (list.empty()) return;
    std::vector<JsonValue> items;
    for (std::string& s : list) items.push_back(JsonValue::of_string(s));
    list.clear();
    m.emplace_back(key, JsonValue::array(std::move(items)));
  };
  take("urls", d.urls);
  take("copied", d.copied);
  // A failed step also carries labelled, visible, clickable nodes, at most 40 of them, so its
  // caller can see what there was to choose from. A failed tree step goes without.
  if (!ok && *verb != "tree") {
    std::vector<JsonValue> controls;
    for (const AgentNode& n : agent_collect_nodes(d, false, false)) {
      if (controls.size() == 40) break;
      if (n.label && n.visible && n.clickable) controls.push_back(agent_node_json(n));
    }
    m.emplace_back("visible_controls", JsonValue::array(std::move(controls)));
  }
  return JsonValue::object(std::move(m));
}

// True means that no step failed, false that one did, and an error text that the run itself broke
// off, as on an unreadable script or a failed write. A file script stops at its first failed step;
// standard input goes on and remembers the failure in pass.
std::expected<bool, std::string> run_agent_script(k7_gui::HeadlessDriver& ctx, std::string_view script,
                                                  const FrameStep& frame_step, AgentStreams io) {
  IgnoreSigpipe sigpipe;
  if (script != "-") {
    const std::string arg(script);
    auto text = read_script_file(arg);
    if (!text) return std::unexpected(arg + ": " + text.error());
    auto doc = k7_json::parse_json(*text);
    if (!doc) return std::unexpected(arg + ": " + doc.error());
    text->clear();
    const JsonRef steps = doc->is_object() && doc->contains("steps") ? doc->get("steps") : JsonRef(*doc);
    if (!steps.is_array())
      return std::unexpected(std::string(R"(agent script must be a JSON array of steps or {"steps": [...]})"));
    const bool wanted = wants_renderer(steps);
    AgentDriver d = agent_offscreen_renderer(ctx, wanted);
    if (wanted && !d.renderer) return std::unexpected(d.renderer_error);
    // The first step needs a finished frame to find nodes in, so one runs before the loop. It is
    // not counted in a step's frames.
    agent_run_frame(d, {}, frame_step);
    std::uint64_t i = 0;
    for (JsonRef step : steps.elements()) {
      if (step.is_object() && step.contains("quit")) return true;
      const JsonValue line = agent_step(d, i++, step, frame_step);
      if (auto w = write_line(io.out_fd, line); !w) return std::unexpected(w.error());
      if (!line_ok(line)) return false;
    }
    return true;
  }

  // Steps on standard input are not known ahead, so the renderer is started in any case, and a
  // failure stays in renderer_error while the run goes on.
  AgentDriver d = agent_offscreen_renderer(ctx, true);
  agent_run_frame(d, {}, frame_step);
  LineReader reader(io.in_fd);
  bool pass = true;
  // n counts input lines, blank ones included, because continue still passes through ++n. A step,
  // a blank line and another step are reported as steps 0 and 2.
  for (std::uint64_t n = 0;; ++n) {
    auto next = reader.next();
    if (!next) return std::unexpected("stdin: " + next.error());
    if (!*next) break;
    LineReader::Line& line = **next;
    std::string_view text = line.text;
    if (line.had_newline && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    JsonValue out;
    if (line.too_long) {
      out = agent_error_line(n, "parse", "invalid JSON: " + too_large(line.too_long));
    } else {
      // Bad UTF-8 ends the run, whereas bad JSON costs one error line and the loop goes on.
      if (auto bad = first_invalid_utf8(text))
        return std::unexpected(fmt::format("stdin: invalid UTF-8 at byte {} of line {}", *bad, n));
      if (k7_json::trim_white_space(text).empty()) continue;
      auto value = k7_json::parse_json(text);
      if (!value) {
        out = agent_error_line(n, "parse", "invalid JSON: " + value.error());
      } else {
        // Leaves through the final return, so a quit after a failed step still reports false.
        if (value->is_object() && value->contains("quit")) break;
        out = agent_step(d, n, *value, frame_step);
      }
    }
    if (auto w = write_line(io.out_fd, out); !w) return std::unexpected(w.error());
    if (!line_ok(out)) pass = false;
  }
  return pass;
}

}  // namespace k7_agent
