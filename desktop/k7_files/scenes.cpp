/*
 * Builds three scenes, each a description plus a closure that prepares state, draws it through a
 * driver for several frames and hands the last frame to run.finish, whose code becomes the result.
 * Bad input is written to run.err and returns 1 before a driver is made. The files and viewer
 * scenes read the disk, while the search scene fills its states in memory. Since layouts capture
 * local state by reference, that state has to live until the last frame is drawn.
 */
#include "desktop/k7_files/scenes.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/k7_files/files.hpp"
#include "desktop/k7_files/search_panel.hpp"
#include "gui/k7_gui/access.hpp"
#include "imgui.h"

namespace k7_files {

namespace {

// A small project in a fresh temporary folder.
std::filesystem::path make_fixture_project() {
  // mkdtemp writes the chosen name over the trailing X's, so the template must be a writable
  // string and holds the real path afterwards. A failure is returned as an empty path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "k7-files-scene-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path root = tmpl;
  const char* files[] = {"src/ui/Button.spec.tsx", "src/ui/theme.css", "src/main.rs", "src/lib.rs", "Docs/guide.md",
                         "Docs/manual.pdf",        "README.md",        ".env",        "Cargo.toml", "notes.txt",
                         "node_modules/left-pad/index.js"};
  // Takes the errors of create_directories so that it doesn't throw; a parent that already exists,
  // as for the second file in src/ui, is not an error.
  std::error_code ec;
  for (const char* f : files) {
    std::filesystem::create_directories((root / f).parent_path(), ec);
    std::ofstream(root / f) << "scene\n";
  }
  return root;
}

// The first node with this label wins. A row that was scrolled out of view has no node, so the
// result can be empty.
std::optional<k7_gui::Rect> node_rect(const k7_gui::FrameOutput& frame, std::string_view label) {
  for (const k7_gui::AccessNode& n : frame.nodes)
    if (n.label == label) return n.rect;
  return std::nullopt;
}

k7_gui::Vec2 centre(k7_gui::Rect r) { return {(r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f}; }

}  // namespace

widgets::Scene files_scene() {
  return {.name = "files",
          .summary = "the files panel: two levels open, a file open, a drag over a folder, a message",
          .size = {320, 640},
          .flags = {{"--dir", "DIR", "the project folder shown (default: a small fixture)"}},
          .run = [](widgets::SceneRun& run) {
            // An empty --dir counts as none given and also selects the fixture.
            std::filesystem::path root = run.flag("--dir").value_or("");
            const bool fixture = root.empty();
            if (fixture) root = make_fixture_project();
            auto canonical = platform::canonical_path(root);
            if (!canonical || platform::file_info(*canonical, true).value_or(platform::FileInfo{}).kind !=
                                  platform::FileKind::Directory) {
              *run.err << "Error: not a folder: " << root.string() << "\n";
              return 1;
            }
            auto d = run.driver();
            FilesPanel files;
            files.set_project_root(canonical->native());
            bool search_tab = false, focus = false;
            const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
              k7_gui::fullscreen_window("files-scene", [&] {
                k7_gui::Region region = k7_gui::current_region(ctx);
                side_panel_tabs(region, search_tab, focus, files);
                // The tabs moved the cursor, so the region is taken again before the tree is laid
                // out below them.
                region = k7_gui::current_region(ctx);
                files.show(region);
              });
            });
            // This first frame runs show(), and with it update_rows(), so that the loop below has
            // rows to read.
            k7_gui::FrameOutput last = d->frame(layout);
            // Two levels open and a file open: the deepest file of the first
            // folders, or (for another folder) its first folder's first file.
            std::optional<std::filesystem::path> deep;
            for (const TreeRow& r : files.rows) {
              if (!r.entry().is_dir) continue;
              const Entries level_one = list_folder(r.entry().path);
              for (const TreeEntry& inner : *level_one) {
                if (!inner.is_dir) continue;
                const Entries level_two = list_folder(inner.path);
                // Each file overwrites the one before, so the last one listed is kept. The breaks
                // then stop at the first second-level folder that holds a file; in a project
                // without one nothing is opened.
                for (const TreeEntry& leaf : *level_two)
                  if (!leaf.is_dir && !leaf.is_error) deep = leaf.path;
                if (deep) break;
              }
              if (deep) break;
            }
            if (deep) files.open_file(d->gui(), *deep, 12);
            // Set directly, with no transfer behind it; the panel draws the message row for as
            // long as this holds text.
            files.transfer_message = "notes.txt: A file with this name already exists; nothing was overwritten";
            // The message row pushes the tree down, so the row positions used for the drag must
            // come from frames drawn after it was set.
            for (int i = 0; i < 3; ++i) last = d->frame(layout);
            // A drag of a top-level file over the last top-level folder.
            std::optional<k7_gui::Rect> from, to;
            for (const TreeRow& r : files.rows) {
              if (r.depth != 0) continue;
              // Each folder replaces `to`, which leaves the last one, while `from` keeps the first
              // file found. If the last folder's row is not in the frame, `to` ends up empty and
              // the drag is skipped.
              if (r.entry().is_dir) to = node_rect(last, r.entry().name);
              else if (!from) from = node_rect(last, r.entry().name);
            }
            if (from && to) {
              d->move_to(centre(*from));
              d->push(k7_gui::PointerButtonEvent{k7_gui::PointerButton::Primary, true});
              last = d->frame(layout);
              // A move of 4 and 12 is about 12.6 points, beyond ImGui's default drag threshold of
              // 6, so the press becomes a drag. The button is never released, which keeps the
              // tooltip up in the final frame and transfers nothing.
              d->move_to({centre(*from).x + 4, centre(*from).y + 12});
              last = d->frame(layout);
              d->move_to(centre(*to));
              for (int i = 0; i < 3; ++i) last = d->frame(layout);
            }
            const int code = run.finish(*d, last);
            // Only the generated folder is deleted, never one named by --dir, and only once the
            // scene has finished.
            if (fixture) std::filesystem::remove_all(root);
            return code;
          }};
}

