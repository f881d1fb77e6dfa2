// The viewer's seam to the Leafsmith document tool: whether a file opens as
// a Leafsmith document, the job that renders its pages, and the job behind
// "Edit in Leafsmith". The program installs the real hooks at start-up;
// until then (and in tests that install none) every file answers "not
// installed" and the jobs are never started.
//
//   k7_file_view::set_leafsmith_hooks({.installed = ..., .render_job = ..., .focus_job = ...});
//   if (k7_file_view::leafsmith_hooks().installed(path)) ...
//
// The hooks are set once, before the first frame; reading them is any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "desktop/k7_file_core/pages.hpp"
#include "gui/k7_gui/repaint.hpp"

namespace k7_file_view {

struct LeafsmithHooks {
  // True when `path` is a Leafsmith document and Leafsmith is installed.
  std::function<bool(const std::filesystem::path& path)> installed;
  // The render job's thread body: keeps the page record of the document up
  // to date while the record lives (the weak reference lets it notice that
  // the viewer let go).
  std::function<void(std::filesystem::path path, std::weak_ptr<k7_file_core::PageJobState> state,
                     k7_gui::RepaintHandle repaint)>
      render_job;
  // The focus job's thread body: opens `path` in Leafsmith and brings it to
  // the front.
  std::function<void(std::filesystem::path path, k7_gui::RepaintHandle repaint)> focus_job;
};

// The hooks in use: those set last, or the "not installed" ones.
const LeafsmithHooks& leafsmith_hooks();
// Replaces the hooks; missing members keep their "not installed" forms.
void set_leafsmith_hooks(LeafsmithHooks hooks);

// Whether `path` opens as a Leafsmith document.
bool leafsmith_installed(const std::filesystem::path& path);

}  // namespace k7_file_view
