/*
 * Turns queued input into one GUI frame by running a layout closure in one or more passes on a
 * private ImGui context. push_input fills the queue; run_frame drains it, feeds it to ImGui and to
 * the frame's event list in the first pass, and runs another pass while the layout asks for a
 * discard. Widgets report responses, focus order and hit rectangles as they are laid out, and the
 * next pass swaps these into the "previous" lists that lookups, Tab and covering tests read.
 * Output gathers in out_, which run_frame resets at its start and moves to the caller at its end.
 */
#include "gui/k7_gui/context.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "gui/k7_gui/shape_capture.hpp"
#include "gui/k7_gui/textures.hpp"
#include "imgui.h"
#include "imgui_internal.h"

namespace k7_gui {

namespace {

constexpr float kMinimalStep = 1e-5f;  // time step of passes after the first

// KeyMap tells ImGui at which KeysDown index to find each of its keys. The indices are our own Key
// values, so they must agree with the index apply_events uses when it writes KeysDown.
void map_keys(ImGuiIO& io) {
  auto k = [](Key key) { return static_cast<int>(key); };
  io.KeyMap[ImGuiKey_Tab] = k(Key::Tab);
  io.KeyMap[ImGuiKey_LeftArrow] = k(Key::Left);
  io.KeyMap[ImGuiKey_RightArrow] = k(Key::Right);
  io.KeyMap[ImGuiKey_UpArrow] = k(Key::Up);
  io.KeyMap[ImGuiKey_DownArrow] = k(Key::Down);
  io.KeyMap[ImGuiKey_PageUp] = k(Key::PageUp);
  io.KeyMap[ImGuiKey_PageDown] = k(Key::PageDown);
  io.KeyMap[ImGuiKey_Home] = k(Key::Home);
  io.KeyMap[ImGuiKey_End] = k(Key::End);
  io.KeyMap[ImGuiKey_Insert] = k(Key::Insert);
  io.KeyMap[ImGuiKey_Delete] = k(Key::Delete);
  io.KeyMap[ImGuiKey_Backspace] = k(Key::Backspace);
  io.KeyMap[ImGuiKey_Space] = k(Key::Space);
  io.KeyMap[ImGuiKey_Enter] = k(Key::Enter);
  io.KeyMap[ImGuiKey_Escape] = k(Key::Escape);
  io.KeyMap[ImGuiKey_KeyPadEnter] = k(Key::KeypadEnter);
  io.KeyMap[ImGuiKey_A] = k(Key::A);
  io.KeyMap[ImGuiKey_C] = k(Key::C);
  io.KeyMap[ImGuiKey_V] = k(Key::V);
  io.KeyMap[ImGuiKey_X] = k(Key::X);
  io.KeyMap[ImGuiKey_Y] = k(Key::Y);
  io.KeyMap[ImGuiKey_Z] = k(Key::Z);
}

const char* get_clipboard_thunk(void* user) {
  auto* self = static_cast<GuiContext*>(user);
  return self->clipboard_read_for_imgui();
}
void set_clipboard_thunk(void* user, const char* text) {
  static_cast<GuiContext*>(user)->copy_text(text ? text : "");
}

// Reduces ImGui's internal window name to readable text. "Main/list_0012ABCD" with a parent
// becomes "list_0012ABCD", then "list" once the underscore and eight digits go; "Tools##2" becomes
// "Tools". The size test keeps at least one character in front of the suffix. A name that starts
// with "##" gives an empty label.
std::string window_label(const ImGuiWindow* w) {
  std::string_view name = w->Name;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos && w->ParentWindow)
    name = name.substr(slash + 1);  // child windows are named "Parent/child_XXXXXXXX"
  if (w->ParentWindow && name.size() > 9 && name[name.size() - 9] == '_') name.remove_suffix(9);
  if (auto hash = name.find("##"); hash != std::string_view::npos) name = name.substr(0, hash);
  return std::string(name);
}

void set_modifiers(ImGuiIO& io, const Modifiers& m) {
  io.KeyCtrl = m.ctrl;
  io.KeyShift = m.shift;
  io.KeyAlt = m.alt;
  io.KeySuper = m.super;
}

// Scrolls the window under the pointer by `delta` points, handing the wheel
// from a child that cannot scroll that way to its parent, as ImGui does.
void scroll_hovered_window(Vec2 delta) {
  // Relies on HoveredWindow, which NewFrame works out, so it must run after NewFrame. Each axis
  // looks for its own target: a child that scrolls only sideways keeps the horizontal part while
  // its parent takes the vertical one. The delta is subtracted, so a positive y moves the view
  // towards the top.
  ImGuiContext& g = *GImGui;
  auto target = [&](bool vertical) -> ImGuiWindow* {
    ImGuiWindow* w = g.HoveredWindow;
    if (!w || w->Collapsed) return nullptr;
    auto cannot = [&](ImGuiWindow* x) {
      const float max = vertical ? x->ScrollMax.y : x->ScrollMax.x;
      return max == 0.0f ||
             ((x->Flags & ImGuiWindowFlags_NoScrollWithMouse) && !(x->Flags & ImGuiWindowFlags_NoMouseInputs));
    };
    while ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ParentWindow && cannot(w)) w = w->ParentWindow;
    // The climb also ends at a window that is no child or has no parent, so the window reached may
    // still refuse the wheel; in that case nothing scrolls.
    if (w->Flags & (ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMouseInputs)) return nullptr;
    return w;
  };
  if (delta.y != 0.0f)
    if (ImGuiWindow* w = target(true)) ImGui::SetScrollY(w, w->Scroll.y - delta.y);
  if (delta.x != 0.0f)
    if (ImGuiWindow* w = target(false)) ImGui::SetScrollX(w, w->Scroll.x - delta.x);
}