widgets::Scene search_scene() {
  return {.name = "search",
          .summary = "the search results: summary, files, a collapsed header, highlights; an engine error",
          .size = {640, 560},
          .flags = {},
          .run = [](widgets::SceneRun& run) {
            const std::string dir = "/project";
            k7_search::SearchState found, failed;
            found.query = "lantern";
            // Puts a state where it would be with a request under way, then feeds in the outcome
            // with that request's own fields. The query and its options must be set before the
            // call, because the wanted query is dereferenced.
            const auto answer = [&](k7_search::SearchState& s, std::expected<k7_engine::GrepResult, std::string> outcome) {
              s.pending_grep = s.wanted_query(dir);
              s.pending_find = k7_search::FindQuery{dir, "lantern"};
              const k7_search::GrepQuery q = *s.pending_grep;
              s.apply_grep_result(dir, q.pattern, q.include, q.literal, q.case_sensitive, std::move(outcome));
            };
            k7_engine::GrepResult result;
            // The highlight is 7 bytes long, the length of "lantern": in the first line it starts
            // at 8, after four spaces and "let ", and ends at 15.
            const auto add = [&](std::string path, std::uint64_t line, std::string text, std::uint64_t at) {
              result.matches.push_back({std::move(path), line, std::move(text), {{at, at + 7}}});
            };
            add("src/lantern.rs", 12, "    let lantern = Lantern::new();", 8);
            add("src/lantern.rs", 40, "fn light(lantern: &mut Lantern) {", 9);
            add("docs/notes.md", 3, "The lantern hangs past the gate, where the path turns north.", 4);
            add("src/garden/path.rs", 7, "// walk past the lantern", 15);
            // Follows the other match of the same path directly, because search_rows() groups only
            // neighbouring matches under one header.
            add("src/garden/path.rs", 9, "        path.push(lantern.glow());", 18);
            add("README.md", 1, "# Lantern", 2);
            answer(found, result);
            found.apply_find_result(dir, {{"src/lantern.rs", false}, {"docs/lantern", true}, {"assets/lantern.png", false}});
            // Folded, this file shows just its header with a count of 2.
            found.collapsed.insert("src/garden/path.rs");
            failed.query = "lan(tern";
            failed.regex = true;
            // An outcome without a value takes the branch that draws the error note.
            answer(failed, std::unexpected(std::string("Invalid regular expression")));
            auto d = run.driver();
            bool focus = false;
            const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
              k7_gui::fullscreen_window("search-scene", [&] {
                const float half = ImGui::GetContentRegionAvail().x * 0.5f;
                const float height = ImGui::GetContentRegionAvail().y;
                // Each half gives up 4 points to make room for the 8-point gap: 624 available
                // splits into 308 + 8 + 308.
                ImGui::BeginChild("found", {half - 4, height});
                k7_gui::Region left = k7_gui::current_region(ctx);
                // The same default instant is passed in each frame, so the result doesn't depend
                // on the clock.
                show_search_results(left, found, dir, focus, k7_search::Instant{});
                ImGui::EndChild();
                ImGui::SameLine(0, 8);
                ImGui::BeginChild("failed", {half - 4, height});
                k7_gui::Region right = k7_gui::current_region(ctx);
                show_search_results(right, failed, dir, focus, k7_search::Instant{});
                ImGui::EndChild();
              });
            });
            k7_gui::FrameOutput last;
            for (int i = 0; i < 3; ++i) last = d->frame(layout);
            return run.finish(*d, last);
          }};
}

