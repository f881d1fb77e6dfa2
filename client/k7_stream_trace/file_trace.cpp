/*
 * Turns each trace hook into one JSON line appended to a capture file. A record method passes a
 * lambda to write_record, which checks ready(), takes the mutex, numbers the record, lets the
 * lambda append its keys and hands the finished line to setup_.write. The file is opened at the
 * first attempt, after which state_ stays Off or On; a later write failure is kept apart, in
 * failed_. UI code reaches its trace through ui_trace(), which prefers the pointer installed by
 * ScopedUiTrace to the process-wide trace.
 */
#include "client/k7_stream_trace/file_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace k7_stream_trace {
namespace {

// write() may accept only part of the line, so the loop drops what was taken and offers the rest;
// a call interrupted by a signal is simply repeated.
bool write_whole(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is a failure too: the line would not shrink and the loop would spin.
    if (n <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void say_on_stderr(std::string_view line) { (void)write_whole(2, line); }

// The key is copied without escaping, so it must be text that JSON can hold as it stands; the
// callers here pass literals.
void put_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Like its siblings below, leaves a trailing comma. That is valid because write_record puts more
// keys after every payload and ends with "seq", which it writes without one.
void put_string(std::string& out, std::string_view key, std::string_view value) {
  put_key(out, key);
  k7_json::write_json_string(out, value);
  out += ',';
}

void put_unsigned(std::string& out, std::string_view key, std::uint64_t value) {
  put_key(out, key);
  out += std::to_string(value);
  out += ',';
}

void put_double(std::string& out, std::string_view key, double value) {
  put_key(out, key);
  k7_json::write_json_double(out, value);
  out += ',';
}

// A member of `object` copied when it is a string, null otherwise.
void put_string_or_null(std::string& out, std::string_view key, k7_json::JsonRef object, std::string_view name) {
  put_key(out, key);
  // A member of another type gives null as well: {"id":7} is written as "eventID":null.
  auto v = object.is_object() ? object.get(name).as_string() : std::nullopt;
  if (v) k7_json::write_json_string(out, *v);
  else out += "null";
  out += ',';
}

// Does not own its target; null means that the process trace is used.
std::atomic<StreamTrace*> g_ui_override{nullptr};

}  // namespace

// Splitting first keeps the arithmetic in the documented order, on which the last digits depend.
// 3,250,000 ns gives 0 whole seconds and 3,250,000 ns, so 0.00325 × 1000 = 3.25.
double trace_ms(std::chrono::nanoseconds d) {
  auto count = d.count();
  auto secs = count / 1'000'000'000;
  auto nanos = count % 1'000'000'000;
  return (static_cast<double>(secs) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

// Skips continuation bytes (10xxxxxx): "h\xc3\xa9llo" has six bytes, of which \xa9 is not counted,
// giving 5.
std::uint64_t scalar_count(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Fills in whatever the setup left empty, so later code calls clock, write and error without a
// test. An empty path function stays empty and is handled by open_once.
FileTrace::FileTrace(FileTraceSetup setup) : setup_(std::move(setup)) {
  if (!setup_.clock) setup_.clock = platform::system_clock();
  if (setup_.pid == 0) setup_.pid = static_cast<std::uint64_t>(::getpid());
  if (!setup_.write) setup_.write = write_whole;
  if (!setup_.error) setup_.error = say_on_stderr;
}

FileTrace::~FileTrace() {
  if (fd_ >= 0) ::close(fd_);
}

int FileTrace::open_once() {
  // Threads that arrive during the first attempt wait here until it is over, then read its outcome
  // below.
  std::call_once(once_, [this] {
    std::optional<std::string> path = setup_.path ? setup_.path() : std::nullopt;
    if (!path) {
      state_.store(Off, std::memory_order_release);
      return;
    }
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      setup_.error(std::string(kOpenFailedText) + "\n");
      state_.store(Off, std::memory_order_release);
      return;
    }
    // Must come before the release store of On: a thread that sees On through the acquire load
    // then also sees the descriptor.
    fd_ = fd;
    state_.store(On, std::memory_order_release);
  });
  return state_.load(std::memory_order_acquire);
}

bool FileTrace::active() { return ready(); }

double FileTrace::ms_since(platform::SteadyTime t) const { return trace_ms(setup_.clock->now() - t); }

// The clock, the number and the write all sit under one lock, so file order matches "seq". Payload
// lambdas run under it too and must not record anything themselves, or they would deadlock.
template <class Payload>
void FileTrace::write_record(std::string_view stage, std::string_view kind, Payload&& payload) {
  if (!ready()) return;
  std::lock_guard lock(mutex_);
  // Tested before seq_ is raised; ready() still reports On after a failed write, so this is what
  // stops further lines.
  if (failed_) return;
  ++seq_;
  std::string& out = line_;
  out.clear();
  out += '{';
  payload(out);
  put_string(out, "stage", stage);
  put_string(out, "kind", kind);
  // Clamped before the cast, since a wall time before the epoch would wrap to a huge unsigned
  // number.
  put_unsigned(out, "timeMs", static_cast<std::uint64_t>(std::max<std::int64_t>(0, setup_.clock->wall_ms())));
  put_unsigned(out, "pid", setup_.pid);
  put_key(out, "seq");
  out += std::to_string(seq_);
  out += "}\n";
  if (!setup_.write(fd_, out)) {
    failed_ = true;
    setup_.error(std::string(kWriteFailedText) + "\n");
  }
}

void FileTrace::record_page(std::string_view stage, std::string_view kind, std::size_t rows,
                            platform::SteadyTime started) {
  write_record(stage, kind, [&](std::string& out) {
    put_unsigned(out, "rows", rows);
    put_double(out, "ms", ms_since(started));
  });
}

void FileTrace::record_event(std::string_view kind, k7_json::JsonRef event, std::uint64_t generation) {
  write_record("client", kind, [&](std::string& out) {
    put_unsigned(out, "generation", generation);
    put_string_or_null(out, "eventID", event, "id");
    put_string_or_null(out, "eventType", event, "type");
    // When "data" is not an object, such as [1], both ids below become null.
    k7_json::JsonRef data = event.is_object() ? event.get("data") : k7_json::JsonRef();
    put_string_or_null(out, "sessionID", data, "sessionID");
    put_string_or_null(out, "assistantMessageID", data, "assistantMessageID");
  });
}

void FileTrace::record_frame(std::string_view stage, std::string_view kind) {
  write_record(stage, kind, [](std::string&) {});
}

void FileTrace::record_resnapshot(std::string_view stage, std::string_view kind, std::size_t rows,
                                  platform::SteadyTime reads_done) {
  write_record(stage, kind, [&](std::string& out) {
    put_unsigned(out, "rows", rows);
    put_double(out, "parseEmitMs", ms_since(reads_done));
  });
}

void FileTrace::record_load(std::string_view stage, std::string_view kind, std::string_view session_id,
                            std::chrono::duration<double, std::milli> connect, platform::SteadyTime started) {
  write_record(stage, kind, [&](std::string& out) {
    put_string(out, "sessionID", session_id);
    put_double(out, "connectMs", connect.count());
    // The time spent connecting is taken out: started 50 ms ago with 20 ms of connecting gives 30.
    put_double(out, "loadMs", ms_since(started) - connect.count());
  });
}

void FileTrace::record_part_delta(std::string_view stage, std::string_view kind, std::string_view session_id,
                                  std::string_view message_id, std::string_view delta) {
  write_record(stage, kind, [&](std::string& out) {
    put_string(out, "reason", "PartDelta");
    put_string(out, "sessionID", session_id);
    put_string(out, "assistantMessageID", message_id);
    put_unsigned(out, "chars", scalar_count(delta));
  });
}

void FileTrace::record_content(std::string_view stage, std::string_view kind, std::string_view session_id,
                               std::string_view message_id) {
  write_record(stage, kind, [&](std::string& out) {
    put_string(out, "reason", "Content");
    put_string(out, "sessionID", session_id);
    put_string(out, "assistantMessageID", message_id);
  });
}

void FileTrace::record_message(std::string_view stage, std::string_view kind, std::string_view session_id,
                               std::string_view message_id) {
  write_record(stage, kind, [&](std::string& out) {
    put_string(out, "reason", "Message");
    put_string(out, "sessionID", session_id);
    put_string(out, "assistantMessageID", message_id);
  });
}

void FileTrace::record_busy(std::string_view stage, std::string_view kind, std::string_view session_id) {
  write_record(stage, kind, [&](std::string& out) {
    put_string(out, "reason", "Busy");
    put_string(out, "sessionID", session_id);
  });
}

std::shared_ptr<FileTrace> process_trace() {
  // Never destroyed: engine threads may still record while the process ends.
  static auto* const trace = new std::shared_ptr<FileTrace>(std::make_shared<FileTrace>(FileTraceSetup{
      .path = []() -> std::optional<std::string> {
        // Read at the first record attempt, not when process_trace() is called. A variable set to
        // an empty text still counts as a path, and its failed open is reported.
        const char* v = std::getenv(std::string(kStreamTraceVariable).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      }}));
  return *trace;
}

StreamTrace& ui_trace() {
  if (StreamTrace* t = g_ui_override.load(std::memory_order_acquire)) return *t;
  // The plain pointer spares a shared_ptr copy on each call; it stays valid because
  // process_trace() never destroys its object.
  static FileTrace* const process = process_trace().get();
  return *process;
}

// trace_ is declared before previous_, so it already holds the trace when get() is called.
ScopedUiTrace::ScopedUiTrace(std::shared_ptr<StreamTrace> trace)
    : trace_(std::move(trace)), previous_(g_ui_override.exchange(trace_.get())) {}

// Runs before trace_ is released, so the override is withdrawn while its target is still held.
// Nested scopes must end in reverse order for each to restore the right pointer.
ScopedUiTrace::~ScopedUiTrace() { g_ui_override.store(previous_); }

}  // namespace k7_stream_trace
