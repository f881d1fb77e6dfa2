// The control link to Leafsmith, the document tool that draws the pages of
// word-processor documents: settings, one authenticated connection, the
// line-based JSON requests, starting the tool, and the test of which files
// the viewer shows through it.
//
//   k7_leafsmith::LeafsmithLink link;                     // the process's environment, real time
//   auto c = k7_leafsmith::leafsmith_launch(link, /*launch_if_absent=*/true);
//   if (!c) return c.error();                             // a plain text
//   auto r = k7_leafsmith::leafsmith_request(*c, "ui.inspect", k7_json::JsonValue::object({}));
//
// Wire: one compact JSON object per line each way. A request is
// {"id":N,"method":M,"params":P}; a reply {"ok":true,"result":...} or
// {"ok":false,"error":"text"}. A reply's "id" is not examined: requests on
// one connection are strictly sequential.
//
// The key goes only to a peer of our own user: before "auth" the owner of
// the listening socket is looked up, and a port held by another user is
// refused with nothing sent.
//
// Everything here but leafsmith_installed blocks (sockets, files, child
// processes): job threads only, never the UI thread. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "client/k7_json/json.hpp"
#include "platform/clock.hpp"
#include "platform/tcp.hpp"

namespace k7_leafsmith {

using std::chrono::milliseconds;

inline constexpr std::uint16_t kDefaultPort = 7987;
// Reply lines longer than this fail (a peer streaming without line ends
// would otherwise grow our memory without bound).
inline constexpr std::size_t kMaxReplyLine = std::size_t{16} << 20;

// Every wait of the link and its jobs.
struct LeafsmithTimings {
  milliseconds connect{500};             // TCP connect
  milliseconds read{10000};              // each reply read
  milliseconds launch_poll{200};         // between connect attempts after starting the tool
  milliseconds launch_window{20000};     // how long a started tool has to answer
  milliseconds focus_after_launch{400};  // before the window takes the focus back
  milliseconds delayed_focus{400};       // delayed_window_focus
  milliseconds pass_interval{300};       // between render passes
  milliseconds retry_pause{2000};        // after a failed pass, before the usual interval
};

// Reads an environment variable (null: unset).
using GetEnv = std::function<const char*(const char*)>;

// What the link and its jobs need of the program. Copied into every job.
struct LeafsmithLink {
  GetEnv getenv;  // empty: the process's environment
  std::shared_ptr<const platform::Clock> clock = platform::system_clock();
  LeafsmithTimings timings;
  // The user owning the listening end of a connection, and ours.
  std::function<std::expected<unsigned, std::string>(const platform::Socket&)> peer_uid = platform::tcp_peer_uid;
  unsigned own_uid;
  // The tool's program, or none when it is not installed. Empty: a
  // `leafsmith` on the environment's PATH.
  std::function<std::optional<std::string>()> find_tool;
  // Starts the tool for the port and profile folder ("cannot start
  // Leafsmith: ..." on failure). Empty: platform::start_leafsmith.
  std::function<std::expected<void, std::string>(const std::string& program, std::uint16_t port,
                                                 const std::string& profile_dir)>
      start_tool;
  // The window's focus command (raise it, keyboard focus) and a repaint
  // request; any thread; either may be empty.
  std::function<void()> focus_window;
  std::function<void()> repaint;

  LeafsmithLink();
  const char* env(const char* name) const;
  std::optional<std::string> tool() const;
};

// The text of a file error: the system's text for a system error.
std::string file_error_text(const std::error_code& e);

// Sleeps `d` on the link's clock.
void sleep_on(const platform::Clock& clock, milliseconds d);

// --- settings (read again at every use) ---
// QUILLMARSH_LEAFSMITH_PORT when it is an optional "+" and digits only with
// a value of at most 65535, else 7987.
std::uint16_t parse_leafsmith_port(const char* value);
std::uint16_t leafsmith_port(const LeafsmithLink& link);
// QUILLMARSH_LEAFSMITH_PROFILE unchanged, else a base (QUILLMARSH_LEAFSMITH_HOME,
// else HOME, else empty) joined with "Library/Application Support/Quillmarsh/Leafsmith".
std::filesystem::path leafsmith_profile_dir(const LeafsmithLink& link);
// The profile folder joined with "control-key.local-" and the port.
std::filesystem::path leafsmith_key_file(const LeafsmithLink& link, std::uint16_t port);

// An authenticated control link, owned by one job thread. Dropping it
// closes both handles.
class LeafsmithConnection {
 public:
  LeafsmithConnection(platform::Socket writer, platform::Socket reader);
  LeafsmithConnection(LeafsmithConnection&&) = default;
  LeafsmithConnection& operator=(LeafsmithConnection&&) = default;

  std::uint64_t requests() const { return counter_; }

 private:
  friend std::expected<k7_json::JsonValue, std::string> leafsmith_request(LeafsmithConnection&, std::string_view,
                                                                         k7_json::JsonRef);
  std::expected<std::string, std::string> read_line();

  std::uint64_t counter_ = 0;
  platform::Socket writer_;
  platform::Socket reader_;
  std::string buffered_;  // read but not yet taken
};

// One request and its reply: the result (null when absent), or the error
// text (method, ": ", the reply's "error" text or "request failed").
std::expected<k7_json::JsonValue, std::string> leafsmith_request(LeafsmithConnection& connection,
                                                                std::string_view method, k7_json::JsonRef params);

// Connects to 127.0.0.1 at the port, checks the listener belongs to our
// user, reads the control key and sends "auth".
std::expected<LeafsmithConnection, std::string> leafsmith_connect(const LeafsmithLink& link);

// Connects, starting the tool first when `launch_if_absent` allows and it
// does not answer; only one job at a time starts it (a process-wide lock).
std::expected<LeafsmithConnection, std::string> leafsmith_launch(const LeafsmithLink& link, bool launch_if_absent);

// Whether the viewer shows `path` through Leafsmith: a word-processor
// extension (doc, odt, rtf, docx, dotx, docm; any case) and the tool found.
bool leafsmith_installed(const LeafsmithLink& link, const std::filesystem::path& path);

}  // namespace k7_leafsmith
