/*
 * Runs one SDL window with an OpenGL context around a GuiContext. open() builds the parts in order
 * of dependence; step() then waits for an event or a repaint deadline, pumps SDL events into the
 * context, and draws a frame if one is due. draw() runs logic and layout, renders, answers
 * screenshots, carries out window requests and presents. The GL context is current only inside
 * open(), draw() and the destructor, so GL work elsewhere has to make it current first.
 */
#include "gui/k7_gui/window.hpp"

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <deque>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "gui/k7_gui/partial_present.hpp"
#include "imgui.h"

namespace k7_gui {

namespace {

std::string g_adapter;  // "Gl " + GL_RENDERER of the last window opened

// CPU time the calling thread has used, in seconds.
double thread_cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The context's clock and the wait_timeout() calls both use this function, so deadlines and the
// current time are on one scale.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Modifiers mods_from_sdl(Uint16 m) {
  return {(m & KMOD_CTRL) != 0, (m & KMOD_SHIFT) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

// One fence after each swap; a fence found signalled is one finished
// submission. The GL context must be current on every call.
class GlFences final : public GpuSubmissions {
 public:
  ~GlFences() override {
    for (GLsync f : pending_) glDeleteSync(f);
  }
  // Called after a frame has been presented. When the list is full the oldest fence is deleted,
  // and take_completed() never counts that submission.
  void fence() {
    // A GPU that never finishes must not grow the list without end.
    if (pending_.size() >= kMaxPending) {
      glDeleteSync(pending_.front());
      pending_.pop_front();
    }
    if (GLsync f = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) pending_.push_back(f);
  }
  // Polls with a zero timeout, so it does not block. Fences signal in the order they were issued,
  // so the first one still pending ends the search.
  std::uint64_t take_completed() override {
    std::uint64_t n = 0;
    while (!pending_.empty()) {
      const GLenum r = glClientWaitSync(pending_.front(), 0, 0);
      if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) break;
      glDeleteSync(pending_.front());
      pending_.pop_front();
      ++n;
    }
    return n;
  }
  // The fence stays in the list for take_completed() to count. The flush bit matters: a fence
  // still sitting in an unsent command queue could not signal during the wait.
  void wait_oldest(double seconds) override {
    if (pending_.empty()) return;
    (void)glClientWaitSync(pending_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, static_cast<GLuint64>(seconds * 1e9));
  }

 private:
  static constexpr std::size_t kMaxPending = 4096;
  std::deque<GLsync> pending_;
};

}  // namespace

// The three ranges need the Key values A to Z, Num0 to Num9 and F1 to F12 to be consecutive:
// SDLK_c is 2 past SDLK_a, so it gives Key::A + 2. Space and Delete (0x7f) lie just outside the
// punctuation range and are found in the switch, as is a printable character that
// punctuation_key() does not know. Keys without a match give nullopt.
std::optional<Key> key_from_sdl(std::int32_t k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
  // Printable keys carry their character as their keycode.
  if (k > ' ' && k < 0x7f)
    if (auto p = punctuation_key(static_cast<char>(k))) return p;
  switch (k) {
    case SDLK_TAB: return Key::Tab;
    case SDLK_LEFT: return Key::Left;
    case SDLK_RIGHT: return Key::Right;
    case SDLK_UP: return Key::Up;
    case SDLK_DOWN: return Key::Down;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_SPACE: return Key::Space;
    case SDLK_RETURN: return Key::Enter;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_KP_ENTER: return Key::KeypadEnter;
    default: return std::nullopt;
  }
}

// SDL reads these attributes when it creates the window and the context, so they must be set
// before both. A 3.3 core context includes the sync objects that GlFences uses, and the double
// buffer gives draw() a back buffer to read from.
void request_window_gl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Each resource is stored in the shell as soon as it exists. An early error return therefore
// destroys the shell, and its destructor undoes just the steps that were reached.
std::expected<std::unique_ptr<WindowShell>, std::string> WindowShell::open(WindowOptions options) {
  std::unique_ptr<WindowShell> shell(new WindowShell());
  shell->options_ = options;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(fmt::format("SDL_Init failed: {}", SDL_GetError()));
  shell->sdl_started_ = true;
  shell->wake_event_ = SDL_RegisterEvents(1);
  request_window_gl_attributes();
  const int x = options.position ? static_cast<int>(options.position->x) : SDL_WINDOWPOS_CENTERED;
  const int y = options.position ? static_cast<int>(options.position->y) : SDL_WINDOWPOS_CENTERED;
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), x, y, static_cast<int>(options.size.x),
                                        static_cast<int>(options.size.y),
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return std::unexpected(fmt::format("SDL_CreateWindow failed: {}", SDL_GetError()));
  shell->window_ = window;
  SDL_SetWindowMinimumSize(window, static_cast<int>(options.min_size.x), static_cast<int>(options.min_size.y));
  if (options.icon && options.icon->width > 0 && options.icon->height > 0) {
    // The surface borrows the icon's pixels, with rows of width * 4 bytes (128 for a width of 32).
    // Freeing the surface leaves the icon's own buffer alone.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(options.icon->rgba.data(), options.icon->width,
                                                        options.icon->height, 32, options.icon->width * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (s) {
      SDL_SetWindowIcon(window, s);
      SDL_FreeSurface(s);
    }
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) return std::unexpected(fmt::format("SDL_GL_CreateContext (OpenGL 3.3 core) failed: {}", SDL_GetError()));
  shell->gl_ = gl;
  // The renderer name and the swap interval below belong to the current context, so this must come
  // before them.
  SDL_GL_MakeCurrent(window, gl);
  if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) g_adapter = std::string("Gl ") + name;
  // -1 asks for adaptive vertical sync, which some drivers refuse: plain
  // vertical sync then.
  if (SDL_GL_SetSwapInterval(options.swap_interval) != 0 && options.swap_interval == -1) SDL_GL_SetSwapInterval(1);

  GuiOptions g;
  g.clock = steady_seconds;
  // The waker captures the event type by value and not the shell. The pushed event ends the wait
  // in step(); pump_events() itself ignores it.
  g.waker = [type = shell->wake_event_] {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  };
  g.root_label = options.title;
  g.get_clipboard = [] {
    std::string out;
    // SDL hands over an allocated string, which must go back through SDL_free once it has been
    // copied into out.
    if (char* t = SDL_GetClipboardText()) {
      out = t;
      SDL_free(t);
    }
    return out;
  };
  g.set_clipboard = [](std::string_view t) { SDL_SetClipboardText(std::string(t).c_str()); };
  g.open_system_clipboard = [] { return open_x11_clipboard(); };
  g.viewport.size = options.size;
  if (!g_adapter.empty()) g.viewport.adapter = g_adapter;
  g.viewport.appearance = options.appearance.value_or(Appearance::NoPreference);
  // update_viewport() writes into the context's viewport and the renderer is created from the
  // context, so it has to exist before both.
  shell->ctx_ = std::make_unique<GuiContext>(std::move(g));
  shell->update_viewport();
  auto renderer = GlRenderer::create(*shell->ctx_);
  if (!renderer) return std::unexpected(renderer.error());
  shell->renderer_ = std::move(*renderer);
  shell->fences_ = std::make_unique<GlFences>();
  // The context gets a plain pointer while the shell keeps ownership. The destructor takes the
  // pointer back before it deletes the fences.
  shell->ctx_->set_gpu_submissions(shell->fences_.get());
  shell->copy_sub_buffer_ = find_partial_present();
  // draw() makes the GL context current again for each frame and expects to find none current
  // between frames.
  SDL_GL_MakeCurrent(window, nullptr);
  // Turns on the SDL_TEXTINPUT and SDL_TEXTEDITING events that pump_events() turns into text and
  // composition input.
  SDL_StartTextInput();
  return shell;
}

