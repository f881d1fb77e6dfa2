/*
 * Turns names, characters and key chords into Keys and clipboard actions, and keeps the queue
 * between event sources and frames. push() repairs or rejects an event before it is stored, so
 * take_frame_events() can use key numbers as bit indexes without checking them.
 * take_frame_events() then moves events out from the front until one would clash with what this
 * batch already holds, tracked in a few local flags that start afresh on each call. The key
 * lookups rely on runs of consecutive Key values, so the enum's order is part of their logic.
 */
#include "gui/k7_gui/input.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "client/k7_json/json.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_gui {

namespace {
constexpr float kMaxWheelPoints = 1e7f;
// Same order as Key::Exclaim to Key::Tilde, because punctuation_key() adds the index found here to
// Key::Exclaim. ',' is at index 11 and gives Key::Comma; moving a character or an enum entry alone
// would shift the results.
constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
}  // namespace

std::optional<Key> punctuation_key(char c) {
  const std::size_t i = kPunctuation.find(c);
  if (c == '\0' || i == std::string_view::npos) return std::nullopt;
  return static_cast<Key>(static_cast<int>(Key::Exclaim) + static_cast<int>(i));
}

std::optional<Key> key_from_name(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Num0) + (c - '0'));
    return punctuation_key(c);
  }
  // A lone "F" was taken as a letter above. "F12" gives n = 1, then 1 * 10 + 2 = 12; "F0" and
  // "F05" fail the first-digit test, match nothing in the table and give none.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = name[1] - '0';
    if (name.size() == 3) {
      if (name[2] < '0' || name[2] > '9') return std::nullopt;
      n = n * 10 + (name[2] - '0');
    }
    if (n >= 1 && n <= 12) return static_cast<Key>(static_cast<int>(Key::F1) + n - 1);
    if (n >= 13 && n <= 35) return Key::Count;
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, Key> kNamed[] = {
      {"Enter", Key::Enter},         {"Escape", Key::Escape},       {"Tab", Key::Tab},
      {"Backspace", Key::Backspace}, {"Delete", Key::Delete},       {"Insert", Key::Insert},
      {"Space", Key::Space},         {"Home", Key::Home},           {"End", Key::End},
      {"PageUp", Key::PageUp},       {"PageDown", Key::PageDown},   {"ArrowUp", Key::Up},
      {"ArrowDown", Key::Down},      {"ArrowLeft", Key::Left},      {"ArrowRight", Key::Right}};
  for (const auto& [n, k] : kNamed)
    if (n == name) return k;
  return std::nullopt;
}

std::optional<ClipboardAction> clipboard_shortcut(Key key, Modifiers m) {
  // Modifiers must match exactly: Ctrl+Shift+C is no copy and stays a plain key.
  const bool only_ctrl = m.ctrl && !m.shift && !m.alt && !m.super;
  const bool only_shift = m.shift && !m.ctrl && !m.alt && !m.super;
  if (only_ctrl && key == Key::C) return ClipboardAction::Copy;
  if (only_ctrl && key == Key::X) return ClipboardAction::Cut;
  if (only_ctrl && key == Key::V) return ClipboardAction::Paste;
  if (only_ctrl && key == Key::Insert) return ClipboardAction::Copy;
  if (only_shift && key == Key::Delete) return ClipboardAction::Cut;
  if (only_shift && key == Key::Insert) return ClipboardAction::Paste;
  return std::nullopt;
}

void InputQueue::push(InputEvent event) {
  // Also keeps the key number inside the bitset of take_frame_events().
  if (auto* k = std::get_if<KeyEvent>(&event); k && k->key >= Key::Count) return;
  if (auto* t = std::get_if<TextEvent>(&event)) {
    if (!k7_json::is_valid_utf8(t->text)) t->text = sanitize_utf8(t->text);
    if (t->text.empty()) return;
  }
  // A drop without a path names nothing to attach.
  if (auto* d = std::get_if<FileDropEvent>(&event); d && d->path.empty()) return;
  // An empty composition is kept, unlike empty text, since it ends the one in progress.
  if (auto* c = std::get_if<CompositionEvent>(&event); c && !k7_json::is_valid_utf8(c->text))
    c->text = sanitize_utf8(c->text);
  if (auto* p = std::get_if<PasteEvent>(&event); p && !k7_json::is_valid_utf8(p->text))
    p->text = sanitize_utf8(p->text);
  // Positions and steps that are not finite numbers: the pointer is gone,
  // the wheel did nothing (ImGui's state must stay finite).
  if (auto* m = std::get_if<PointerMoveEvent>(&event); m && !(std::isfinite(m->x) && std::isfinite(m->y)))
    event = PointerGoneEvent{};
  if (auto* w = std::get_if<WheelEvent>(&event)) {
    if (!std::isfinite(w->dx) || !std::isfinite(w->dy)) return;
    w->dx = std::clamp(w->dx, -kMaxWheelPoints, kMaxWheelPoints);
    w->dy = std::clamp(w->dy, -kMaxWheelPoints, kMaxWheelPoints);
  }
  // Only neighbours merge: in move, press, move the last move stays apart, so the press still
  // happens at the first position.
  if (std::holds_alternative<PointerMoveEvent>(event) && !queue_.empty() &&
      std::holds_alternative<PointerMoveEvent>(queue_.back())) {
    queue_.back() = event;
    return;
  }
  queue_.push_back(std::move(event));
}

std::vector<InputEvent> InputQueue::take_frame_events() {
  std::vector<InputEvent> out;
  std::bitset<static_cast<std::size_t>(Key::Count)> keys;
  std::bitset<3> buttons;
  bool button_changed = false, wheel = false;
  while (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    if (auto* k = std::get_if<KeyEvent>(&e)) {
      auto i = static_cast<std::size_t>(k->key);
      // For press A, text "a", release A, the batch ends before the release; text sets no flag and
      // passes.
      if (keys[i]) break;
      keys[i] = true;
    } else if (auto* b = std::get_if<PointerButtonEvent>(&e)) {
      auto i = static_cast<std::size_t>(b->button);
      if (i >= buttons.size() || buttons[i] || wheel) break;
      buttons[i] = true;
      button_changed = true;
    } else if (std::holds_alternative<PointerMoveEvent>(e) || std::holds_alternative<PointerGoneEvent>(e)) {
      if (button_changed) break;
    } else if (std::holds_alternative<WheelEvent>(e)) {
      if (button_changed) break;
      wheel = true;
    }
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return out;
}

}  // namespace k7_gui
