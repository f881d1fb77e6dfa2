/* C entry into wasm2c-translated modules (see lexer_call.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Runs fn(instance) with the runtime's trap target set; 0 when it returned,
 * else the trap code (1 out of bounds, 5 unreachable, 8 call stack
 * exhausted, ...). Caller holds the process-wide lexer mutex. */
int k7_lexer_guarded_call(void (*fn)(void*), void* instance);
const char* k7_lexer_trap_text(int trap);

#ifdef __cplusplus
}
#endif