// Takes things down in the reverse order of their dependence, and tests each one because open()
// may have stopped half way. The fences and the renderer delete GL objects, so the GL context is
// made current for them. The renderer was made from ctx_ and goes before it; SDL itself is shut
// down last.
WindowShell::~WindowShell() {
  if (ctx_) ctx_->repaint()->close();  // no SDL_PushEvent after this
  if (gl_ && window_) SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), gl_);
  if (ctx_) ctx_->set_gpu_submissions(nullptr);
  fences_.reset();
  renderer_.reset();
  if (window_) SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
  ctx_.reset();
  for (void* c : cursors_)
    if (c) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
  if (sdl_started_) SDL_Quit();
}

// Copies SDL's view of the window into the context's viewport, which must already exist. The sizes
// can differ on high-density screens: 1000 points over 2000 pixels gives 2 pixels per point. A
// width of 0 gives 1, which avoids dividing by zero.
void WindowShell::update_viewport() {
  auto* window = static_cast<SDL_Window*>(window_);
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &pw, &ph);
  ViewportState& v = ctx_->viewport();
  v.size = {float(w), float(h)};
  v.pixels_per_point = w > 0 ? float(pw) / float(w) : 1.0f;
  const Uint32 flags = SDL_GetWindowFlags(window);
  minimized_ = (flags & SDL_WINDOW_MINIMIZED) != 0;
  v.minimized = minimized_;
  v.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
  v.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
}

