// k7_gui input: the ordered input events of a frame, and the queue that
// feeds them to ImGui's state-based input without losing any.
//
// The window shell (SDL) and the headless driver push InputEvents; each
// frame takes a prefix of the queue (`take_frame_events`) and applies it in
// order. The prefix stops before any event that would hide an earlier one
// from ImGui, which only sees the state at the start of each frame:
//   - a second change of the same key, or of the same pointer button;
//   - a pointer move after a button change;
//   - a button change next to a wheel step (either order).
// The rest waits for the next frame, which the context requests at once, so a
// press and a release arriving together take two frames. Consecutive moves
// merge into one.
//
// Clipboard shortcuts (Ctrl+C/X/V, Ctrl+Insert, Shift+Delete, Shift+Insert)
// stay key events for ImGui's own text fields and are followed by a Copy,
// Cut or Paste(text) event for our views. Accessibility actions Activate(id)
// and Focus(id) are events too.
//
// Pure data and functions; no ImGui here. Any thread, but a queue belongs to
// one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/k7_json/unicode.hpp"

namespace k7_gui {

// Our key table (index into ImGuiIO::KeysDown). Unknown keys are never
// queued.
enum class Key : std::uint16_t {
  Tab, Left, Right, Up, Down, PageUp, PageDown, Home, End, Insert, Delete, Backspace,
  Space, Enter, Escape, KeypadEnter,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  // The 32 ASCII punctuation characters, in ASCII order, as the keys (or
  // shifted keys) that type them: views bind some (Ctrl+, and Ctrl+`).
  Exclaim, DoubleQuote, Hash, Dollar, Percent, Ampersand, Quote, LeftParen, RightParen, Asterisk, Plus, Comma,
  Minus, Period, Slash, Colon, Semicolon, Less, Equals, Greater, Question, At, LeftBracket, Backslash,
  RightBracket, Caret, Underscore, Backtick, LeftBrace, Pipe, RightBrace, Tilde,
  Count
};

// The key of an ASCII punctuation character ('!' .. '~' that is neither a
// letter nor a digit); none for any other character.
std::optional<Key> punctuation_key(char c);

// The key a name stands for: "Enter", "Escape", "Tab", "Backspace",
// "Delete", "Insert", "Space", "Home", "End", "PageUp", "PageDown",
// "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "A".."Z", "0".."9",
// "F1".."F35" and each single ASCII punctuation character; case-sensitive.
// "F13".."F35" are names without a key of our table: Key::Count, whose
// events the queue drops. None for any other name.
std::optional<Key> key_from_name(std::string_view name);

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

struct KeyEvent {
  Key key;
  bool down;
  Modifiers mods;
  bool repeat = false;  // a press the system repeats while the key is held
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
struct TextEvent {  // typed text, valid UTF-8 (made so on push)
  std::string text;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};
// The input method's text being composed (not yet typed): shown at the
// caret of the focused editor until a TextEvent commits it or an empty
// composition ends it. `cursor` is in characters of `text`.
struct CompositionEvent {
  std::string text;  // valid UTF-8 (made so on push)
  std::size_t cursor = 0;
  friend bool operator==(const CompositionEvent&, const CompositionEvent&) = default;
};
struct PointerMoveEvent {
  float x, y;  // points
  friend bool operator==(const PointerMoveEvent&, const PointerMoveEvent&) = default;
};
struct PointerGoneEvent {
  friend bool operator==(const PointerGoneEvent&, const PointerGoneEvent&) = default;
};
struct PointerButtonEvent {
  PointerButton button;
  bool down;
  std::optional<Modifiers> mods;  // when given, the modifier state from this event on
  friend bool operator==(const PointerButtonEvent&, const PointerButtonEvent&) = default;
};
// Points of content to scroll, as a wheel turns: a positive dy shows content
// further up, a negative one content further down (a wheel turned towards
// the user). The hovered scroll area moves by exactly that many points.
inline constexpr float kWheelPointsPerStep = 50.0f;  // one notch of a mouse wheel
struct WheelEvent {
  float dx, dy;  // points
  std::optional<Modifiers> mods;  // when given, the modifier state from this event on
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};
struct CopyEvent {
  friend bool operator==(const CopyEvent&, const CopyEvent&) = default;
};
struct CutEvent {
  friend bool operator==(const CutEvent&, const CutEvent&) = default;
};
struct PasteEvent {
  std::string text;  // valid UTF-8
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};
struct ActivateEvent {  // accessibility action: click the widget
  std::uint64_t id;
  friend bool operator==(const ActivateEvent&, const ActivateEvent&) = default;
};
struct FocusEvent {  // accessibility action: focus the widget
  std::uint64_t id;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};
struct WindowFocusEvent {
  bool focused;
  friend bool operator==(const WindowFocusEvent&, const WindowFocusEvent&) = default;
};
// Files from the operating system's file manager: one event per dropped
// file or folder, in the order the system listed them (views take them with
// take_dropped_files).
struct FileDropEvent {
  std::string path;
  friend bool operator==(const FileDropEvent&, const FileDropEvent&) = default;
};
// Files are (or are no longer) being dragged over the window. The context
// keeps the state until the next such event or a drop.
struct FileHoverEvent {
  bool hovering;
  friend bool operator==(const FileHoverEvent&, const FileHoverEvent&) = default;
};

using InputEvent = std::variant<KeyEvent, TextEvent, PointerMoveEvent, PointerGoneEvent, PointerButtonEvent,
                                WheelEvent, CopyEvent, CutEvent, PasteEvent, ActivateEvent, FocusEvent,
                                WindowFocusEvent, FileDropEvent, FileHoverEvent, CompositionEvent>;

// One entry of a frame's ordered event list; views may consume entries.
struct FrameEvent {
  InputEvent event;
  bool consumed = false;
};

// The clipboard action a key press stands for, if any.
enum class ClipboardAction : std::uint8_t { Copy, Cut, Paste };
std::optional<ClipboardAction> clipboard_shortcut(Key key, Modifiers mods);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
using k7_json::sanitize_utf8;

class InputQueue {
 public:
  // Appends an event (texts are made valid UTF-8). Consecutive pointer moves
  // merge. Key events for Key::Count are ignored; a move to a position that
  // is not finite becomes PointerGone; a wheel delta that is not finite is
  // dropped and others are clamped to +-1e7 points (far past any list's end).
  void push(InputEvent event);
  // Removes and returns the prefix for the next frame (rules above). When
  // events remain, `more_waiting()` is true.
  std::vector<InputEvent> take_frame_events();
  bool more_waiting() const { return !queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

 private:
  std::deque<InputEvent> queue_;
};

}  // namespace k7_gui
