// The demo scenario, scenario files and the program's command line.
#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>

#include "testing/k7_fake_chat/fake_chat.hpp"

namespace k7_fake_chat {

using k7_chat_client::ChatFile;
using k7_chat_client::ChatMessage;
using k7_json::JsonRef;
using k7_json::JsonValue;

namespace {

// The demo's message and device times are counted back from this clock, so they differ from run to
// run while the ids stay fixed.
std::uint64_t wall_now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// An existing file is truncated, which lets the demo be built again in the same folder with the
// same bytes. A file that cannot be opened is skipped without an error.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The file has to be on disk before this runs, because its size is read from there. The id comes
// from the name without its extension: note-riunione.txt gives file-note-riunione, so two files
// that differ only in extension would share an id.
ChatFile demo_file(const std::filesystem::path& path, std::string mime) {
  ChatFile f;
  f.id = "file-" + path.stem().string();
  f.name = path.filename().string();
  std::error_code ec;
  f.size = std::filesystem::file_size(path, ec);
  f.mime = std::move(mime);
  f.local_path = path.string();
  return f;
}

// A 64 × 40 gradient.
void write_demo_png(const std::filesystem::path& path) {
  constexpr int w = 64, h = 40;
  // Three bytes per pixel, row after row without padding: 64 * 40 * 3 = 7680 bytes.
  std::vector<unsigned char> px(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(y * w + x) * 3];
      // The factors keep both colours within one byte: x ends at 63 * 4 = 252 and y at 39 * 6 =
      // 234. A larger picture needs smaller factors or the gradient wraps.
      p[0] = static_cast<unsigned char>(x * 4);
      p[1] = static_cast<unsigned char>(y * 6);
      p[2] = 160;
    }
  stbi_write_png(path.string().c_str(), w, h, 3, px.data(), w * 3);
}

}  // namespace

