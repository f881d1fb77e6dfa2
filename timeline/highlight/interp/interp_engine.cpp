/*
 * Runs a lexer module in wabt's interpreter behind the LexerEngine interface. make_interp_engine
 * hands the bytes to build, which reads them, resolves the imports, instantiates the module and
 * picks out its exports; the other methods rely on that having succeeded. During a call the module
 * comes back into the host through the import callbacks, which report a bad range in state_, and
 * call_highlight passes it on.
 */
#include "timeline/highlight/interp/interp_engine.hpp"

#include "wabt/binary-reader.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace highlight {
namespace {

using namespace wabt;
using namespace wabt::interp;

// The import callbacks capture this, so an engine must stay at one address once build has run.
class InterpEngine final : public LexerEngine {
 public:
  InterpEngine() = default;

  bool build(const std::uint8_t* wasm, std::size_t size, std::string* error) {
    Errors errors;
    ModuleDesc desc;
    ReadBinaryOptions options(store_.features(), nullptr, false, true, true);
    if (Failed(ReadBinaryInterp("lexer.wasm", wasm, size, options, &errors, &desc))) {
      *error = "embedded production lexer module: " + FormatErrorsToString(errors, Location::Type::Binary);
      return false;
    }
    Module::Ptr module = Module::New(store_, desc);
    // Instantiation matches imports by position, so this list follows the module's import order.
    RefVec imports;
    for (const ImportType& import : module->import_types()) {
      bool start = import.name == "is_id_start";
      if (import.module != "env" || (!start && import.name != "is_id_continue")) {
        *error = "production Unicode callback: unknown import " + import.module + "." + import.name;
        return false;
      }
      FuncType type({ValueType::I32, ValueType::I32}, {ValueType::I32});
      HostFunc::Ptr fn = HostFunc::New(
          store_, type, [this, start](Thread&, const Values& params, Values& results, Trap::Ptr*) -> Result {
            // memory_ is read at call time: it is still null when this callback is created, and
            // its data can move when the memory grows.
            const u32 p = params[0].Get<u32>();
            const u32 len = params[1].Get<u32>();
            results[0] = Value::Make(
                lexer_identifier_callback(memory_->UnsafeData(), memory_->ByteSize(), p, len, start, state_));
            return Result::Ok;
          });
      imports.push_back(fn.ref());
    }
    Trap::Ptr trap;
    Instance::Ptr instance = Instance::Instantiate(store_, module.ref(), imports, &trap);
    if (!instance) {
      *error = "instantiate embedded production lexer: " + (trap ? trap->message() : std::string("failed"));
      return false;
    }
    const auto& exports = module->export_types();
    for (std::size_t i = 0; i < exports.size(); ++i) {
      const Ref ref = instance->exports()[i];
      if (exports[i].name == "memory" && store_.Is<Memory>(ref)) memory_ = store_.UnsafeGet<Memory>(ref);
      if (exports[i].name == "highlight" && store_.Is<Func>(ref)) {
        Func::Ptr f = store_.UnsafeGet<Func>(ref);
        // An export with the right name but another signature leaves highlight_ null and is
        // reported below.
        if (f->type().params.empty() && f->type().results.empty()) highlight_ = f;
      }
    }
    if (!memory_) {
      *error = "the lexer module exports no memory \"memory\"";
      return false;
    }
    if (!highlight_) {
      *error = "the lexer module exports no function \"highlight\" of type () -> ()";
      return false;
    }
    instance_ = instance;
    return true;
  }

  std::uint8_t* memory_data() override { return memory_->UnsafeData(); }
  std::uint64_t memory_size() override { return memory_->ByteSize(); }
  bool grow(std::uint32_t pages) override { return Succeeded(memory_->Grow(pages)); }
  std::optional<std::string> call_highlight() override {
    // Moving a defect out below leaves the optional engaged, so without this reset one bad call
    // would taint the next.
    state_.defect.reset();
    Values results;
    Trap::Ptr trap;
    if (Failed(highlight_->Call(store_, {}, results, &trap)))
      return std::string("production lexer highlight: ") + (trap ? trap->message() : std::string("failed"));
    return std::move(state_.defect);
  }

 private:
  // Declared first, so destroyed last: the Ptr members below release their roots in this store.
  Store store_;
  Instance::Ptr instance_;
  Memory::Ptr memory_;
  Func::Ptr highlight_;
  CallbackState state_;
};

}  // namespace

std::unique_ptr<LexerEngine> make_interp_engine(const std::uint8_t* wasm, std::size_t size, std::string* error) {
  auto engine = std::make_unique<InterpEngine>();
  if (!engine->build(wasm, size, error)) return nullptr;
  return engine;
}

}  // namespace highlight