widgets::Scene viewer_scene() {
  return {.name = "viewer",
          .summary = "the file viewer: code at a line, a markdown preview, a picture, PDF pages or a notice",
          .size = {800, 600},
          .flags = {{"--file", "FILE", "the file shown (required)"},
                    {"--line", "N", "the line to show and mark (code view)"},
                    {"--zoom", "Z", "the zoom of a picture or of pages (0.25 to 5)"},
                    {"--wait-ms", "T", "how long to wait for a PDF's pages (default 3000)"}},
          .run = [](widgets::SceneRun& run) {
            const std::optional<std::string> file = run.flag("--file");
            if (!file) {
              *run.err << "Error: --file is required\n";
              return 1;
            }
            std::optional<std::uint64_t> line;
            float zoom = 1.0f;
            int wait_ms = 3000;
            // The conversions throw on text that is no number and on values out of range, and both
            // exceptions derive from std::exception.
            try {
              if (auto l = run.flag("--line")) line = std::stoull(*l);
              if (auto z = run.flag("--zoom")) zoom = std::stof(*z);
              if (auto w = run.flag("--wait-ms")) wait_ms = std::stoi(*w);
            } catch (const std::exception&) {
              *run.err << "Error: --line, --zoom and --wait-ms take numbers\n";
              return 1;
            }
            const std::filesystem::path path = std::filesystem::absolute(*file);
            auto d = run.driver();
            k7_file_view::FileViewer viewer = k7_file_view::open_file_view(d->gui(), path, line);
            // Set on both views, since the kind of file decides which of them is drawn.
            viewer.image_view.zoom = viewer.page_view.zoom = zoom;
            const auto layout = run.with_palette([&](k7_gui::GuiContext& ctx) {
              k7_gui::fullscreen_window("viewer-scene", [&] {
                k7_gui::Region region = k7_gui::current_region(ctx);
                viewer.show(region, path.parent_path());
              });
            });
            k7_gui::FrameOutput last;
            for (int i = 0; i < 3; ++i) last = d->frame(layout);
            // Pages arrive from the helper and are decoded off this thread:
            // frames until the job is done and every near page has its
            // texture, or the time is up.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
            // True once nothing is outstanding: no picture pending and, for a paged document, the
            // job done, its new pages collected and no slot still waiting. A file without page
            // state is settled as soon as its picture is.
            const auto settled = [&] {
              if (viewer.loaded.pending_image) return false;
              const k7_file_view::PageDocument& doc = viewer.loaded.pages;
              if (!doc.state) return true;
              {
                // Held only while reading the fields shared with the loading job, and released
                // before the slots are walked.
                std::lock_guard lock(doc.state->mutex);
                if (!doc.state->done || !doc.state->new_pages.empty()) return false;
              }
              for (const auto& slot : doc.slots)
                if (slot.requested) return false;
              return true;
            };
            // Drawing is part of the waiting, because a frame is what lets the viewer take in what
            // arrived. With the default of 3000 ms and 10 ms sleeps this is at most about 300
            // frames.
            while (!settled() && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              last = d->frame(layout);
            }
            for (int i = 0; i < 2; ++i) last = d->frame(layout);
            return run.finish(*d, last);
          }};
}

}  // namespace k7_files