// Falls back to 1 for zero, negative, NaN and infinite values, since the result is used as a
// divisor and as a font size factor.
float usable_ppp(float ppp) { return std::isfinite(ppp) && ppp > 0 ? ppp : 1.0f; }

// Escape (no modifiers) closes the topmost open popup, and only it: the
// first such press of the frame is consumed, before any view sees it; a
// second press reaches what lies under the popup.
void close_topmost_popup_on_escape(std::span<FrameEvent> events) {
  ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.Size == 0) return;
  for (FrameEvent& fe : events) {
    const auto* k = std::get_if<KeyEvent>(&fe.event);
    if (fe.consumed || !k || !k->down || k->key != Key::Escape || k->mods != Modifiers{}) continue;
    fe.consumed = true;
    // The level is the number of popups to keep: with three open, passing 2 closes the third and
    // leaves the two under it.
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    return;
  }
}

}  // namespace

// The body reads options_, since the parameter has been moved from. The scheduler must exist
// before the command queue that is built on it. If another ImGui context was current it is made
// current again at the end, so building this one doesn't disturb a caller that is using ImGui.
GuiContext::GuiContext(GuiOptions options)
    : options_(std::move(options)), owner_(std::this_thread::get_id()), shape_capture_(std::make_unique<ShapeCapture>()) {
  viewport_ = options_.viewport;
  repaint_ = std::make_shared<RepaintScheduler>(options_.clock, options_.waker);
  window_commands_ = std::make_shared<WindowCommandQueue>(repaint_);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendPlatformName = "k7_gui";
  // Our renderers (ImGui's OpenGL3 backend on GL 3.3) honour vertex offsets,
  // so a window may hold more than 64K vertices. Say so from the start: a
  // context that draws before (or without) a renderer would otherwise
  // assert on a long text.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  map_keys(io);
  io.ClipboardUserData = this;
  io.GetClipboardTextFn = get_clipboard_thunk;
  io.SetClipboardTextFn = set_clipboard_thunk;
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Called because it builds the atlas, which NewFrame requires; the pixels themselves are not
  // used here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(font_texture_id());
  fonts_ppp_ = usable_ppp(viewport_.pixels_per_point);
  if (previous) ImGui::SetCurrentContext(previous);
}

// Other threads may still hold the shared command queue and scheduler, so both are closed rather
// than just released. The current capture is cleared first if it is ours, because it would
// otherwise point at a destroyed object.
GuiContext::~GuiContext() {
  if (ShapeCapture::current() == shape_capture_.get()) ShapeCapture::set_current(nullptr);
  window_commands_->close();
  repaint_->close();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(imgui_);
  if (previous && previous != imgui_) ImGui::SetCurrentContext(previous);
}

void GuiContext::ensure_main_thread() const {
  assert(std::this_thread::get_id() == owner_ && "k7_gui: GuiContext used off its UI thread");
}

std::expected<std::unique_ptr<SystemClipboard>, std::string> GuiContext::open_system_clipboard() const {
  if (!options_.open_system_clipboard) return std::unexpected(std::string("this window has no system clipboard"));
  return options_.open_system_clipboard();
}

