/*
 * Speaks to Leafsmith over a loopback TCP port, with one JSON request per line and one JSON line
 * in reply. Connecting checks which user holds the port, reads the key file that belongs to that
 * port and authenticates, so callers of leafsmith_connect get a connection ready for requests.
 * leafsmith_launch wraps this: it tries to connect and, if allowed, starts the tool under a
 * process-wide lock and polls until a connection succeeds or time runs out. Port, profile folder,
 * clock, tool lookup and start all come from the LeafsmithLink, whose optional functions take the
 * place of the system's when set.
 */
#include "desktop/k7_leafsmith/link.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "client/k7_json/unicode.hpp"
#include "platform/files.hpp"
#include "platform/leafsmith_app.hpp"
#include "platform/process.hpp"

namespace k7_leafsmith {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string error_text(const std::error_code& e) { return platform::os_error_text(e.value()); }

// The key file's text (at most 1 MiB), or the error's text.
std::expected<std::string, std::string> read_key_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path, std::size_t{1} << 20);
  if (!text) return std::unexpected(file_error_text(text.error()));
  if (!k7_json::is_valid_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return std::move(*text);
}

std::mutex& launch_lock() {
  // A local static gives the whole process one mutex, built on first use in a thread-safe way.
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string file_error_text(const std::error_code& e) {
  // Only these two categories carry errno numbers that os_error_text can look up; the same number
  // in another category means something else, so that category words its own message.
  return e.category() == std::system_category() || e.category() == std::generic_category()
             ? platform::os_error_text(e.value())
             : e.message();
}

LeafsmithLink::LeafsmithLink() : own_uid(::getuid()) {}

// A replacement function answers alone: when it returns null the variable counts as unset, and the
// real environment is not asked.
const char* LeafsmithLink::env(const char* name) const { return getenv ? getenv(name) : std::getenv(name); }

std::optional<std::string> LeafsmithLink::tool() const {
  return find_tool ? find_tool() : platform::find_leafsmith(env("PATH"));
}

void sleep_on(const platform::Clock& clock, milliseconds d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  // Nothing notifies `cv` and the condition is always false, so only the given clock reaching the
  // deadline ends the wait, and a spurious wake-up does not cut it short.
  clock.wait_until(cv, lock, clock.now() + d, [] { return false; });
}

// Anything that is not a port number gives the default: null, empty text, "-1", "80a" or "70000".
// One leading plus is accepted, so "+8080" gives 8080.
std::uint16_t parse_leafsmith_port(const char* value) {
  if (!value) return kDefaultPort;
  std::string_view s = value;
  if (s.starts_with('+')) s.remove_prefix(1);
  // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count too:
  // "008080" has six characters and gives the default.
  if (s.empty() || s.size() > 5) return kDefaultPort;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultPort;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 65535 ? kDefaultPort : static_cast<std::uint16_t>(v);
}

std::uint16_t leafsmith_port(const LeafsmithLink& link) {
  return parse_leafsmith_port(link.env("QUILLMARSH_LEAFSMITH_PORT"));
}

std::filesystem::path leafsmith_profile_dir(const LeafsmithLink& link) {
  // An explicit profile folder is used as it stands; the fixed subfolder is added only below a
  // home folder, where QUILLMARSH_LEAFSMITH_HOME goes before HOME.
  if (const char* p = link.env("QUILLMARSH_LEAFSMITH_PROFILE")) return p;
  const char* base = link.env("QUILLMARSH_LEAFSMITH_HOME");
  if (!base) base = link.env("HOME");
  return std::filesystem::path(base ? base : "") / "Library/Application Support/Quillmarsh/Leafsmith";
}

std::filesystem::path leafsmith_key_file(const LeafsmithLink& link, std::uint16_t port) {
  // The port is part of the name, so instances on different ports have separate keys: port 9000
  // uses control-key.local-9000.
  return leafsmith_profile_dir(link) / fmt::format("control-key.local-{}", port);
}

LeafsmithConnection::LeafsmithConnection(platform::Socket writer, platform::Socket reader)
    : writer_(std::move(writer)), reader_(std::move(reader)) {}

// Returns the next line with its newline. Bytes received beyond it stay in buffered_ for the next
// call, so everything read from this socket must go through here.
std::expected<std::string, std::string> LeafsmithConnection::read_line() {
  constexpr std::size_t kChunk = 8192;
  // Marks how far the buffer was already searched, so a long reply arriving in many chunks is not
  // scanned from the start each time.
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t nl = buffered_.find('\n', scanned);
    if (nl != std::string::npos) {
      // The newline counts towards the limit. The check is needed although the buffer is tested
      // below, because the last chunk can carry a line past the limit.
      if (nl + 1 > kMaxReplyLine) break;
      std::string line = buffered_.substr(0, nl + 1);
      buffered_.erase(0, nl + 1);
      if (!k7_json::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
      return line;
    }
    scanned = buffered_.size();
    if (buffered_.size() >= kMaxReplyLine) break;
    const std::size_t old = buffered_.size();
    buffered_.resize(old + kChunk);
    auto n = platform::socket_read_some(reader_, std::span<char>(buffered_.data() + old, kChunk));
    // Cuts the buffer back to the bytes that arrived, or to its old size after an error, so no
    // filler zeros are taken for data.
    buffered_.resize(old + (n ? *n : 0));
    if (!n) return std::unexpected(error_text(n.error()));
    if (*n == 0) {  // the end of the stream ends the line
      // Text left without a newline is returned as the last line. With nothing left the result is
      // an empty string, which a real line cannot be since it holds at least its newline;
      // leafsmith_request reads it as a closed connection.
      std::string line = std::exchange(buffered_, {});
      if (!k7_json::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
      return line;
    }
  }
  buffered_.clear();
  return std::unexpected(std::string("Leafsmith reply longer than 16 MiB"));
}

std::expected<k7_json::JsonValue, std::string> leafsmith_request(LeafsmithConnection& connection,
                                                                std::string_view method, k7_json::JsonRef params) {
  // Replies are matched to requests by order alone, so a connection carries one request at a time
  // and must not be shared between threads without a lock.
  ++connection.counter_;
  std::string line = fmt::format("{{\"id\":{},\"method\":", connection.counter_);
  // The method goes through the JSON writer because it can be free text from the command line. A
  // first request reads {"id":1,"method":"auth","params":{...}}.
  k7_json::write_json_string(line, method);
  line += ",\"params\":";
  k7_json::write_json(line, params);
  line += "}\n";
  if (auto w = platform::socket_write_all(connection.writer_, line); !w) return std::unexpected(error_text(w.error()));

  auto reply = connection.read_line();
  if (!reply) return std::unexpected(reply.error());
  if (reply->empty()) return std::unexpected(std::string("Leafsmith closed the connection"));
  auto value = k7_json::parse_json(*reply);
  if (!value) return std::unexpected(value.error());
  // A reply whose "ok" is missing or not a boolean counts as a failure, just like false.
  if (value->get("ok").as_bool() == true) return value->share(value->get("result"));
  const auto error = value->get("error").as_string();
  return std::unexpected(fmt::format("{}: {}", method, error ? *error : "request failed"));
}

std::expected<LeafsmithConnection, std::string> leafsmith_connect(const LeafsmithLink& link) {
  const std::uint16_t port = leafsmith_port(link);
  auto socket = platform::tcp_connect_loopback(port, link.timings.connect);
  if (!socket) {
    // Nothing listens on the port, the ordinary case when the tool is not running, so it gets a
    // plain message.
    if (socket.error().value() == ECONNREFUSED) return std::unexpected(std::string("Leafsmith is not running"));
    return std::unexpected(error_text(socket.error()));
  }
  // The key goes to a listener of our own user only.
  auto owner = link.peer_uid(*socket);
  if (!owner) return std::unexpected(fmt::format("cannot tell who holds Leafsmith port {}: {}", port, owner.error()));
  if (*owner != link.own_uid) return std::unexpected(fmt::format("Leafsmith port {} belongs to another user", port));

  auto key = read_key_file(leafsmith_key_file(link, port));
  if (!key) return std::unexpected("no Leafsmith control key: " + key.error());
  // Set before the auth request, so a listener that accepts but stays silent cannot hold up the
  // first reply without end.
  if (auto t = platform::set_receive_timeout(*socket, link.timings.read); !t) return std::unexpected(error_text(t.error()));
  auto reader = platform::duplicate_socket(*socket);
  if (!reader) return std::unexpected(error_text(reader.error()));

  LeafsmithConnection connection(std::move(*socket), std::move(*reader));
  // White space around the key, such as a final newline in the file, is not part of it.
  const auto params = k7_json::JsonValue::object({{"key", k7_json::JsonValue::of_string(k7_json::trim_white_space(*key))}});
  if (auto auth = leafsmith_request(connection, "auth", params); !auth) return std::unexpected(auth.error());
  return connection;
}

std::expected<LeafsmithConnection, std::string> leafsmith_launch(const LeafsmithLink& link, bool launch_if_absent) {
  // The usual case, a running Leafsmith, is settled without the lock.
  if (auto c = leafsmith_connect(link)) return c;
  std::lock_guard lock(launch_lock());
  // Another thread may have started Leafsmith while this one waited for the lock. The lock is held
  // until the launch has ended, so late callers connect here instead of starting a second
  // instance.
  auto again = leafsmith_connect(link);
  if (again) return again;
  const std::string first_error = again.error();
  if (!launch_if_absent) return std::unexpected(first_error);

  const std::uint16_t port = leafsmith_port(link);
  // Something accepts connections although leafsmith_connect failed, for instance another user's
  // listener or one that refused the key. A new instance could not take the port, so the first
  // error is reported instead.
  if (auto probe = platform::tcp_connect_loopback(port, link.timings.connect))
    return std::unexpected(fmt::format("port {} is in use: {}", port, first_error));
  const std::optional<std::string> program = link.tool();
  if (!program) return std::unexpected(std::string("Leafsmith is not installed"));
  const std::filesystem::path profile = leafsmith_profile_dir(link);
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  auto started = link.start_tool ? link.start_tool(*program, port, profile.string())
                                 : platform::start_leafsmith(*program, port, profile.string());
  if (!started) return std::unexpected(started.error());

  const platform::SteadyTime start = link.clock->now();
  for (;;) {
    // The pause comes first and the time limit is tested after the attempt, so at least one
    // connection is tried however short the window is.
    sleep_on(*link.clock, link.timings.launch_poll);
    auto c = leafsmith_connect(link);
    if (c) {
      // Our window asks for the focus only after a pause, and only when this call started
      // Leafsmith; a plain connect leaves the focus alone.
      sleep_on(*link.clock, link.timings.focus_after_launch);
      if (link.focus_window) link.focus_window();
      return c;
    }
    if (link.clock->now() - start > link.timings.launch_window)
      return std::unexpected("Leafsmith did not start: " + c.error());
  }
}

bool leafsmith_installed(const LeafsmithLink& link, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Only the last dot counts: "notes.v2.DOCX" gives "docx", while "notes." gives an empty
  // extension that matches nothing.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;  // ".docx" is a name, not an extension
  std::string ext = name.substr(dot + 1);
  // Only ASCII letters can lower-case into the extensions below.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  static constexpr std::string_view kExtensions[] = {"doc", "odt", "rtf", "docx", "dotx", "docm"};
  if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) == std::end(kExtensions)) return false;
  // The tool is looked up last, so files of other kinds never cause a search.
  return link.tool().has_value();
}

}  // namespace k7_leafsmith
