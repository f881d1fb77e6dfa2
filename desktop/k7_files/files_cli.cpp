/*
 * A command line over the files panel's own functions, which prints their results as JSON lines.
 * run_files_cli checks the argument counts and picks a command; the commands index their arguments
 * without checking again, so they must be reached through it. Each command writes results to the
 * given output stream and returns the exit code, while usage errors go to the error stream with
 * code 2. Everything runs on the calling thread, the transfer included.
 */
#include "desktop/k7_files/files_cli.hpp"

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "desktop/k7_file_icons/file_icons.hpp"
#include "desktop/k7_files/files.hpp"
#include "desktop/k7_file_core/text.hpp"
#include "desktop/k7_file_view/file_view.hpp"
#include "desktop/k7_search/search_state.hpp"
#include "gui/k7_gui/headless.hpp"

namespace k7_files {

namespace {

// Printed on the output stream for a help request, and on the error stream after a usage error.
constexpr const char* kUsage =
    "Usage: k7-files list DIR\n"
    "       k7-files icon PATH...\n"
    "       k7-files transfer --copy|--move ROOT DEST SRC...\n"
    "       k7-files search-query [--regex] [--word] [--case] [--include TEXT] QUERY\n"
    "       k7-files load FILE\n"
    "       k7-files -h | --help\n"
    "  list          the project tree's listing of DIR, one entry per line, folders\n"
    "                first and ending in \"/\" (excluded names left out)\n"
    "  icon          each path's file-type icon: name, cell, uv, tint\n"
    "  transfer      copies or moves SRC files into DEST under ROOT as a drop does:\n"
    "                one line per moved file, one per error; exit 1 on an error\n"
    "  search-query  the content query the search panel would send for QUERY\n"
    "  load          what the file viewer makes of FILE: its kind and facts (size\n"
    "                text, lines, highlighted or plain, markdown blocks, longest\n"
    "                line; a picture's size; or the notice); exit 1 for an error\n"
    "Results are JSON lines on stdout. Exit 0 done, 1 refused, 2 usage error.\n";

// The result includes its own quotes and escapes, so callers place it directly after a colon.
std::string json_text(std::string_view text) {
  std::string out;
  k7_json::write_json_string(out, text);
  return out;
}

int list(std::span<const std::string> args, std::ostream& out) {
  const Entries entries = list_folder(args[0]);
  for (const TreeEntry& e : *entries) {
    // An error entry is the only one in its listing, so returning here loses no other lines. An
    // empty folder prints nothing and gives 0.
    if (e.is_error) {
      out << "{\"error\":" << json_text(e.name) << "}\n";
      return 1;
    }
    // The slash is added before the escaping, so it ends up inside the JSON string: a folder src
    // prints as "src/".
    out << "{\"entry\":" << json_text(e.is_dir ? e.name + "/" : e.name) << "}\n";
  }
  return 0;
}

int icon(std::span<const std::string> args, std::ostream& out) {
  const k7_file_icons::FileIconCatalog& catalog = k7_file_icons::embedded_catalog();
  const k7_file_icons::AtlasImage& atlas = k7_file_icons::embedded_atlas();
  for (const std::string& path : args) {
    // The icon's name leads to its cell in the atlas, and the cell with the atlas size to the uv
    // rectangle, printed as left, top, right, bottom.
    const std::string name = k7_file_icons::icon_name_for_path(catalog, path);
    const std::uint32_t cell = k7_file_icons::icon_cell(catalog, name);
    const k7_gui::Rect uv = k7_file_icons::cell_uv(catalog, cell, atlas.width, atlas.height);
    std::string line = "{\"path\":" + json_text(path) + ",\"name\":" + json_text(name) + fmt::format(",\"cell\":{},\"uv\":[", cell);
    const float v[] = {uv.left, uv.top, uv.right, uv.bottom};
    for (int i = 0; i < 4; ++i) {
      if (i) line += ',';
      line += fmt::format("{}", v[i]);  // the float's shortest form
    }
    line += "],\"tint\":";
    line += k7_file_icons::is_monochrome(catalog, name) ? "\"muted text\"" : "\"own colours\"";
    out << line << "}\n";
  }
  return 0;
}

// Needs at least four arguments: the mode, ROOT, DEST and one source. The panel's transfer_job is
// called directly instead of on a thread, so its outcome has been sent before recv is called.
int transfer(std::span<const std::string> args, std::ostream& out) {
  auto [tx, rx] = platform::make_channel<TransferOutcome>();
  TransferRequest request;
  request.result = std::move(tx);
  request.move = args[0] == "--move";
  request.root = args[1];
  request.destination = args[2];
  for (std::size_t i = 3; i < args.size(); ++i) request.sources.emplace_back(args[i]);
  transfer_job(std::move(request));
  const std::optional<TransferOutcome> outcome = rx.recv();
  if (!outcome) return 1;
  // Only moves are recorded in the outcome, so a copy that succeeds prints no line and shows only
  // in exit code 0.
  for (const auto& [from, to] : outcome->moved)
    out << "{\"moved\":" << json_text(from.string()) << ",\"to\":" << json_text(to.string()) << "}\n";
  for (const std::string& e : outcome->errors) out << "{\"error\":" << json_text(e) << "}\n";
  return outcome->errors.empty() ? 0 : 1;
}

// Returns -1 for bad arguments, which run_files_cli turns into the usage text and code 2; 1 means
// well-formed arguments that make no query.
int search_query(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  k7_search::SearchState state;
  std::optional<std::string> query;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--regex") state.regex = true;
    else if (a == "--word") state.match_word = true;
    else if (a == "--case") state.match_case = true;
    else if (a == "--include" && i + 1 < args.size()) state.include = args[++i];
    else if (a.starts_with("--") || query) return -1;
    else query = a;
  }
  if (!query) return -1;
  state.query = *query;
  const std::optional<k7_search::GrepQuery> q = state.wanted_query("");
  if (!q) {
    err << "k7-files: no query (type 2+ characters)\n";
    return 1;
  }
  out << "{\"pattern\":" << json_text(q->pattern) << ",\"literal\":" << (q->literal ? "true" : "false")
      << ",\"case_sensitive\":" << (q->case_sensitive ? "true" : "false") << ",\"include\":" << json_text(q->include)
      << "}\n";
  return 0;
}

int load(const std::string& file, std::ostream& out) {
  // Loading needs a GUI context and its textures, which the headless driver supplies without a
  // window.
  k7_gui::HeadlessDriver driver({.size = {800, 600}});
  const std::filesystem::path path = std::filesystem::absolute(file);
  k7_file_view::LoadedFile f = k7_file_view::load_viewed_file(driver.gui(), path);
  // Has to come before the facts are printed, because the image case below reads the picture's
  // size from the result.
  k7_file_view::finish_image(f, driver.gui().textures(), std::chrono::minutes(5));
  using Kind = k7_file_view::LoadedFile::Kind;
  std::string line = "{\"kind\":" + json_text(k7_file_view::trace_key(f));
  switch (f.kind) {
    case Kind::Text: {
      // The size is the file's size on disk; if that cannot be read, the byte count of the loaded
      // text stands in for it.
      const auto info = platform::file_info(path, true);
      line += ",\"size_text\":" + json_text(k7_file_core::size_text(info ? info->size : f.text.text.size()));
      line += fmt::format(",\"lines\":{},\"highlighted\":{}", f.text.lines.size(), f.text.highlighted);
      // The block count appears only for a file that was parsed as markdown, so its absence tells
      // the two apart.
      if (f.text.markdown) line += fmt::format(",\"markdown_blocks\":{}", f.text.markdown->size());
      line += fmt::format(",\"longest_line\":{}", f.text.longest_line);
      break;
    }
    case Kind::Image:
      line += fmt::format(",\"width\":{},\"height\":{}", f.image->natural_width, f.image->natural_height);
      break;
    case Kind::Binary:
    // Both kinds carry a size and no content, and differ only in the wording of the notice.
    case Kind::TooLarge: {
      const std::string size = k7_file_core::size_text(f.size);
      line += fmt::format(",\"size\":{},\"size_text\":", f.size) + json_text(size);
      line += ",\"notice\":" + json_text(f.kind == Kind::Binary ? fmt::format("Binary file ({})", size)
                                                                : fmt::format("File too large to preview ({})", size));
      break;
    }
    case Kind::Error: line += ",\"notice\":" + json_text(f.message); break;
    // These kinds print no facts beyond the kind itself.
    case Kind::Pdf:
    case Kind::Leafsmith: break;
  }
  out << line << "}\n";
  // Binary and oversized files are valid answers and give 0; only a load error gives 1.
  return f.kind == Kind::Error ? 1 : 0;
}

}  // namespace

