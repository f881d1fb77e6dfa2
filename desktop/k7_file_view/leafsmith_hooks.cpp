/*
 * Keeps one process-wide set of callbacks in a function-local static that starts out with
 * do-nothing defaults. Setting hooks lays the given ones over a fresh set of defaults and swaps in
 * the whole result, so callers can invoke each member without testing it for emptiness.
 */
#include "desktop/k7_file_view/leafsmith_hooks.hpp"

#include <utility>

namespace k7_file_view {
namespace {

LeafsmithHooks not_installed() {
  return {.installed = [](const std::filesystem::path&) { return false; },
          .render_job = [](std::filesystem::path, std::weak_ptr<k7_file_core::PageJobState>, k7_gui::RepaintHandle) {},
          .focus_job = [](std::filesystem::path, k7_gui::RepaintHandle) {}};
}

LeafsmithHooks& hooks_slot() {
  static LeafsmithHooks hooks = not_installed();
  return hooks;
}

}  // namespace

const LeafsmithHooks& leafsmith_hooks() { return hooks_slot(); }

void set_leafsmith_hooks(LeafsmithHooks hooks) {
  // Starts from fresh defaults, not from the hooks in use: a second call that leaves a member out
  // also drops the one set earlier.
  LeafsmithHooks base = not_installed();
  if (hooks.installed) base.installed = std::move(hooks.installed);
  if (hooks.render_job) base.render_job = std::move(hooks.render_job);
  if (hooks.focus_job) base.focus_job = std::move(hooks.focus_job);
  hooks_slot() = std::move(base);
}

bool leafsmith_installed(const std::filesystem::path& path) { return leafsmith_hooks().installed(path); }

}  // namespace k7_file_view
