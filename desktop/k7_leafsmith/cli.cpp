/*
 * Turns a command line into calls on the Leafsmith link and the render job, and their outcome into
 * text and an exit code. leafsmith_cli picks the command by its first argument and, except for
 * help and render, by the exact argument count, so a known command with too many or too few
 * arguments ends in the usage error at the bottom. Commands that talk to Leafsmith stop at the
 * first step that fails and print its error text. render parses its own options, then drives a
 * LeafsmithRenderJob pass by pass on the calling thread, and the job reports back through a
 * callback.
 */
#include "desktop/k7_leafsmith/cli.hpp"

#include <charconv>

#include <fmt/format.h>

#include "desktop/k7_leafsmith/jobs.hpp"

namespace k7_leafsmith {

namespace {

constexpr std::string_view kUsage =
    "usage: k7-leafsmith COMMAND\n"
    "  port                          the control port\n"
    "  profile                       the profile folder (where the control key lies)\n"
    "  request METHOD PARAMS_JSON    connect, authenticate, send; print the result\n"
    "  show PATH                     find or open PATH in Leafsmith; print its id\n"
    "  render PATH --passes N [--out DIR]\n"
    "                                N render passes, one line per delivery; pages kept in DIR\n"
    "  installed PATH                whether the viewer shows PATH through Leafsmith\n"
    "  launch                        connect, starting Leafsmith when it does not answer\n"
    "Settings: QUILLMARSH_LEAFSMITH_PORT, QUILLMARSH_LEAFSMITH_PROFILE,\n"
    "QUILLMARSH_LEAFSMITH_HOME, HOME; the tool is `leafsmith` on PATH.\n";

int usage(std::ostream& err, std::string_view why) {
  err << "k7-leafsmith: " << why << "\n" << kUsage;
  return 2;
}

int failed(std::ostream& err, const std::string& text) {
  err << text << "\n";
  return 1;
}

// Lists page indexes counted from 0, so a change to the first and third pages gives "0,2".
std::string changed_list(const LeafsmithPages& pages) {
  std::string s;
  for (const auto& [i, png] : pages.changed) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s.empty() ? "none" : s;
}

int render(const std::vector<std::string>& args, const LeafsmithLink& link, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return usage(err, "render needs a PATH");
  // -1 stands for "not given"; the check after the loop relies on it to make --passes mandatory.
  int passes = -1;
  std::optional<std::filesystem::path> keep;
  for (std::size_t i = 2; i < args.size(); ++i) {
    // An option that comes last, without its value, fails this test and ends as an unknown
    // argument.
    if (args[i] == "--passes" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      // from_chars stops at the first character that is no digit, so "3x" yields 3 with `end` at
      // the x; comparing `end` with the end of the text refuses it.
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), passes);
      if (ec != std::errc() || end != v.data() + v.size() || passes < 1) return usage(err, "--passes needs a count");
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      keep = args[++i];
    } else {
      return usage(err, "unknown argument " + args[i]);
    }
  }
  if (passes < 1) return usage(err, "render needs --passes N");
  bool last_failed = false;
  LeafsmithPageTarget target;
  // The callback refers to locals of this function, so the job must not outlive them; it is
  // declared after them and is destroyed first. `alive` and `check_page` stay unset, which the job
  // takes as a viewer that is still there and pages that need no check.
  target.deliver = [&](const std::expected<LeafsmithPages, std::string>& result) {
    last_failed = !result;
    if (!result) out << "error " << result.error() << "\n";
    else
      out << fmt::format("pages total {} limit {} changed {}\n", result->total,
                         std::min(result->total, kMaxRenderedPages), changed_list(*result));
    // Shows each line at once, even when the output is a pipe and the next pass is still waiting.
    out.flush();
    return true;
  };
  LeafsmithRenderJob job(args[1], link, std::move(target));
  if (keep) {
    std::error_code ec;
    // The folder is created before the job is switched to it, so a failure here leaves the job
    // with its temporary folder, which its destructor removes.
    std::filesystem::create_directories(*keep, ec);
    if (ec) return failed(err, fmt::format("cannot create {}: {}", keep->string(), ec.message()));
    job.keep_folder(*keep);
  }
  for (int p = 0; p < passes; ++p) {
    // The pause falls between passes only: three passes wait twice.
    if (p > 0) sleep_on(*link.clock, link.timings.pass_interval);
    const auto end = job.run_pass();
    // These two ends never reach the callback, so their line is printed here; that keeps one line
    // per pass.
    if (end == LeafsmithRenderJob::PassEnd::Unchanged || end == LeafsmithRenderJob::PassEnd::Quiet) {
      out << "unchanged\n";
      last_failed = false;
    }
  }
  return last_failed ? 1 : 0;
}

}  // namespace

int leafsmith_cli(const std::vector<std::string>& args, const LeafsmithLink& link, std::ostream& out,
                  std::ostream& err) {
  if (args.empty()) return usage(err, "no command");
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "--help") {
    out << kUsage;
    return 0;
  }
  if (cmd == "port" && args.size() == 1) {
    out << leafsmith_port(link) << "\n";
    return 0;
  }
  if (cmd == "profile" && args.size() == 1) {
    out << leafsmith_profile_dir(link).string() << "\n";
    return 0;
  }
  if (cmd == "request" && args.size() == 3) {
    // Parsed before connecting, so malformed JSON is a usage error (2) and Leafsmith is not
    // contacted.
    auto params = k7_json::parse_json(args[2]);
    if (!params) return usage(err, "PARAMS_JSON: " + params.error());
    auto c = leafsmith_connect(link);
    if (!c) return failed(err, c.error());
    auto r = leafsmith_request(*c, args[1], *params);
    if (!r) return failed(err, r.error());
    out << k7_json::to_json_text(*r) << "\n";
    return 0;
  }
  if (cmd == "show" && args.size() == 2) {
    // With false, a Leafsmith that does not answer is an error here and is not started.
    auto c = leafsmith_launch(link, false);
    if (!c) return failed(err, c.error());
    auto id = leafsmith_show_document(*c, args[1]);
    if (!id) return failed(err, id.error());
    out << *id << "\n";
    return 0;
  }
  if (cmd == "render") return render(args, link, out, err);
  if (cmd == "installed" && args.size() == 2) {
    out << (leafsmith_installed(link, args[1]) ? "true" : "false") << "\n";
    return 0;
  }
  if (cmd == "launch" && args.size() == 1) {
    auto c = leafsmith_launch(link, true);
    if (!c) return failed(err, c.error());
    out << "connected on port " << leafsmith_port(link) << "\n";
    return 0;
  }
  return usage(err, "unknown command or wrong arguments: " + cmd);
}

}  // namespace k7_leafsmith
