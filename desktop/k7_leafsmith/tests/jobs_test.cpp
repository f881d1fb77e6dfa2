// The document jobs: finding or opening a document, render passes, the
// hand-over to the viewer's record, the focus, active-document and delayed
// focus jobs.
#include <thread>

#include "desktop/k7_leafsmith/jobs.hpp"
#include "desktop/k7_leafsmith/pages.hpp"
#include "desktop/k7_leafsmith/tests/link_fixture.hpp"
#include "platform/log.hpp"

namespace k7_leafsmith::test {
namespace {

using k7_fake_leafsmith::Fault;
using k7_json::JsonValue;

// The documents text goes in unquoted, so a case can also pass something that is not a list. The
// line end is needed because RawPeer sends a reply exactly as given and the link reads up to a
// newline.
std::string inspect_reply(const std::string& documents) {
  return "{\"ok\":true,\"result\":{\"documents\":" + documents + "}}\n";
}

// Runs each case against a scripted peer and compares both the outcome and the exact requests
// sent. An unwanted switch of windows or a second open therefore fails the case even when the
// returned id is right.
TEST(LeafsmithShowDocument, FindsOrOpensWithoutChangingTheFrontWindow) {
  struct Case {
    const char* name;
    std::string documents;           // the ui.inspect answer's "documents"; TARGET stands for the path
    std::vector<std::string> later;  // replies after ui.inspect
    std::string asked;               // the path asked for (TARGET, or another spelling of it)
    std::string want;                // the id, or "error: " and the text
    std::vector<std::string> sent;   // the requests after auth, method and params
  };
  // Compared as text after parsing and writing again, so the key order here has to match what the
  // JSON writer gives for the request.
  const std::string open_params = R"({"command":"file.open","params":{"path":"TARGET"}})";
  // The first active document decides what is restored: with 7 and 8 both active, opening 9
  // switches back to 7. Nothing is switched when the opened id is already the active one (9 and
  // 9), or when the first active entry has no id, even if a later active entry has one (2).
  const std::vector<Case> cases = {
      {"already open", R"([{"id":3,"path":"/x","active":true},{"id":4,"path":"TARGET","active":false}])", {}, "TARGET",
       "4", {"ui.inspect {}"}},
      {"named another way", R"([{"id":4,"path":"TARGET"}])", {}, "SPELLED", "4", {"ui.inspect {}"}},
      {"opened as 9 while 7 is active",
       R"([{"id":6,"path":"/a","active":false},{"id":7,"path":"/b","active":true},{"id":8,"path":"/c","active":true}])",
       {R"({"ok":true,"result":{"id":9}})" "\n", R"({"ok":true})" "\n"}, "TARGET", "9",
       {"ui.inspect {}", "engine.execute " + open_params, R"(view.switchWindows {"id":7})"}},
      {"opened as the active one", R"([{"id":9,"path":"/b","active":true}])", {R"({"ok":true,"result":{"id":9}})" "\n"},
       "TARGET", "9", {"ui.inspect {}", "engine.execute " + open_params}},
      {"the match has no id, the active one no id either",
       R"([{"path":"TARGET","active":true},{"id":2,"path":"/b","active":true}])",
       {R"({"ok":true,"result":{"id":5}})" "\n"}, "TARGET", "5", {"ui.inspect {}", "engine.execute " + open_params}},
      {"documents not a list", R"({"id":1})", {R"({"ok":true,"result":{"id":1}})" "\n"}, "TARGET", "1",
       {"ui.inspect {}", "engine.execute " + open_params}},
      {"a failed switch back is no matter", R"([{"id":7,"path":"/b","active":true}])",
       {R"({"ok":true,"result":{"id":9}})" "\n", R"({"ok":false,"error":"busy"})" "\n"}, "TARGET", "9",
       {"ui.inspect {}", "engine.execute " + open_params, R"(view.switchWindows {"id":7})"}},
      {"no id in the answer", "[]", {R"({"ok":true,"result":{"id":"9"}})" "\n"}, "TARGET",
       "error: Leafsmith opened no document", {"ui.inspect {}", "engine.execute " + open_params}},
      {"open refused", "[]", {R"({"ok":false,"error":"locked"})" "\n"}, "TARGET", "error: engine.execute: locked",
       {"ui.inspect {}", "engine.execute " + open_params}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    // The other spelling walks through a/.., which the file system can resolve only if the folder
    // a exists.
    std::filesystem::create_directories(f.dir / "a");
    k7_testing::write_bytes(f.dir / "doc.docx", "x");
    // The scratch folder may itself lie behind a symbolic link, so the expected path is the
    // resolved one. The spelled-out path must match it too.
    const std::string target = std::filesystem::canonical(f.dir / "doc.docx").string();
    auto fill = [&](std::string s) {
      for (std::size_t at; (at = s.find("TARGET")) != std::string::npos;) s.replace(at, 6, target);
      return s;
    };
    // The first scripted reply answers ui.inspect; RawPeer answers auth by itself, so auth takes
    // no entry here.
    std::vector<std::string> replies{inspect_reply(fill(c.documents))};
    replies.insert(replies.end(), c.later.begin(), c.later.end());
    // Has to come before the connect: the constructor puts its own port into the fixture's
    // environment and writes the key file for that port.
    RawPeer peer(f, replies);
    auto connection = leafsmith_connect(f.link());
    ASSERT_TRUE(connection) << connection.error();
    const std::filesystem::path asked =
        c.asked == "SPELLED" ? (f.dir / "." / "a" / ".." / "doc.docx") : std::filesystem::path(target);
    auto id = leafsmith_show_document(*connection, asked);
    EXPECT_EQ(id ? std::to_string(*id) : "error: " + id.error(), c.want);
    std::vector<std::string> sent;
    // The peer records a line before it answers it, so after the call has had its last reply the
    // list is complete.
    const auto lines = peer.lines();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      auto v = k7_json::parse_json(lines[i]);
      ASSERT_TRUE(v);
      sent.push_back(std::string(*v->get("method").as_string()) + " " + k7_json::to_json_text(v->get("params")));
    }
    std::vector<std::string> want_sent;
    for (const std::string& s : c.sent) want_sent.push_back(fill(s));
    EXPECT_EQ(sent, want_sent);
  }
}

// Records what a render job delivers.
struct Deliveries {
  // Guards items, since a job may deliver on its own thread while the test thread takes.
  std::mutex m;
  std::vector<std::string> items;  // "total N changed a,b" or "error TEXT"
  // Atomic because the test clears it while a job on another thread is reading it.
  std::atomic<bool> alive{true};
  // The callbacks keep a plain pointer to this object, so it must outlive the job that gets the
  // target. The tests declare it before the job for that reason.
  LeafsmithPageTarget target() {
    LeafsmithPageTarget t;
    t.alive = [this] { return alive.load(); };
    // No value means the page is accepted, a text is the reason for refusing it. Only the first
    // four bytes are compared, which is enough to tell a rendered page from other content.
    t.check_page = [](const std::string& png) -> std::optional<std::string> {
      if (!png.starts_with("\x89PNG")) return std::string("not a PNG");
      return std::nullopt;
    };
    t.deliver = [this](const std::expected<LeafsmithPages, std::string>& r) {
      std::string s;
      if (!r) s = "error " + r.error();
      else {
        // With no changed page the text ends at the word changed, as in "total 4 changed"; that
        // still counts as a delivery, unlike an empty list of items.
        s = "total " + std::to_string(r->total) + " changed";
        for (const auto& [i, png] : r->changed) s += " " + std::to_string(i);
      }
      std::lock_guard lock(m);
      items.push_back(s);
      return alive.load();
    };
    return t;
  }
  // Empties the list as it reads it, so each step of a test sees only what was delivered since the
  // step before.
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    return std::exchange(items, {});
  }
};

// A form feed stands between pages, not after the last one: n = 2 gives "page 1\nline two\n\fpage
// 2\nline two\n". The fake's page count follows from these separators.
std::string pages_text(int n, const std::string& stem = "page") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "\f" : "") + stem + " " + std::to_string(i + 1) + "\nline two\n";
  return s;
}