const char* GuiContext::clipboard_read_for_imgui() {
  // ImGui receives a bare pointer, so the text is kept in a member. The pointer stays good until
  // the next clipboard read replaces that string.
  clipboard_read_ = options_.get_clipboard ? options_.get_clipboard() : clipboard_;
  return clipboard_read_.c_str();
}

void GuiContext::push_input(InputEvent event) {
  ensure_main_thread();
  std::optional<ClipboardAction> action;
  // Worked out before the event is moved into the queue. The key event goes in first and the
  // clipboard event follows it, and a paste carries the clipboard's text as it was at the key
  // press, not at the frame that handles it.
  if (auto* k = std::get_if<KeyEvent>(&event); k && k->down) action = clipboard_shortcut(k->key, k->mods);
  queue_.push(std::move(event));
  if (action == ClipboardAction::Copy) queue_.push(CopyEvent{});
  if (action == ClipboardAction::Cut) queue_.push(CutEvent{});
  if (action == ClipboardAction::Paste)
    queue_.push(PasteEvent{options_.get_clipboard ? options_.get_clipboard() : clipboard_});
  repaint_->request_now("input");
}

void GuiContext::set_font_rebuild(FontRebuild rebuild) {
  ensure_main_thread();
  font_rebuild_ = std::move(rebuild);
  fonts_ppp_ = usable_ppp(viewport_.pixels_per_point);
}

void GuiContext::imgui_fonts_rebuilt() {
  fonts_ppp_ = usable_ppp(viewport_.pixels_per_point);
  ++fonts_generation_;
}

// With ImGui's context current, before NewFrame.
void GuiContext::rebuild_fonts_if_needed() {
  const float ppp = usable_ppp(viewport_.pixels_per_point);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // The new density is recorded even if the hook left the atlas unbuilt, so a failing hook is not
  // called again in every frame; it gets another try when the density changes again.
  if (font_rebuild_ && ppp != fonts_ppp_) {
    font_rebuild_(*this);
    ImGui::SetCurrentContext(imgui_);  // the hook may have switched contexts
    imgui_fonts_rebuilt();
  }
  // NewFrame asserts on an unbuilt atlas: a failed rebuild falls back to
  // ImGui's default font.
  if (!atlas->IsBuilt()) {
    // The glyphs are rasterised at pixel size and scaled back to points: at 2 pixels per point the
    // font is built at 26 pixels and drawn at a scale of 0.5, so it still measures 13 points.
    atlas->Clear();
    ImFontConfig config;
    config.SizePixels = 13.0f * ppp;
    atlas->AddFontDefault(&config);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    atlas->SetTexID(font_texture_id());
    ImGui::GetIO().FontGlobalScale = 1.0f / ppp;
    imgui_fonts_rebuilt();
  }
}

void GuiContext::set_pass_limit(int limit) { pass_limit_ = std::clamp(limit, 1, 16); }

void GuiContext::request_discard(std::string_view reason) {
  // Records only the first reason of each pass, as run_frame clears discard_ when a pass starts.
  // The reason is kept even on the last allowed pass, where the request has no effect.
  if (!discard_) out_.discard_reasons.emplace_back(reason);
  discard_ = true;
}

// With a limit of 4, passes 1 to 3 can be discarded and pass 4 is rendered whatever the layout
// asks. This is what ends the loop in run_frame; a limit of 1 turns discarding off.
bool GuiContext::will_discard() const { return discard_ && pass_ < pass_limit_; }

std::span<FrameEvent> GuiContext::events() { return events_; }

std::optional<Response> GuiContext::current_response(Id id) const {
  // Searches from the back so that the latest report of an id in this pass wins.
  for (auto it = cur_responses_.rbegin(); it != cur_responses_.rend(); ++it)
    if (it->id == id) return *it;
  return std::nullopt;
}

std::optional<Response> GuiContext::previous_response(Id id) const {
  // Builds the index on the first lookup, so a pass without lookups pays nothing. run_frame clears
  // prev_indexed_ whenever it swaps the lists, which keeps the index from outliving the responses
  // it points into.
  if (!prev_indexed_) {
    prev_index_.clear();
    for (std::size_t i = 0; i < prev_responses_.size(); ++i)
      prev_index_.put(prev_responses_[i].id, static_cast<std::uint32_t>(i));
    prev_indexed_ = true;
  }
  if (const std::uint32_t* i = prev_index_.find(id)) return prev_responses_[*i];
  return std::nullopt;
}