int run_files_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // Help is looked for in every position before any command is read, so "list -h" prints the usage
  // and lists nothing.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
  }
  const auto usage = [&](std::string_view what) {
    err << "k7-files: " << what << "\n" << kUsage;
    return 2;
  };
  if (args.empty()) return usage("missing command");
  const std::string& command = args[0];
  // The check for empty arguments above makes both args[0] and subspan(1) valid; a bare command
  // leaves an empty rest.
  const std::span<const std::string> rest = args.subspan(1);
  if (command == "list") {
    if (rest.size() != 1) return usage("list takes one folder");
    return list(rest, out);
  }
  if (command == "icon") {
    if (rest.empty()) return usage("icon takes paths");
    return icon(rest, out);
  }
  if (command == "transfer") {
    // The count is tested first, so rest[0] is read only when it exists.
    if (rest.size() < 4 || (rest[0] != "--copy" && rest[0] != "--move"))
      return usage("transfer takes --copy or --move, ROOT, DEST and files");
    return transfer(rest, out);
  }
  if (command == "search-query") {
    const int code = search_query(rest, out, err);
    // Codes 0 and 1 pass through unchanged; only the negative one becomes a usage error.
    return code < 0 ? usage("search-query takes [--regex] [--word] [--case] [--include TEXT] QUERY") : code;
  }
  if (command == "load") {
    if (rest.size() != 1) return usage("load takes one file");
    return load(rest[0], out);
  }
  return usage("unknown command " + command);
}

}  // namespace k7_files
