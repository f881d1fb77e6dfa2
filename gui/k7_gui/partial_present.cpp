/*
 * Finds out whether frames can be presented by area and does the copy, both against whichever GLX
 * context and drawable are current on the calling thread.
 */
#include "gui/k7_gui/partial_present.hpp"

#include <SDL.h>
#include <GL/gl.h>
#include <GL/glx.h>

#include <string_view>

namespace k7_gui {

namespace {
using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);
}  // namespace

void* find_partial_present() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string_view(driver) != "x11") return nullptr;
  Display* display = glXGetCurrentDisplay();
  if (!display || !glXGetCurrentDrawable()) return nullptr;  // not GLX (EGL)
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // A null renderer string becomes an empty name, which matches neither software renderer and so
  // ends in null.
  const std::string_view name = renderer ? renderer : "";
  if (!name.contains("llvmpipe") && !name.contains("softpipe")) return nullptr;
  // The extension is checked before the lookup because glXGetProcAddressARB may return a non-null
  // pointer even for a function that is not supported.
  const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
  if (!extensions || !std::string_view(extensions).contains("GLX_MESA_copy_sub_buffer")) return nullptr;
  return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
}

void present_area(void* copy, int x, int y, int width, int height) {
  reinterpret_cast<CopySubBuffer>(copy)(glXGetCurrentDisplay(), glXGetCurrentDrawable(), x, y, width, height);
}

}  // namespace k7_gui