// Drains SDL's queue into one batch, so that the hook sees the input together before the context
// gets it. Window state and a running window move are handled here directly. `quit` is only ever
// set to true, so the caller must initialise it.
void WindowShell::pump_events(bool& quit) {
  std::vector<InputEvent> batch;
  SDL_Event e;
  bool window_changed = false;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: quit = true; break;
      case SDL_WINDOWEVENT:
        window_changed = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) batch.push_back(WindowFocusEvent{true});
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) batch.push_back(WindowFocusEvent{false});
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) batch.push_back(PointerGoneEvent{});
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
        // A resize or an expose may add nothing to the batch, so the repaint is asked for
        // separately.
        ctx_->repaint()->request_now("window event");
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        // Keys that key_from_sdl() does not know are dropped here. Typed characters do not depend
        // on this, since they arrive as SDL_TEXTINPUT.
        if (auto k = key_from_sdl(e.key.keysym.sym))
          batch.push_back(
              KeyEvent{*k, e.type == SDL_KEYDOWN, mods_from_sdl(e.key.keysym.mod), e.key.repeat != 0});
        break;
      case SDL_TEXTINPUT:
        batch.push_back(CompositionEvent{});  // a commit ends the composition
        batch.push_back(TextEvent{e.text.text});
        break;
      case SDL_TEXTEDITING:
        // A negative start is raised to 0, because the cast to std::size_t would turn it into a
        // huge offset.
        batch.push_back(CompositionEvent{e.edit.text, static_cast<std::size_t>(std::max(e.edit.start, 0))});
        break;
      case SDL_MOUSEMOTION:
        if (moving_) follow_move();
        batch.push_back(PointerMoveEvent{float(e.motion.x), float(e.motion.y)});
        break;
      case SDL_DROPFILE:
        // SDL gives the drop no position: the frame places it at the
        // pointer (or where files last hovered).
        if (e.drop.file) {
          // SDL allocated the path and the receiver must free it, so the event is built from it
          // first.
          batch.push_back(FileDropEvent{e.drop.file});
          SDL_free(e.drop.file);
        }
        ctx_->repaint()->request_now("file drop");
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Letting go of the primary button ends a window move. The release still goes into the
        // batch below, so the context sees the button come up.
        if (!down && e.button.button == SDL_BUTTON_LEFT && moving_) {
          moving_.reset();
          SDL_CaptureMouse(SDL_FALSE);
        }
        if (e.button.button == SDL_BUTTON_LEFT) batch.push_back(PointerButtonEvent{PointerButton::Primary, down});
        if (e.button.button == SDL_BUTTON_RIGHT) batch.push_back(PointerButtonEvent{PointerButton::Secondary, down});
        if (e.button.button == SDL_BUTTON_MIDDLE) batch.push_back(PointerButtonEvent{PointerButton::Middle, down});
        break;
      }
      case SDL_MOUSEWHEEL:
        batch.push_back(WheelEvent{float(e.wheel.x) * kWheelPointsPerStep, float(e.wheel.y) * kWheelPointsPerStep});
        break;
      default: break;  // our wake-up event and everything else: the frame check below decides
    }
  }
  // Done once after the loop, so a burst of resize events costs one query. It also comes before
  // the hook and the input, which then meet the new size.
  if (window_changed) {
    update_viewport();
    // Exposed, resized, shown again: the whole window is presented anew.
    present_whole_ = true;
  }
  // The hook sees every frame's input, also a frame that has none.
  if (hook_ && (!batch.empty() || ctx_->repaint()->wait_timeout(steady_seconds()) == 0.0)) hook_(batch);
  // The events are moved out, so the batch must not be read after this; the hook therefore runs
  // first.
  for (InputEvent& ev : batch) ctx_->push_input(std::move(ev));
}