void GuiContext::copy_text(std::string text) {
  // The clipboard is written at once, so a later read in the same frame already gets the new text.
  // The text is needed three times and is therefore moved only in the last use.
  if (options_.set_clipboard) options_.set_clipboard(text);
  else clipboard_ = text;
  out_.commands.push_back({PlatformCommand::Kind::CopyText, text});
  out_.copied_text = std::move(text);
}

bool GuiContext::copied_this_frame(std::string_view text) const {
  for (const PlatformCommand& c : out_.commands)
    if (c.kind == PlatformCommand::Kind::CopyText && c.text == text) return true;
  return false;
}

void GuiContext::remove_copies(std::string_view text) {
  std::erase_if(out_.commands,
                [&](const PlatformCommand& c) { return c.kind == PlatformCommand::Kind::CopyText && c.text == text; });
  // Finds the last copy that is left: after copies of "a" and then "b", removing "b" makes
  // copied_text "a" again, and removing both leaves it empty.
  out_.copied_text.reset();
  for (const PlatformCommand& c : out_.commands)
    if (c.kind == PlatformCommand::Kind::CopyText) out_.copied_text = c.text;
}

void GuiContext::push_frame_event(InputEvent event) {
  if (pass_ != 1) return;
  if (auto* t = std::get_if<TextEvent>(&event)) t->text = sanitize_utf8(t->text);
  if (auto* p = std::get_if<PasteEvent>(&event)) p->text = sanitize_utf8(p->text);
  if (auto* c = std::get_if<CompositionEvent>(&event)) c->text = sanitize_utf8(c->text);
  events_.push_back({std::move(event), false});
}

void GuiContext::open_url(std::string url) {
  out_.commands.push_back({PlatformCommand::Kind::OpenUrl, std::move(url)});
}

std::vector<std::string> GuiContext::take_open_urls() {
  std::vector<std::string> urls;
  std::erase_if(out_.commands, [&](PlatformCommand& c) {
    if (c.kind != PlatformCommand::Kind::OpenUrl) return false;
    urls.push_back(std::move(c.text));
    return true;
  });
  return urls;
}

// run_frame replaces out_ when it starts, so a request made between frames would be lost there. It
// waits in its own list, which the next frame takes over as the beginning of its requests.
void GuiContext::request_window(WindowRequest request) {
  (in_frame_ ? out_.window_requests : requests_before_frame_).push_back(request);
}

void GuiContext::request_screenshot(ScreenshotCallback done) {
  if (done) out_.screenshots.push_back(std::move(done));
}

std::optional<Vec2> GuiContext::pointer() const {
  const ImVec2 p = ImGui::GetIO().MousePos;
  // A PointerGoneEvent stores -FLT_MAX as the position, ImGui's mark for having no mouse; this
  // test turns it into an empty result.
  if (!ImGui::IsMousePosValid(&p)) return std::nullopt;
  return Vec2{p.x, p.y};
}

std::optional<Rect> GuiContext::current_clip() const {
  // The Read variant doesn't mark the window as written to. GetCurrentWindow would, and could make
  // ImGui's implicit fallback window appear just because someone asked for its clip.
  const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  if (!w) return std::nullopt;
  return Rect{w->ClipRect.Min.x, w->ClipRect.Min.y, w->ClipRect.Max.x, w->ClipRect.Max.y};
}

void GuiContext::add_painted_text(PaintedText text) {
  if (nodes_on_) texts_.push_back(std::move(text));
}

float GuiContext::animate_bool(Id id, bool target, float duration) {
  AnimatedBool* state = memory_.get_ptr<AnimatedBool>(id);
  // Starting at the target means a widget doesn't animate when it first appears; only a later
  // change of target sets it moving.
  if (!state) {
    memory_.put(id, AnimatedBool{target ? 1.0f : 0.0f, target});
    return target ? 1.0f : 0.0f;
  }
  // Later passes step by zero, so a frame with several passes moves the animation once and not
  // once per pass.
  const float dt = pass_ <= 1 ? dt_ : 0.0f;
  if (step_animated_bool(*state, target, duration, dt)) repaint_->request_now("animation");
  return state->value;
}

