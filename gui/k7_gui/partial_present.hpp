// Presenting only the changed area of a window's frame (the window shell's
// helper; kept apart because the X11 headers' macros clash with our names).
//
// On a software renderer over X11 (Mesa llvmpipe or softpipe with GLX), the
// changed area of a frame is copied from the back buffer to the window
// (GLX_MESA_copy_sub_buffer) instead of swapping the whole buffer: the back
// buffer then keeps the last frame, and a steady frame redraws and copies
// only what changed. A GPU swaps whole frames at no cost worth this (and a
// copy would not wait for the vertical blank), so it keeps swapping.
#pragma once

namespace k7_gui {

// With the window's GL context current: the copy function when frames can be
// presented by area, else null.
void* find_partial_present();

// Copies the back buffer's rectangle (pixels, origin at the bottom left) to
// the window, through the function find_partial_present gave.
void present_area(void* copy, int x, int y, int width, int height);

}  // namespace k7_gui