// Must be called only while moving_ is set. The pointer is read in global coordinates, since
// positions relative to the window shift as the window moves. The offset is taken from the start
// of the move, so no error builds up: a pointer gone from 500 to 530 puts a window that began at
// 100 at 130.
void WindowShell::follow_move() {
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_SetWindowPosition(static_cast<SDL_Window*>(window_), moving_->window_x + (gx - moving_->pointer_x),
                        moving_->window_y + (gy - moving_->pointer_y));
}

// Called by draw() once the frame's image has been read, so a resize or a full-screen switch here
// cannot affect that image. A close request only sets quit_, which step() returns after the frame.
void WindowShell::carry_out(const std::vector<WindowRequest>& requests) {
  auto* window = static_cast<SDL_Window*>(window_);
  for (const WindowRequest& r : requests) {
    switch (r.kind) {
      case WindowRequest::Kind::StartMove: {
        // SDL2 has no native move on X11: the window follows the pointer
        // until the primary button is released.
        Move m;
        SDL_GetGlobalMouseState(&m.pointer_x, &m.pointer_y);
        SDL_GetWindowPosition(window, &m.window_x, &m.window_y);
        moving_ = m;
        // Capturing the mouse keeps motion and the button release coming while the pointer is
        // outside the window. Without it a release out there could be missed and the window would
        // go on following the pointer.
        SDL_CaptureMouse(SDL_TRUE);
        break;
      }
      case WindowRequest::Kind::ToggleMaximized:
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) SDL_RestoreWindow(window);
        else SDL_MaximizeWindow(window);
        break;
      case WindowRequest::Kind::Close: quit_ = true; break;
      case WindowRequest::Kind::Raise:
        // Restores a minimized window, brings it to the front and gives it
        // the keyboard focus (as far as the window manager allows).
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window);
        SDL_RaiseWindow(window);
        break;
      case WindowRequest::Kind::Fullscreen:
        // The desktop kind of full screen keeps the screen's video mode. The viewport is refreshed
        // at once and does not wait for the window event.
        SDL_SetWindowFullscreen(window, r.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        update_viewport();
        break;
      case WindowRequest::Kind::InnerSize:
        // NaN and infinity have no integer to round to, and sizes below 1 are refused. A width of
        // 799.6 becomes 800.
        if (std::isfinite(r.size.x) && std::isfinite(r.size.y) && r.size.x >= 1 && r.size.y >= 1) {
          SDL_SetWindowSize(window, static_cast<int>(std::lround(r.size.x)), static_cast<int>(std::lround(r.size.y)));
          update_viewport();
        }
        break;
    }
  }
}

// Produces and presents one frame whether or not one is due; step() decides that. If `read_back`
// is given, the frame is also stored there.
FrameOutput WindowShell::draw(const std::function<void(GuiContext&)>& layout, Color clear, Image* read_back) {
  auto* window = static_cast<SDL_Window*>(window_);
  SDL_GL_MakeCurrent(window, gl_);
  const double cpu_started = thread_cpu_seconds();
  // Logic runs before the layout, so what it changes shows in this same frame.
  if (logic_) logic_(*ctx_);
  FrameOutput out = ctx_->run_frame(layout);
  apply_cursor(out.cursor);
  apply_text_input_rect(out.text_input_rect);
  int pw = 0, ph = 0;
  SDL_GL_GetDrawableSize(window, &pw, &ph);
  // Only what changed since the last frame is drawn again.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // A swap leaves the back buffer undefined, so drawing in place is used only where present_area()
  // stands in for the swap. The choice here must match the one made when presenting below.
  if (copy_sub_buffer_) {
    renderer_->render_in_place(out.draw_data, pw, ph, clear, true);
  } else {
    renderer_->render_kept(out.draw_data, pw, ph, clear, 0);
  }
  Image local;
  // Reading pixels back makes the CPU wait for the GPU, so it is done only for a caller's image or
  // a pending screenshot.
  Image* image = read_back ? read_back : (out.screenshots.empty() ? nullptr : &local);
  if (image) {
    std::vector<std::uint8_t> bottom_up(static_cast<std::size_t>(pw) * ph * 4);
    // The back buffer has to be read before it is presented, as a swap may discard it. OpenGL
    // delivers the bottom row first, hence the conversion that follows.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    *image = image_from_bottom_up(pw, ph, bottom_up);
  }
  if (!out.screenshots.empty()) {
    // One shared copy for every request of the frame; each gets it once.
    auto shared = std::make_shared<const Image>(*image);
    for (ScreenshotCallback& done : out.screenshots) done(shared);
    // The callbacks have been answered, so the returned output must not carry them a second time.
    out.screenshots.clear();
  }
  carry_out(out.window_requests);
  if (copy_sub_buffer_) {
    const std::optional<PixelRect>& changed = renderer_->last_redrawn();
    // If nothing was redrawn the area is empty and nothing is presented, unless a window event
    // asked for the whole window.
    PixelRect area = present_whole_ ? PixelRect{0, 0, pw, ph} : changed.value_or(PixelRect{});
    // The area counts rows from the top and OpenGL from the bottom: in a window 600 high, rows 100
    // to 150 start at 600 - 150 = 450 and are 50 high.
    if (!area.empty())
      present_area(copy_sub_buffer_, area.x0, ph - area.y1, area.x1 - area.x0, area.y1 - area.y0);
    present_whole_ = false;
  } else {
    SDL_GL_SwapWindow(window);
  }
  // The cast holds because open() only ever stores a GlFences here. The fence comes after
  // presenting, so it covers all the commands of the frame.
  static_cast<GlFences*>(fences_.get())->fence();
  // Leave no context current between frames: glvnd refuses to make an EGL
  // context (the offscreen renderer) current over a GLX one.
  SDL_GL_MakeCurrent(window, nullptr);
  ++stats_.frames;
  // Set after the layout has run, so a layout that reads it sees the cost of an earlier frame. It
  // is CPU time of this thread, so time spent asleep in the driver does not count.
  ctx_->viewport().frame_cpu_seconds = thread_cpu_seconds() - cpu_started;
  return out;
}