void GuiContext::drop_if_pass_discarded(Id id) {
  if (std::find(pass_scoped_.begin(), pass_scoped_.end(), id) == pass_scoped_.end()) pass_scoped_.push_back(id);
}

// Runs in the first pass before NewFrame, in event order, since later events depend on the
// modifiers earlier ones set. Each event goes to events_ for the views and, where ImGui has a use
// for it, into its IO state. Activation, focus and wheel events are only collected here and acted
// on later in the frame.
void GuiContext::apply_events(const std::vector<InputEvent>& events) {
  ImGuiIO& io = ImGui::GetIO();
  // Still holds the value from the previous frame. While an ImGui text field is active, Space and
  // Enter belong to it and must not also activate the focused widget.
  const bool text_field_active = io.WantTextInput;
  for (const InputEvent& e : events) {
    events_.push_back({e, false});
    if (auto* k = std::get_if<KeyEvent>(&e)) {
      set_modifiers(io, k->mods);
      // Tab moves our focus in submission order; ImGui never sees it.
      if (k->key == Key::Tab) {
        // Holds a direction, not a count: if one frame brings several Tab presses, the last one
        // decides and the focus moves a single step.
        if (k->down && !k->mods.ctrl && !k->mods.alt) tab_dir_ = k->mods.shift ? -1 : 1;
        continue;
      }
      if (k->down && !text_field_active &&
          (k->key == Key::Space || k->key == Key::Enter || k->key == Key::KeypadEnter) && !k->mods.ctrl &&
          !k->mods.alt && !k->mods.super)
        key_activate_ = true;
      io.KeysDown[static_cast<int>(k->key)] = k->down;
    } else if (auto* t = std::get_if<TextEvent>(&e)) {
      io.AddInputCharactersUTF8(t->text.c_str());
    } else if (auto* m = std::get_if<PointerMoveEvent>(&e)) {
      io.MousePos = ImVec2(m->x, m->y);
    } else if (std::holds_alternative<PointerGoneEvent>(e)) {
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    } else if (auto* b = std::get_if<PointerButtonEvent>(&e)) {
      if (b->mods) set_modifiers(io, *b->mods);
      io.MouseDown[static_cast<int>(b->button)] = b->down;
      if (b->down) focus_visible_ = false;
    } else if (auto* w = std::get_if<WheelEvent>(&e)) {
      // Points, applied after NewFrame to the hovered scroll area (ImGui's
      // own wheel would scroll by steps of five lines).
      if (w->mods) set_modifiers(io, *w->mods);
      // Ctrl with the wheel is a zoom gesture: views that zoom read it from
      // the frame's events; it scrolls nothing.
      if (!io.KeyCtrl) {
        wheel_.x += w->dx;
        wheel_.y += w->dy;
      }
    } else if (auto* p = std::get_if<PasteEvent>(&e)) {
      // Keeps the in-memory clipboard in step with the pasted text, so that an ImGui field which
      // reads the clipboard for the same shortcut gets the same text.
      if (!options_.get_clipboard) clipboard_ = p->text;
    } else if (auto* a = std::get_if<ActivateEvent>(&e)) {
      activate_.push_back(Id{a->id});
    } else if (auto* f = std::get_if<FocusEvent>(&e)) {
      focus_actions_.push_back(Id{f->id});
    } else if (auto* wf = std::get_if<WindowFocusEvent>(&e)) {
      viewport_.focused = wf->focused;
      io.AddFocusEvent(wf->focused);
    } else if (auto* h = std::get_if<FileHoverEvent>(&e)) {
      files_hovering_ = h->hovering;
    } else if (std::holds_alternative<FileDropEvent>(e)) {
      files_hovering_ = false;
    }
  }
}

