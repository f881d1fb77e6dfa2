// LexerEngine over a wasm2c-translated module. Header-only template because
// every translated module has its own instance type and functions (the
// program's lexer, and test probes). Include after the module's generated
// header.
#pragma once

#include <mutex>

#include "wasm-rt.h"

#include "timeline/highlight/embedded_lexer.hpp"
#include "timeline/highlight/lexer_call.h"

// The `env` instance every translated module receives: the module's memory
// (for the identifier callback) and the call's callback state.
extern "C" struct Z_env_instance_t {
  wasm_rt_memory_t* memory = nullptr;
  highlight::CallbackState* state = nullptr;
};

namespace highlight {

// The process-wide mutex around every call into translated code.
std::mutex& wasm2c_call_mutex();

template <typename Instance, void (*InitModule)(), void (*Instantiate)(Instance*, Z_env_instance_t*),
          void (*Free)(Instance*), wasm_rt_memory_t* (*Memory)(Instance*), void (*Highlight)(Instance*)>
class Wasm2cEngine final : public LexerEngine {
 public:
  Wasm2cEngine() {
    std::lock_guard lock(wasm2c_call_mutex());
    static bool module_ready = false;
    if (!module_ready) InitModule(), module_ready = true;
    Instantiate(&instance_, &env_);
    env_.memory = Memory(&instance_);
    env_.state = &state_;
  }
  ~Wasm2cEngine() override {
    std::lock_guard lock(wasm2c_call_mutex());
    Free(&instance_);
  }
  Wasm2cEngine(const Wasm2cEngine&) = delete;
  Wasm2cEngine& operator=(const Wasm2cEngine&) = delete;

  std::uint8_t* memory_data() override { return env_.memory->data; }
  std::uint64_t memory_size() override { return env_.memory->size; }
  bool grow(std::uint32_t pages) override { return wasm_rt_grow_memory(env_.memory, pages) != 0xFFFFFFFFu; }
  std::optional<std::string> call_highlight() override {
    state_.defect.reset();
    int trap = 0;
    {
      std::lock_guard lock(wasm2c_call_mutex());
      trap = k7_lexer_guarded_call([](void* p) { Highlight(static_cast<Instance*>(p)); }, &instance_);
    }
    if (trap != 0) return std::string("production lexer highlight: ") + k7_lexer_trap_text(trap);
    return std::move(state_.defect);
  }

 private:
  Instance instance_{};
  Z_env_instance_t env_{};
  CallbackState state_;
};

}  // namespace highlight