// Without a caret, or with the same one, SDL keeps the last rectangle. A caret of zero width is
// passed on as 1 wide.
void WindowShell::apply_text_input_rect(std::optional<Rect> rect) {
  if (!rect || rect == text_input_rect_) return;
  text_input_rect_ = rect;
  // The input method's window goes under the caret (window points).
  SDL_Rect r{static_cast<int>(rect->left), static_cast<int>(rect->top),
             std::max(1, static_cast<int>(rect->width())), std::max(1, static_cast<int>(rect->height()))};
  SDL_SetTextInputRect(&r);
}

namespace {

// SDL2 has no grabbing or copy cursor: both are drawn here, 24 x 24, black
// with a white outline. Rows of the picture: '#' black, '.' white, ' ' clear.
SDL_Cursor* drawn_cursor(CursorShape shape) {
  static const char* const kGrabbing[] = {
      "                        ", "                        ", "                        ", "                        ",
      "                        ", "                        ", "       .. .. ..         ", "      .##.##.##..       ",
      "      .##.##.##.#.      ", "     ..#########.#.     ", "    .#.##########.      ", "    .#############.     ",
      "    .##############.    ", "     .#############.    ", "     .############.     ", "      .###########.     ",
      "       .#########.      ", "        .#######.       ", "        .#######.       ", "         .......        ",
      "                        ", "                        ", "                        ", "                        "};
  static const char* const kCopy[] = {
      ".                       ", "..                      ", ".#.                     ", ".##.                    ",
      ".###.                   ", ".####.                  ", ".#####.                 ", ".######.                ",
      ".#######.               ", ".########.              ", ".#####.....             ", ".##.##.                 ",
      ".#. .##.     .....      ", "..  .##.     .###.      ", "     .##.    .###.      ", "     .##. ....###....   ",
      "      ..  .#########.   ", "          .#########.   ", "          .#########.   ", "          ....###....   ",
      "             .###.      ", "             .###.      ", "             .....      ", "                        "};
  // Shapes other than Grabbing get the copy picture, so apply_cursor() calls this for those two
  // shapes only.
  const char* const* rows = shape == CursorShape::Grabbing ? kGrabbing : kCopy;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 24, 24, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Rows are found through the surface's pitch, which may be larger than 24 * 4 = 96 bytes.
      // RGBA32 means the bytes lie in the order red, green, blue, alpha on any machine.
      std::uint8_t* p = pixels + y * surface->pitch + x * 4;
      const char c = rows[y][x];
      const std::uint8_t v = c == '.' ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = c == ' ' ? 0 : 255;
    }
  }
  // The hot spot is the middle of the hand for Grabbing, and the arrow's tip at the top left for
  // Copy.
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, shape == CursorShape::Grabbing ? 12 : 0, shape == CursorShape::Grabbing ? 12 : 0);
  SDL_FreeSurface(surface);
  return cursor;
}

}  // namespace

