/* The one place that enters wasm2c-translated code: sets the runtime's trap
 * target and calls `fn`. Kept in C so that the long jump of a trap never
 * crosses a C++ frame. The caller holds the process-wide lexer mutex (the
 * runtime's jump buffer and call-depth counter are global). */
#include "wasm-rt-impl.h"

#include "timeline/highlight/lexer_call.h"

static int k7_runtime_ready = 0;

int k7_lexer_guarded_call(void (*fn)(void*), void* instance) {
  if (!k7_runtime_ready) {
    wasm_rt_init();
    k7_runtime_ready = 1;
  }
  int trap = wasm_rt_impl_try();
  if (trap == 0) fn(instance);
  return trap;
}

const char* k7_lexer_trap_text(int trap) { return wasm_rt_strerror((wasm_rt_trap_t)trap); }