// Files come first, then the account, then the messages, since demo_file measures what was
// written. The ids are tied by hand: users, devices, channels, orgs and message ids recur in
// several places and have to change together.
Scenario demo_scenario(const std::filesystem::path& files) {
  Scenario sc;
  sc.name = "demo";
  // A folder that exists already is no error here, and with the error code a failure does not
  // throw.
  std::error_code ec;
  std::filesystem::create_directories(files, ec);
  const auto png = files / "schermata-login.png";
  const auto txt = files / "note-riunione.txt";
  const auto pdf = files / "preventivo.pdf";
  write_demo_png(png);
  write_file(txt, "Note della riunione\n- rilascio venerdì\n- rivedere il login\n");
  write_file(pdf, "%PDF-1.4\n% stand-in\n");
  write_file(files / "preventivo.pdf.md", "# Preventivo\n\nTotale: 1.200 EUR\n");

  ChatSnapshot& a = sc.account;
  a.email = "ada@example.com";
  a.workspace = "Torvale";
  a.org = "torvale-internal";
  // The first workspace repeats the org, name and channels set on the account itself; the personal
  // one is the org that other_messages has an entry for.
  a.workspaces = {{"torvale-internal", "Torvale", {"generale", "progetto", "design"}, "u-marco", false},
                  {"ada-personal", "Ada", {"appunti"}, std::nullopt, true}};
  a.host = "chat.torvale.example";
  a.device = "dev-laptop";
  a.user = "u-ada";
  a.name = "Ada Rossi (portatile)";
  a.channels = {"generale", "progetto", "design"};
  // The last peer is the account's own device and user. Marco comes before the other online peer,
  // which makes him the colleague who writes.
  a.peers = {{"dev-marco", "u-marco", "Marco Bianchi (ufficio)", true},
             {"dev-anna", "u-anna", "Anna Verdi (pc)", false},
             {"dev-luca", "u-luca", "Luca Neri", true},
             {"dev-laptop", "u-ada", "Ada Rossi (portatile)", true}};
  a.connected = true;
  a.utc_offset_minutes = 60;
  a.devices = {{"dev-laptop", "Portatile di Ada", wall_now_ms() - 3'600'000, false},
               {"dev-phone", "Telefono di Ada", wall_now_ms() - 86'400'000, false}};
  // Each suggestion fills one of its two optional values: the first carries a ready reply, the
  // second the path of the notes file.
  a.suggestions = {{"sug-1", "Rispondi a Marco", "Marco chiede lo stato del login.", "progetto", std::nullopt,
                    std::string("Il login è pronto per la revisione.")},
                   {"sug-2", "Condividi le note", "Le note della riunione sono pronte.", "generale", txt.string(),
                    std::nullopt}};

  // 40 messages over three days.
  const std::uint64_t start = wall_now_ms() - 3ull * 86'400'000;
  const char* senders[][2] = {{"u-marco", "Marco Bianchi (ufficio)"},
                              {"u-anna", "Anna Verdi (pc)"},
                              {"u-luca", "Luca Neri"},
                              {"u-ada", "Ada Rossi (portatile)"}};
  const char* channels[] = {"generale", "progetto", "design"};
  for (int i = 0; i < 40; ++i) {
    ChatMessage m;
    m.seq = static_cast<std::uint64_t>(i + 1);
    m.id = fmt::format("msg-{:02}", i + 1);
    m.channel = channels[i % 3];
    // Channels repeat every 3 messages and senders every 4, so the pairs repeat after 12 and each
    // sender writes in each channel.
    m.user = senders[i % 4][0];
    m.name = senders[i % 4][1];
    // Messages are 100 minutes apart. The last one is 39 * 100 minutes = 65 hours after a start 72
    // hours ago, so it is about 7 hours old and no time lies in the future.
    m.ts = start + static_cast<std::uint64_t>(i) * 6'000'000;
    m.received_at = m.ts;
    m.text = fmt::format("Messaggio {} in #{}", i + 1, m.channel);
    // The index is one below the number in the id: i == 10 is msg-11, sent by Luca (10 % 4 = 2),
    // and it answers msg-04, which Ada sent (3 % 4 = 3).
    if (i == 10) {
      m.reply_to = "msg-04";
      m.text = "Sì, ci penso io.";
    }
    if (i == 15) {
      m.text = "@Ada Rossi puoi guardare il login?";
      m.mentions = {"u-ada"};
    }
    // The three attachments differ in sender and channel: 20 is Marco in design, 25 is Anna in
    // progetto, 30 is Luca in generale.
    if (i == 20) {
      m.file = demo_file(png, "image/png");
      m.text = "Allegato: " + m.file->name;
    }
    if (i == 25) {
      m.file = demo_file(txt, "text/plain");
      m.text = "Ecco le note\nAllegato: " + m.file->name;
    }
    if (i == 30) {
      m.file = demo_file(pdf, "application/pdf");
      m.file->preview_path = (files / "preventivo.pdf.md").string();
      m.text = "Allegato: " + m.file->name;
    }
    a.messages.push_back(std::move(m));
  }
  sc.other_messages = {{"ada-personal", {}}};

  Step colleague;
  // With both values set the step runs first at 20 s and then again at 40 s, 60 s and so on.
  colleague.at_ms = 20'000;
  colleague.every_ms = 20'000;
  colleague.kind = "message";
  colleague.data = JsonValue::object({{"channel", JsonValue::of_string("progetto")},
                                      {"text", JsonValue::of_string("Aggiornamento sul rilascio: tutto in linea.")}});
  sc.steps.push_back(std::move(colleague));
  return sc;
}