// Each case drives one job through several passes by calling run_pass directly, so no pass
// interval or thread is involved. What a step expects depends on the steps before it, because the
// job remembers its connection and the pages it delivered.
TEST(LeafsmithRenderJob, PassesTable) {
  using End = LeafsmithRenderJob::PassEnd;
  // One pass: before prepares the document or the fake, then the pass must end as given and
  // deliver exactly these items.
  struct Step {
    std::function<void(LinkFixture&, std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith>&, const std::filesystem::path&)>
        before;
    End end;
    std::vector<std::string> delivered;
  };
  auto write = [](std::string text) {
    return [text](LinkFixture&, auto&, const std::filesystem::path& doc) { k7_testing::write_bytes(doc, text); };
  };
  auto fault = [](Fault f) { return [f](LinkFixture&, auto& fake, const std::filesystem::path&) { fake->add_fault(f); }; };
  auto restart = [](LinkFixture& f, auto& fake, const std::filesystem::path&) {
    // The old fake has to go first, because the new one listens on the same port. Assigning
    // directly would start the new one while the old one still held it.
    fake.reset();
    fake = f.start_fake();
  };
  // Ends the fake but keeps the object, so a later step can still replace it through restart.
  auto stop = [](LinkFixture&, auto& fake, const std::filesystem::path&) { fake->stop(); };
  auto nothing = [](LinkFixture&, auto&, const std::filesystem::path&) {};
  std::string page2_changed = pages_text(3);
  // Only the text of the second page differs, so the pass that follows must report index 1 alone.
  page2_changed.replace(page2_changed.find("page 2"), 6, "PAGE 2");
  // Some passes deliver without a changed page: going from five pages to four changes only the
  // total, and a count of 0 is delivered once and then counts as unchanged. A missing or negative
  // count becomes 1, while the largest unsigned one stays the total though only indexes 0 to 39
  // are rendered. After the vanished page file both pages go out, since the failed pass delivered
  // none.
  const struct {
    const char* name;
    std::string start;
    std::vector<Step> steps;
  } cases[] = {
      {"one page of three changes",
       pages_text(3),
       {{nothing, End::Delivered, {"total 3 changed 0 1 2"}},
        {nothing, End::Unchanged, {}},
        {write(page2_changed), End::Delivered, {"total 3 changed 1"}}}},
      {"five pages become four", pages_text(5),
       {{nothing, End::Delivered, {"total 5 changed 0 1 2 3 4"}}, {write(pages_text(4)), End::Delivered, {"total 4 changed"}}}},
      {"sixty pages render forty", pages_text(60),
       {{nothing, End::Delivered, {"total 60 changed 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 "
                                   "26 27 28 29 30 31 32 33 34 35 36 37 38 39"}}}},
      {"no page count counts as one", pages_text(3),
       {{fault({.method = "document.inspect", .action = Fault::Action::Result, .text = R"({"revision":1})"}),
         End::Delivered, {"total 1 changed 0"}}}},
      {"a page count that is no unsigned number counts as one", pages_text(3),
       {{fault({.method = "document.inspect", .action = Fault::Action::Result, .text = R"({"pages":-3})"}),
         End::Delivered, {"total 1 changed 0"}}}},
      {"the largest page count renders forty", pages_text(41),
       {{fault({.method = "document.inspect", .action = Fault::Action::Result, .text = R"({"pages":18446744073709551615})"}),
         End::Delivered, {"total 18446744073709551615 changed 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 "
                          "23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39"}}}},
      {"no pages reports once", pages_text(1),
       {{fault({.method = "document.inspect", .action = Fault::Action::Result, .text = R"({"pages":0})"}),
         End::Delivered, {"total 0 changed"}},
        {nothing, End::Unchanged, {}}}},
      {"the tool quits during page 2, a page changes meanwhile", pages_text(3),
       {{nothing, End::Delivered, {"total 3 changed 0 1 2"}},
        {write(page2_changed), End::Unchanged, {}},  // placeholder replaced below
       }},
      {"a vanished page file fails the pass", pages_text(2),
       {{fault({.method = "ui.render", .occurrence = 2, .action = Fault::Action::Result, .text = "null"}), End::Failed,
         {"error No such file or directory (os error 2)"}},
        {nothing, End::Delivered, {"total 2 changed 0 1"}}}},
      {"after a failure the next pass delivers though nothing changed", pages_text(2),
       {{nothing, End::Delivered, {"total 2 changed 0 1"}},
        // The connection went with the old tool; the next pass reconnects
        // and delivers though no page changed.
        {restart, End::Failed, {"error Leafsmith closed the connection"}},
        {nothing, End::Delivered, {"total 2 changed"}},
        {nothing, End::Unchanged, {}},
        {stop, End::Failed, {"error Leafsmith closed the connection"}},
        {nothing, End::Failed, {"error Leafsmith is not running"}},
        {restart, End::Delivered, {"total 2 changed"}},
        {nothing, End::Unchanged, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    auto fake = f.start_fake();
    ASSERT_TRUE(fake);
    const auto doc = f.dir / "doc.docx";
    k7_testing::write_bytes(doc, c.start);
    Deliveries d;
    // One job for all steps of the case; a new one for each step would forget the delivered pages
    // and report them all as changed again.
    LeafsmithRenderJob job(doc, f.link(), d.target());
    // Copied because the table is constant and the case below replaces one step and adds another.
    std::vector<Step> steps = c.steps;
    // This case is picked by the start of its name, so renaming it in the table would leave the
    // placeholder step in force.
    if (std::string_view(c.name).starts_with("the tool quits")) {
      // Pass 2 dies at its second page; the third page changed meanwhile;
      // the tool comes back; the next pass compares with the pages last
      // delivered, so only the third goes out.
      std::string third_changed = page2_changed;
      third_changed.replace(third_changed.find("page 3"), 6, "PAGE 3");
      // Renders are counted over the fake's whole life: the first pass uses 1 to 3, so the fifth
      // is the second page of the second pass.
      steps[1] = {[page2_changed](LinkFixture&, auto& fk, const std::filesystem::path& p) {
                    k7_testing::write_bytes(p, page2_changed);
                    fk->add_fault({.method = "ui.render", .occurrence = 5, .action = Fault::Action::Quit});
                  },
                  End::Failed, {"error Leafsmith closed the connection"}};
      // The failed pass delivered only its error, so the comparison is still with the pages of the
      // first pass. Page 2 changed before the tool quit and page 3 after, hence indexes 1 and 2.
      steps.push_back({[third_changed](LinkFixture& fx, auto& fk, const std::filesystem::path& p) {
                         k7_testing::write_bytes(p, third_changed);
                         fk.reset();
                         fk = fx.start_fake();
                       },
                       End::Delivered, {"total 3 changed 1 2"}});
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i].before(f, fake, doc);
      EXPECT_EQ(job.run_pass(), steps[i].end) << "step " << i;
      EXPECT_EQ(d.take(), steps[i].delivered) << "step " << i;
    }
    EXPECT_EQ(f.starts, 0);  // a tool that went away is never started again
  }
}

// The job may start the tool for its first connection only. Once that connection is lost, later
// passes just try to connect and report the failure, so a tool the user has closed does not come
// back.
TEST(LeafsmithRenderJob, StartsTheToolOnceAndNeverAgain) {
  LinkFixture f;
  std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith> fake;
  // The pointer stays null until the first pass starts the tool, and the callback holds a
  // reference to it; stopping the fake further down relies on that first pass having filled it.
  f.start_fake_when_launched(fake);
  k7_testing::write_bytes(f.dir / "doc.docx", pages_text(1));
  Deliveries d;
  LeafsmithRenderJob job(f.dir / "doc.docx", f.link(), d.target());
  EXPECT_EQ(job.run_pass(), LeafsmithRenderJob::PassEnd::Delivered);
  EXPECT_EQ(f.starts, 1);
  fake->stop();
  EXPECT_EQ(job.run_pass(), LeafsmithRenderJob::PassEnd::Failed);
  EXPECT_EQ(job.run_pass(), LeafsmithRenderJob::PassEnd::Failed);
  EXPECT_EQ(d.take(), (std::vector<std::string>{"total 1 changed 0", "error Leafsmith closed the connection",
                                                "error Leafsmith is not running"}));
  EXPECT_EQ(f.starts, 1);
}

TEST(LeafsmithRenderJob, StopsWhenTheViewerLetsGoAndLeavesNoFolder) {
  LinkFixture f;
  auto fake = f.start_fake();
  ASSERT_TRUE(fake);
  k7_testing::write_bytes(f.dir / "doc.docx", pages_text(2));
  Deliveries d;
  std::filesystem::path folder;
  std::atomic<bool> ended{false};
  // The job lives inside the thread's function, so its destructor has run by the time the thread
  // is joined and the folder can be checked.
  std::thread runner([&] {
    LeafsmithRenderJob job(f.dir / "doc.docx", f.link(), d.target());
    folder = job.folder();
    job.run();
    ended = true;
  });
  // Waits for eight requests, enough to be past the first pass, but gives up after 1000 sleeps of
  // 5 ms, about 5 seconds.
  for (int i = 0; i < 1000 && fake->methods().size() < 8; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(ended);  // the document is unchanged: the job keeps asking
  d.alive = false;
  // Returns only if the job notices that the viewer let go. It also orders the runner's write of
  // the folder path before the reads below, so that path needs no lock.
  runner.join();  // within one pass
  EXPECT_TRUE(ended);
  // An empty path does not exist either, so without this check the test for the removed folder
  // could pass for nothing.
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.filename().string().starts_with("quillmarsh-leafsmith-" + std::to_string(::getpid()) + "-"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The last passes only asked whether the document changed.
  const auto methods = fake->methods();
  EXPECT_EQ(methods.back(), "document.inspect");
}

// Neither document exists: making a job creates its folder but does not touch the document. Both
// jobs are alive together, so their folders have to differ within one process.
TEST(LeafsmithRenderJob, JobFoldersArePrivateAndDistinct) {
  LinkFixture f;
  Deliveries d;
  LeafsmithRenderJob a(f.dir / "a.docx", f.link(), d.target());
  LeafsmithRenderJob b(f.dir / "b.docx", f.link(), d.target());
  EXPECT_NE(a.folder(), b.folder());
  const auto perms = std::filesystem::status(a.folder()).permissions();
  // The mask keeps the nine permission bits and drops special ones such as set-group-id, so the
  // result must be exactly 0700.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// Takes one record through an error, a result, the dropped flag and finally its destruction,
// counting repaints along the way.
TEST(LeafsmithPages, DeliveryIntoTheViewersRecord) {
  auto record = std::make_shared<k7_file_core::PageJobState>();
  int repaints = 0;
  const k7_file_core::Repaint repaint = [&](std::string_view) { ++repaints; };
  const std::string png = k7_fake_leafsmith::render_page_png("text", 1, 20, 30);

  EXPECT_TRUE(deliver_leafsmith_pages(record, repaint, std::unexpected(std::string("Leafsmith is not running"))));
  {
    // Delivery takes this same mutex, which is not recursive, so each block of checks must end
    // before the next delivery.
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->done);
    // The prefix is added even when the text already begins with the tool's name.
    EXPECT_EQ(record->error, "Leafsmith: Leafsmith is not running");
    // An error leaves the totals alone; here they were never set.
    EXPECT_FALSE(record->page_total);
  }
  EXPECT_TRUE(deliver_leafsmith_pages(record, repaint, LeafsmithPages{{{0, png}, {2, png}}, 60}));
  {
    std::lock_guard lock(record->mutex);
    EXPECT_FALSE(record->error);
    EXPECT_EQ(record->page_total, 60u);
    EXPECT_EQ(record->page_limit, 40u);
    ASSERT_EQ(record->finished_pages.size(), 2u);
    // The first member is the page's index in the document, not its place in the list: the second
    // entry is page index 2.
    EXPECT_EQ(record->finished_pages[1].first, 2u);
    EXPECT_EQ(record->finished_pages[1].second.width, 20u);
    EXPECT_EQ(record->finished_pages[1].second.height, 30u);
  }
  EXPECT_EQ(repaints, 2);

  // The page target refuses a page file that holds text.
  const LeafsmithPageTarget target = leafsmith_page_target(record, repaint);
  EXPECT_TRUE(target.alive());
  // No value means accepted, so the real PNG gives false and the text file gives true.
  EXPECT_FALSE(target.check_page(png));
  EXPECT_TRUE(target.check_page("just some text"));

  // The viewer let go: nothing is delivered, no repaint.
  record->dropped = true;
  EXPECT_FALSE(target.alive());
  EXPECT_FALSE(deliver_leafsmith_pages(record, repaint, LeafsmithPages{}));
  // Until now the record existed but was marked dropped. With the last owner gone the weak pointer
  // itself fails, which is the other way a viewer lets go.
  record.reset();
  EXPECT_FALSE(target.deliver(LeafsmithPages{}));
  // Still the two from the error and the first result.
  EXPECT_EQ(repaints, 2);
}

TEST(LeafsmithFocusJob, OpensBringsToFrontOrWarns) {
  LinkFixture f;
  auto fake = f.start_fake();
  ASSERT_TRUE(fake);
  k7_testing::write_bytes(f.dir / "doc.docx", "x");
  // Becomes document 1 and the active one, so opening the test's document as 2 has a front window
  // to restore.
  fake->open_document("/elsewhere");
  leafsmith_focus_job(f.dir / "doc.docx", f.link());
  // Showing a document restores the front window, so the focus job needs a second switch to bring
  // the new document forward before ui.focus.
  EXPECT_EQ(fake->methods(), (std::vector<std::string>{"auth", "ui.inspect", "engine.execute", "view.switchWindows",
                                                       "view.switchWindows", "ui.focus"}));
  // Opened as 2 while 1 was in front: the switch back to 1, then to 2.
  EXPECT_EQ(k7_json::to_json_text(fake->log()[4].get("params")), "{\"id\":2}");
  EXPECT_EQ(fake->active(), 2u);

  fake->stop();
  // With the fake stopped and no program found, the job cannot start the tool and has to end in a
  // warning.
  f.tool_installed = false;
  // Made only now, so it holds just the lines of the second run.
  platform::RecordingLogSink sink;
  leafsmith_focus_job(f.dir / "doc.docx", f.link());
  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(sink.lines(), (std::vector<Line>{{"k7_leafsmith", "cannot show " + (f.dir / "doc.docx").string() +
                                                                  " in Leafsmith: Leafsmith is not installed"}}));
}

// This job only reads from a tool that is already running; it never starts one.
TEST(LeafsmithActiveDocumentJob, LeavesThePathOrWarns) {
  LinkFixture f;
  auto slot = std::make_shared<ActivePathSlot>();
  platform::RecordingLogSink sink;
  // Not running: a warning, the slot untouched, nothing started.
  slot->path = "waiting";
  leafsmith_active_document_job(f.link(), slot);
  EXPECT_EQ(slot->take(), "waiting");
  EXPECT_EQ(f.starts, 0);
  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(sink.lines(),
            (std::vector<Line>{{"k7_leafsmith", "cannot read Leafsmith's active document: Leafsmith is not running"}}));

  auto fake = f.start_fake();
  ASSERT_TRUE(fake);
  leafsmith_active_document_job(f.link(), slot);  // no document: nothing, and no warning
  // The earlier take emptied the slot, and the job put nothing in it.
  EXPECT_FALSE(slot->take());
  fake->open_document("./rel/../x.docx");
  fake->open_document("/b.docx");
  // The documents got ids 1 and 2 in the order of opening; choosing 1 shows that the active one is
  // read, not the latest.
  fake->set_active(1);
  // Taken beforehand so that the check measures this run alone.
  const int repaints = f.repaints;
  leafsmith_active_document_job(f.link(), slot);
  EXPECT_EQ(slot->take(), "./rel/../x.docx");  // as the tool gave it
  EXPECT_EQ(f.repaints, repaints + 1);
  // Still the one warning from the first run: neither a missing document nor a success logs
  // anything.
  EXPECT_EQ(sink.lines().size(), 1u);
}

TEST(LeafsmithDelayedFocus, FocusesAfterTheDelay) {
  LinkFixture f;
  // Its sleeps return at once and are recorded, so the test checks the length of the delay without
  // waiting for it.
  auto clock = std::make_shared<StepClock>();
  LeafsmithLink link = f.link();
  link.clock = clock;
  // Brings back the default timings; the fixture's link would otherwise sleep 10 ms instead of
  // 400.
  link.timings = {};
  delayed_window_focus(link);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::milliseconds>{400ms}));
  EXPECT_EQ(f.focuses, 1);
  EXPECT_EQ(f.repaints, 1);
}

// The fixture replaces all eight waits with short ones, so a changed default would go mostly
// unnoticed without this check.
TEST(LeafsmithTimings, TheToolsUsualValues) {
  const LeafsmithTimings t;
  EXPECT_EQ(t.connect, 500ms);
  EXPECT_EQ(t.read, 10000ms);
  EXPECT_EQ(t.launch_poll, 200ms);
  EXPECT_EQ(t.launch_window, 20000ms);
  EXPECT_EQ(t.focus_after_launch, 400ms);
  EXPECT_EQ(t.delayed_focus, 400ms);
  EXPECT_EQ(t.pass_interval, 300ms);
  EXPECT_EQ(t.retry_pause, 2000ms);
}

}  // namespace
}  // namespace k7_leafsmith::test