FrameOutput GuiContext::run_frame(const std::function<void(GuiContext&)>& layout) {
  ensure_main_thread();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();

  now_ = options_.clock();
  // ImGui asserts that the time step is positive, so two frames at the same clock reading still
  // advance by 0.0001 s. The first frame has no predecessor and assumes 1/60 s. A NaN passes
  // through std::max and is caught by the next line.
  dt_ = last_frame_ < 0 ? 1.0f / 60.0f : std::max(static_cast<float>(now_ - last_frame_), 1e-4f);
  if (!std::isfinite(dt_)) dt_ = 1.0f / 60.0f;
  last_frame_ = now_;
  out_ = FrameOutput{};
  out_.window_requests = std::move(requests_before_frame_);
  // A moved-from vector has an unspecified content, so it is emptied explicitly before it collects
  // the next requests.
  requests_before_frame_.clear();
  in_frame_ = true;
  repaint_->begin_frame(now_);
  out_.causes = repaint_->frame_causes();
  // Taken once per frame, so a switch made during the layout cannot leave a node list that covers
  // only part of the frame.
  nodes_on_ = nodes_wanted_;
  shape_journal_.begin_frame();
  // The capture of another context's frame (one run inside this one's
  // caller) comes back when this frame ends.
  struct CaptureRestore {
    ShapeCapture* previous = ShapeCapture::current();
    ~CaptureRestore() { ShapeCapture::set_current(previous); }
  } capture_restore;
  // Commands other threads queued since the last frame come first.
  for (WindowCommand& c : window_commands_->take()) {
    if (c.kind == WindowCommand::Kind::Raise) out_.window_requests.push_back(WindowRequest::Raise);
    else copy_text(std::move(c.text));
  }

  std::vector<InputEvent> input = queue_.take_frame_events();
  out_.input_events = input.size();
  out_.input_waiting = queue_.more_waiting();
  // The queue may hand over only part of its events. Without this request the rest would wait
  // until something else woke the loop.
  if (out_.input_waiting) repaint_->request_now("input waiting");
  events_.clear();

  // A size that is negative, NaN or infinite counts as 0 (ImGui asserts on it).
  auto dim = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
  const Vec2 size{dim(viewport_.size.x), dim(viewport_.size.y)};
  io.DisplaySize = ImVec2(size.x, size.y);
  const float ppp = viewport_.pixels_per_point > 0 ? viewport_.pixels_per_point : 1.0f;
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  rebuild_fonts_if_needed();

  const Id focus_at_start = focus_;
  for (int pass = 1;; ++pass) {
    pass_ = pass;
    ++pass_serial_;
    // Relaxed order is enough for a counter that is only compared; it doesn't make any other data
    // of the pass visible to the reading thread.
    shared_pass_serial_->store(pass_serial_, std::memory_order_relaxed);
    discard_ = false;
    if (pass > 1) {
      for (Id id : pass_scoped_) memory_.remove(id);
      // Typed text and pastes that no editor took in the discarded pass
      // (its focused editor was not drawn, or drawn clipped away, before the
      // sizes settled) go to the next pass; nothing else is seen twice.
      std::erase_if(events_, [](const FrameEvent& fe) {
        return fe.consumed ||
               !(std::holds_alternative<TextEvent>(fe.event) || std::holds_alternative<PasteEvent>(fe.event));
      });
    }
    pass_scoped_.clear();
    out_.cursor = CursorShape::Default;
    // Swap, then clear: the storage is reused frame after frame.
    prev_responses_.swap(cur_responses_);
    cur_responses_.clear();
    prev_indexed_ = false;
    // The swap is made per pass, so in the second pass the "previous" order and hits are those of
    // the discarded first one. The Tab move below runs in pass 1 only and so sees the order of the
    // last frame's rendered pass.
    focus_order_prev_.swap(focus_order_cur_);
    focus_order_cur_.clear();
    hits_prev_.swap(hits_cur_);
    hits_cur_.clear();
    nodes_.clear();
    node_index_.clear();
    texts_.clear();
    if (shape_journal_.recording()) shape_capture_->begin_pass(shape_journal_);
    else ShapeCapture::set_current(nullptr);
    if (nodes_on_) {
      AccessNode root;
      root.id = root_id();
      root.role = Role::Window;
      root.label = options_.root_label;
      root.rect = {0, 0, size.x, size.y};
      root.clip = root.rect;
      add_node(std::move(root));
    }

    if (pass == 1) {
      io.DeltaTime = dt_;
      apply_events(input);
      // Focus moves decided before the layout, against the last rendered order.
      for (Id id : focus_actions_) {
        focus_ = id;
        focus_visible_ = true;
      }
      focus_actions_.clear();
      focus_before_tab_ = focus_;
      if (tab_dir_ != 0 && !focus_order_prev_.empty()) {
        const auto& order = focus_order_prev_;
        auto it = std::find(order.begin(), order.end(), focus_);
        const auto n = static_cast<std::ptrdiff_t>(order.size());
        // Adding n before the remainder keeps the index from going negative: with three widgets
        // and the focus on the first, Shift+Tab gives (0 - 1 + 3) % 3 = 2, the last one. If the
        // focused id is not in the order, Tab starts at the first widget and Shift+Tab at the
        // last.
        std::ptrdiff_t i = it == order.end() ? (tab_dir_ > 0 ? 0 : n - 1) : ((it - order.begin()) + tab_dir_ + n) % n;
        focus_ = order[static_cast<std::size_t>(i)];
        focus_visible_ = true;
      }
      tab_dir_ = 0;
    } else {
      // ImGui needs a step above zero, yet its timers should hardly move in a repeated pass.
      // Activations are dropped so that a click already reported in pass 1 is not reported again.
      io.DeltaTime = kMinimalStep;
      activate_.clear();
      key_activate_ = false;
    }
    // Compared with the focus at the start of the frame, so a widget that gained it in a discarded
    // pass is still told so in the pass that gets rendered.
    focus_gained_ = focus_ != focus_at_start ? focus_ : Id{};

    // Needs the hit lists already swapped and the pointer already updated by apply_events, and
    // must come before the layout, whose widgets ask covered_by_later.
    compute_top_under_pointer(io.MousePos.x, io.MousePos.y);
    ImGui::NewFrame();
    if (pass == 1) close_topmost_popup_on_escape(events_);
    if (pass == 1 && (wheel_.x != 0.0f || wheel_.y != 0.0f)) scroll_hovered_window(wheel_);
    wheel_ = {};
    layout(*this);
    if (will_discard()) {
      ImGui::EndFrame();
      continue;
    }
    ImGui::Render();
    break;
  }
  // Requests that no widget claimed end with this frame; kept, they could click a widget that
  // appears much later.
  activate_.clear();
  key_activate_ = false;
  out_.passes = pass_;
  out_.draw_data = ImGui::GetDrawData();
  out_.focused = focus_;

  // Settle frames after input, and ImGui's own timers.
  ImGuiContext& g = *imgui_;
  const bool state_moved = g.HoveredId != last_hovered_ || g.ActiveId != last_active_;
  last_hovered_ = g.HoveredId;
  last_active_ = g.ActiveId;
  // Input grants up to three follow-up frames, because hover and active state can lag behind it.
  // The input frame takes the count from 3 to 2 and asks for another frame; each further frame is
  // asked for only while that state still moves, and a still frame sets the count to 0 so the loop
  // can sleep.
  if (!input.empty()) settle_left_ = 3;
  if (settle_left_ > 0 && (!input.empty() || state_moved)) {
    --settle_left_;
    repaint_->request_now("settle after input");
  } else if (!state_moved) {
    settle_left_ = 0;
  }
  bool key_held = false;
  // ImGui produces key repeats as time passes in its frames, so a held key needs frames even when
  // no new event arrives. Tab never counts here, as it isn't written to KeysDown.
  for (int k = 0; k < static_cast<int>(Key::Count); ++k) key_held = key_held || io.KeysDown[k];
  if (key_held) repaint_->request_after(io.KeyRepeatRate, "key repeat");
  if (io.WantTextInput && io.ConfigInputTextCursorBlink) repaint_->request_after(0.4, "text cursor blink");
  repaint_->end_frame();

  if (nodes_on_) {
    finish_nodes();
    out_.texts = std::move(texts_);
    texts_.clear();
  }
  if (previous && previous != imgui_) ImGui::SetCurrentContext(previous);
  in_frame_ = false;
  // out_ is a member, so without the move the whole output would be copied.
  return std::move(out_);
}