// Just the demo uses the files folder; a scenario file is parsed and nothing is written. The word
// demo is taken before the disk is looked at, so a file of that name needs a path such as ./demo.
std::expected<Scenario, std::string> load_scenario(const std::string& name_or_file,
                                                   const std::filesystem::path& files) {
  if (name_or_file == "demo") return demo_scenario(files);
  std::ifstream in(name_or_file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + name_or_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = k7_json::parse_json(text);
  if (!doc) return std::unexpected(name_or_file + ": " + doc.error());
  if (!doc->is_object()) return std::unexpected(name_or_file + ": a scenario is a JSON object");
  Scenario sc;
  sc.name = name_or_file;
  auto snap = k7_chat_client::parse_chat_snapshot(doc->get("snapshot"));
  if (!snap) return std::unexpected(name_or_file + ": \"snapshot\" is not an object");
  sc.account = std::move(*snap);
  // Without a string here the default code of Scenario stays.
  if (auto code = doc->get("code").as_string()) sc.code = std::string(*code);
  for (JsonRef s : doc->get("steps").elements()) {
    Step step;
    // A time that is missing or not an unsigned number counts as 0: at the start, and without
    // repeating.
    step.at_ms = static_cast<int>(s.get("at_ms").as_unsigned().value_or(0));
    step.every_ms = static_cast<int>(s.get("every_ms").as_unsigned().value_or(0));
    step.kind = std::string(s.get("kind").as_string().value_or(""));
    // The step keeps its entire object, so the members beside "kind", such as a channel and a
    // text, are there when it runs. The reference s belongs to doc, which ends with this function.
    step.data = doc->share(s);
    if (step.kind.empty()) return std::unexpected(name_or_file + ": a step without \"kind\"");
    sc.steps.push_back(std::move(step));
  }
  return sc;
}

namespace {

constexpr std::string_view kUsage =
    "usage: k7-fake-chat [--port N] [--scenario NAME|FILE] [--signed-in] [--files DIR] [--log FILE] [--paced]\n"
    "  Serves a stand-in team chat service on 127.0.0.1 and prints \"origin http://127.0.0.1:PORT\".\n"
    "  --port N          port to bind (default: a free one)\n"
    "  --scenario S      \"demo\" (default) or a scenario file (see README.md)\n"
    "  --signed-in       start signed in\n"
    "  --files DIR       folder for the demo's and the received files (default: a temporary one)\n"
    "  --log FILE        also write the request log there, one JSON line per request\n"
    "  --paced           run the scenario's timed steps\n"
    "  --fault PATH=N    answer every request of PATH with status N and an HTML page\n";

}  // namespace

// Arguments are read left to right and the first bad one ends the parse. A repeated option takes
// its last value, while each --fault adds one more. The scenario is loaded after the loop, so
// --files may stand before or after --scenario.
std::expected<FakeChatOptions, int> parse_program_args(std::span<const std::string> args, std::ostream& out,
                                                       std::ostream& err) {
  FakeChatOptions opt;
  std::string scenario = "demo";
  auto usage_error = [&](const std::string& text) {
    err << "k7-fake-chat: " << text << "\n" << kUsage;
    return std::unexpected(2);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop does not read it as an option. Whatever follows is
    // taken, even a word with dashes: "--log --paced" logs to a file called --paced.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return std::unexpected(0);
    } else if (a == "--signed-in") {
      opt.signed_in = true;
    } else if (a == "--paced") {
      opt.paced = true;
    } else if (a == "--fault") {
      const std::string* v = value();
      // The first '=' splits the argument: /chat/config=503 gives the path /chat/config and status
      // 503. A missing value looks like a missing '=', and a number that does not parse leaves
      // status 0, which the range check refuses.
      const std::size_t eq = v ? v->find('=') : std::string::npos;
      int status = 0;
      try {
        if (eq != std::string::npos) status = std::stoi(v->substr(eq + 1));
      } catch (...) {
      }
      if (eq == std::string::npos || status < 100 || status > 599) return usage_error("--fault takes PATH=STATUS");
      opt.faults.push_back({.path = v->substr(0, eq), .status = status,
                            .body = std::string("<html><body>Errore del servizio</body></html>"),
                            .content_type = std::string("text/html")});
    } else if (a == "--port" || a == "--scenario" || a == "--files" || a == "--log") {
      const std::string* v = value();
      if (!v) return usage_error(a + " needs a value");
      if (a == "--port") {
        try {
          // stoi stops at the first character that is no digit: "80a" gives 80 with used at 2 of 3
          // characters, and is refused. Text without a number and numbers too large for an int
          // throw and end in the catch.
          std::size_t used = 0;
          const int port = std::stoi(*v, &used);
          // 0: a free port, as the default.
          if (used != v->size() || port < 0 || port > 65535) return usage_error("bad port " + *v);
          opt.port = port;
        } catch (...) {
          return usage_error("bad port " + *v);
        }
      } else if (a == "--scenario") {
        scenario = *v;
      } else if (a == "--files") {
        opt.files = *v;
      } else {
        opt.log_file = *v;
      }
    } else {
      return usage_error("unknown argument " + a);
    }
  }
  // The plain demo without a folder is left to FakeChat, which builds it when no scenario is set.
  // Otherwise it is loaded here, so that a bad file ends the program with code 1 before a server
  // exists.
  if (scenario != "demo" || !opt.files.empty()) {
    std::filesystem::path files = opt.files;
    if (files.empty()) files = std::filesystem::temp_directory_path() / "k7-fake-chat-files";
    auto sc = load_scenario(scenario, files);
    if (!sc) {
      err << "k7-fake-chat: " << sc.error() << "\n";
      return std::unexpected(1);
    }
    opt.scenario = std::move(*sc);
    // Hands the chosen folder on, so that the server works in the same one as the scenario.
    if (opt.files.empty()) opt.files = files;
  }
  return opt;
}

}  // namespace k7_fake_chat