// Cursors are made on first use and kept in cursors_ under the number of their shape; the
// destructor frees them. An unchanged shape returns early.
void WindowShell::apply_cursor(CursorShape shape) {
  if (shape == cursor_shown_) return;
  const auto index = static_cast<std::size_t>(shape);
  if (cursors_.size() <= index) cursors_.resize(index + 1, nullptr);
  if (!cursors_[index]) {
    SDL_SystemCursor which = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
      case CursorShape::Default: which = SDL_SYSTEM_CURSOR_ARROW; break;
      case CursorShape::PointingHand: which = SDL_SYSTEM_CURSOR_HAND; break;
      case CursorShape::Text: which = SDL_SYSTEM_CURSOR_IBEAM; break;
      case CursorShape::ResizeHorizontal: which = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case CursorShape::ResizeVertical: which = SDL_SYSTEM_CURSOR_SIZENS; break;
      case CursorShape::NotAllowed: which = SDL_SYSTEM_CURSOR_NO; break;
      case CursorShape::ResizeDiagonal: which = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      // Both are drawn by drawn_cursor() below, so `which` is not used for them.
      case CursorShape::Grabbing:
      case CursorShape::Copy: break;
    }
    cursors_[index] = shape == CursorShape::Grabbing || shape == CursorShape::Copy ? drawn_cursor(shape)
                                                                                   : SDL_CreateSystemCursor(which);
  }
  // A cursor the system cannot make leaves the shown one in place.
  if (cursors_[index]) {
    SDL_SetCursor(static_cast<SDL_Cursor*>(cursors_[index]));
    // Recorded only on success, so a shape whose cursor could not be made is tried again on the
    // next call.
    cursor_shown_ = shape;
  }
}

// One turn of the main loop: wait, take events, draw if due. Returns false once the window should
// close.
bool WindowShell::step(const std::function<void(GuiContext&)>& layout, Color clear, std::optional<double> max_wait) {
  const std::shared_ptr<RepaintScheduler>& sched = ctx_->repaint();
  // Minimized: only events matter (nothing is drawn, deadlines can wait).
  double timeout = minimized_ ? std::numeric_limits<double>::infinity() : sched->wait_timeout(steady_seconds());
  // max_wait can only shorten the wait, and a negative value counts as 0, which means no waiting.
  if (max_wait) timeout = std::min(timeout, std::max(0.0, *max_wait));
  // The wait is rounded up to whole milliseconds: 0.2 ms becomes 1. Rounding down to 0 would make
  // the loop spin until the deadline. An infinite wait becomes -1 and blocks until an event comes.
  if (timeout > 0) {
    // A null event waits without taking it, so the queue keeps its order.
    const int ms = std::isinf(timeout) ? -1 : static_cast<int>(std::ceil(timeout * 1000.0));
    if (ms < 0) SDL_WaitEvent(nullptr);
    else SDL_WaitEventTimeout(nullptr, ms);
    ++stats_.wakeups;
  }
  // Runs even when there was no wait, so input is taken in before each frame. It can also change
  // minimized_, which the tests below rely on.
  pump_events(quit_);
  if (quit_) return false;
  // Minimized: no frame is drawn, but the application's logic still runs on
  // each wake-up (engine updates keep being applied).
  if (minimized_ && logic_) logic_(*ctx_);
  // The deadline is asked for again, because the events just handled may have requested a repaint,
  // and an event may have ended the wait before the old deadline.
  if (!minimized_ && sched->wait_timeout(steady_seconds()) == 0.0) {
    FrameOutput out = draw(layout, clear, nullptr);
    (void)out;
  }
  // draw() may have carried out a close request, so quit_ is looked at once more.
  return !quit_;
}

void WindowShell::run(const std::function<void(GuiContext&)>& layout, Color clear) {
  while (step(layout, clear)) {
  }
}

// Takes the waiting events first, so the image reflects them, then draws at once without asking
// whether a repaint is due or the window is minimized.
std::expected<Image, std::string> WindowShell::frame_and_read_back(const std::function<void(GuiContext&)>& layout,
                                                                   Color clear) {
  bool quit = false;
  pump_events(quit);
  Image image;
  draw(layout, clear, &image);
  return image;
}

}  // namespace k7_gui
