// The desktop's clipboard with both flavours a rich copy needs: plain text
// and HTML, offered together in one ownership, and read back one at a time.
//
//   auto board = k7_gui::open_x11_clipboard();             // or MemoryClipboard
//   if (board) (*board)->set_html("<pre>a</pre>", "a");
//   auto html = (*board)->html();                           // error: no HTML flavour
//
// The window shell's text hooks (SDL) stay what ImGui's own fields use; this
// is for owners that need the HTML flavour beside the text.
//
// On X11 the clipboard is a selection owned by a window. SDL answers every
// selection request that reaches its own window from its own text buffer, so
// this owner uses a connection and an unmapped window of its own, served by
// one thread: it offers TARGETS, TIMESTAMP, UTF8_STRING,
// "text/plain;charset=utf-8" and "text/html", hands large
// payloads out incrementally (INCR) and reads incremental answers back.
// Every call is bounded: a peer that never answers costs at most
// `read_timeout_ms`.
//
// Any thread; calls are serialised.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace k7_gui {

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  // Offers `html` with `text` as its plain alternative, both in one
  // operation. Fails with the clipboard's own message.
  virtual std::expected<void, std::string> set_html(std::string_view html, std::string_view text) = 0;
  // The plain text flavour.
  virtual std::expected<std::string, std::string> text() = 0;
  // The HTML flavour; an error when the clipboard holds none.
  virtual std::expected<std::string, std::string> html() = 0;
};

// A clipboard in memory: the headless modes and tests. `fail_with` makes
// every later call fail with that message (none: work again).
class MemoryClipboard final : public SystemClipboard {
 public:
  std::expected<void, std::string> set_html(std::string_view html, std::string_view text) override;
  std::expected<std::string, std::string> text() override;
  std::expected<std::string, std::string> html() override;

  // Another program put plain text (and no HTML) on the clipboard.
  void set_text_only(std::string_view text);
  void fail_with(std::optional<std::string> message) { failure_ = std::move(message); }

 private:
  std::optional<std::string> text_, html_, failure_;
};

struct X11ClipboardOptions {
  const char* display = nullptr;   // none: $DISPLAY
  std::size_t chunk_bytes = 0;     // largest property written at once; 0: the server's request limit
  int read_timeout_ms = 1500;      // how long a read waits for the owner
};

// The X server's CLIPBOARD selection. Fails when no display can be opened.
std::expected<std::unique_ptr<SystemClipboard>, std::string> open_x11_clipboard(X11ClipboardOptions options = {});

}  // namespace k7_gui