// Combines what ImGui found for an item with our own focus and activation. A disabled widget gets
// a response with its id and rectangle but no interaction, and it stays out of the focus order, so
// Tab skips it. Only widgets that sense clicks can take the focus.
Response GuiContext::interact(Id id, Rect rect, Sense sense, bool enabled, bool item_clicked, bool item_hovered,
                              bool item_held, bool item_double, bool item_triple) {
  Response r;
  r.id = id;
  r.rect = rect;
  r.enabled = enabled;
  if (enabled) {
    r.hovered = item_hovered;
    r.pressed = item_held;
    r.clicked = item_clicked;
    r.double_clicked = item_double;
    r.triple_clicked = item_triple;
    if (sense == Sense::Click) {
      focus_order_cur_.push_back(id);
      if (pass_ == 1) {
        if (auto it = std::find(activate_.begin(), activate_.end(), id); it != activate_.end()) {
          // Removed once used, so a request gives a single click even if the same id is reported
          // twice in the pass.
          activate_.erase(it);
          r.clicked = true;
        }
        if (key_activate_ && focus_ == id) {
          key_activate_ = false;
          r.clicked = true;
        }
        // Focus moves on the press, not on the completed click. Widgets laid out earlier in this
        // pass have already reported their focus and see the change in the next pass.
        if (item_hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && focus_ != id) {
          focus_ = id;
          focus_gained_ = id;
        }
      }
      r.has_focus = focus_ == id;
      r.gained_focus = r.has_focus && focus_gained_ == id;
    }
  }
  record_response(r);
  return r;
}

void GuiContext::record_response(const Response& r) { cur_responses_.push_back(r); }

void GuiContext::note_hit_rect(Id id, std::uint32_t window, Rect rect) { hits_cur_.push_back({id, window, rect}); }

// Later entries overwrite earlier ones, so each window ends up with the last submitted widget
// under the pointer. Its index is stored too, for covered_by_later to search what came before it.
void GuiContext::compute_top_under_pointer(float x, float y) {
  top_under_pointer_.clear();
  for (std::size_t i = 0; i < hits_prev_.size(); ++i) {
    const Hit& h = hits_prev_[i];
    if (h.rect.contains({x, y})) top_under_pointer_[h.window] = {h.id, i};
  }
}

bool GuiContext::covered_by_later(Id id, std::uint32_t window, Rect rect, Vec2 pointer) const {
  if (!rect.contains(pointer)) return false;
  auto top = top_under_pointer_.find(window);
  if (top == top_under_pointer_.end() || top->second.first == id) return false;
  // Covered only when this widget came before the top one last pass.
  for (std::size_t i = 0; i < top->second.second; ++i)
    if (hits_prev_[i].id == id) return true;
  return false;
}

Id GuiContext::root_id() { return Id::from("k7-root"); }

// Adds the window's node on first use in a pass and returns the known id afterwards. The recursion
// climbs to the top-level window, so missing ancestors are added before the child and every window
// node has its parent in the list.
Id GuiContext::window_node(ImGuiWindow* w) {
  const Id id = Id::of_imgui(w->ID);
  if (node_index_.contains(id)) return id;
  AccessNode n;
  n.id = id;
  n.parent = w->ParentWindow ? window_node(w->ParentWindow) : root_id();
  n.role = Role::Window;
  n.label = window_label(w);
  n.rect = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  // A window lies in its parent's clip (a child scrolled out of its list),
  // a top-level one in the viewport.
  if (w->ParentWindow) {
    const ImRect& c = w->ParentWindow->ClipRect;
    n.clip = Rect{c.Min.x, c.Min.y, c.Max.x, c.Max.y};
  } else {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    n.clip = Rect{0, 0, size.x, size.y};
  }
  add_node(std::move(n));
  return id;
}

Id GuiContext::window_node_for_current_window() {
  ImGuiWindow* w = ImGui::GetCurrentWindowRead();
  return w ? window_node(w) : root_id();
}

void GuiContext::add_node(AccessNode node) {
  if (auto it = node_index_.find(node.id); it != node_index_.end()) {
    // Replacing in place keeps the position of the first report, so a repeated report updates the
    // content without changing the order among siblings.
    nodes_[it->second] = std::move(node);
    return;
  }
  node_index_[node.id] = nodes_.size();
  nodes_.push_back(std::move(node));
}

void GuiContext::finish_nodes() {
  // Pre-order from the root; children in the order they reported. A node
  // whose parent never reported hangs under the root.
  std::unordered_map<Id, std::vector<std::size_t>, IdHash> children;
  const Id root = root_id();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // The root's own parent isn't in the index, so the fallback below would make it a child of
    // itself and the walk would never end.
    if (nodes_[i].id == root) continue;
    Id parent = node_index_.contains(nodes_[i].parent) ? nodes_[i].parent : root;
    nodes_[i].parent = parent;
    children[parent].push_back(i);
  }
  std::vector<AccessNode> out;
  out.reserve(nodes_.size());
  std::vector<std::size_t> stack;
  if (auto it = node_index_.find(root); it != node_index_.end()) stack.push_back(it->second);
  while (!stack.empty()) {
    std::size_t i = stack.back();
    stack.pop_back();
    out.push_back(nodes_[i]);
    if (auto it = children.find(nodes_[i].id); it != children.end())
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back(*c);
  }
  out_.nodes = std::move(out);
}

}  // namespace k7_gui
