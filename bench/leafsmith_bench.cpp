// The Leafsmith link against the fake Leafsmith (in-process, real sockets):
//   - BM_RequestRoundTrip: one request and its reply on an open connection
//     (goal: median <= 200 us);
//   - BM_FirstPages: a 40-page document's first render pass, from the job's
//     start to the pages in the viewer's record (a pass delivers its pages
//     together, so page 1 and page 40 arrive at once), beside the fake's own
//     time for rendering and writing those pages (goal: the record holds
//     page 1 within 300 ms of the fake's render time);
//   - BM_SteadyState: one open, unchanged document (LEAFSMITH_BENCH_STEADY_S
//     seconds, 60 by default): the job's CPU time per minute and the
//     requests per second.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "desktop/k7_leafsmith/jobs.hpp"
#include "desktop/k7_leafsmith/pages.hpp"
#include "testing/k7_fake_leafsmith/fake_leafsmith.hpp"

namespace {

using namespace std::chrono_literals;

// The link's callbacks capture this and hand out pointers into port and profile, so a Rig has to
// stay at one address; its unique_ptr and its own destructor rule out copies and implicit moves.
struct Rig {
  std::filesystem::path dir;
  std::unique_ptr<k7_fake_leafsmith::FakeLeafsmith> fake;
  std::string port, profile;
  k7_leafsmith::LeafsmithLink link;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "k7-leafsmith-bench-XXXXXX").string();
    // mkdtemp overwrites the X characters inside pattern itself, so the real directory name is
    // known only after this call.
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    k7_fake_leafsmith::FakeOptions o;
    o.port = 0;
    o.profile = dir / "profile";
    auto started = k7_fake_leafsmith::FakeLeafsmith::start(o);
    if (!started) std::abort();
    fake = std::move(*started);
    // The options ask for port 0, so the number to connect to is read back from the started fake.
    port = std::to_string(fake->port());
    profile = o.profile.string();
    // Names other than these two yield null, so the process's real environment never reaches the
    // link. The returned pointers stay valid only while port and profile are left unmodified.
    link.getenv = [this](const char* name) -> const char* {
      if (std::string_view(name) == "QUILLMARSH_LEAFSMITH_PORT") return port.c_str();
      if (std::string_view(name) == "QUILLMARSH_LEAFSMITH_PROFILE") return profile.c_str();
      return nullptr;
    };
    link.find_tool = [] { return std::optional<std::string>(); };
  }
  ~Rig() {
    // The fake goes first, while the directory holding its profile still exists. The error_code
    // overload then keeps a failed removal from throwing out of the destructor.
    fake.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Writes plain text with a form feed before every page but the first, so 3 pages contain 2 form
  // feeds. The stream closes on return, which flushes the text before a caller uses the path.
  // Asking again for the same page count overwrites the same file.
  std::filesystem::path document(int pages) {
    const auto path = dir / ("doc" + std::to_string(pages) + ".docx");
    std::ofstream out(path);
    for (int i = 0; i < pages; ++i) out << (i ? "\f" : "") << "Page " << i + 1 << "\nA line of text on it.\n";
    return path;
  }
};

// The clock covers the calling thread alone, so both readings of a difference must be taken on the
// same thread.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_RequestRoundTrip(benchmark::State& state) {
  Rig rig;
  // Connecting before the loop keeps its cost out of the measured round trips.
  auto c = k7_leafsmith::leafsmith_connect(rig.link);
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  const auto params = k7_json::JsonValue::object({});
  for (auto _ : state) {
    auto r = k7_leafsmith::leafsmith_request(*c, "ui.focus", params);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FirstPages(benchmark::State& state) {
  Rig rig;
  const auto doc = rig.document(40);
  double total_ms = 0, fake_ms = 0;
  for (auto _ : state) {
    // The fake's counter runs on across iterations, so each one takes the difference from its own
    // starting value.
    const std::int64_t fake_before = rig.fake->render_microseconds();
    auto record = std::make_shared<k7_file_core::PageJobState>();
    const auto start = std::chrono::steady_clock::now();
    k7_leafsmith::LeafsmithRenderJob job(doc, rig.link, k7_leafsmith::leafsmith_page_target(record, nullptr));
    if (job.run_pass() != k7_leafsmith::LeafsmithRenderJob::PassEnd::Delivered) state.SkipWithError("no delivery");
    // The time is taken before the lock and the page check, so neither counts; constructing the
    // job does.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(record->mutex);
    if (record->finished_pages.size() != 40) state.SkipWithError("not 40 pages");
    // SetIterationTime expects seconds: 250 ms is passed as 0.25.
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
    fake_ms += static_cast<double>(rig.fake->render_microseconds() - fake_before) / 1000.0;
  }
  // From here fake_ms is a mean while total_ms is still a sum. With 3 iterations, sums of 600 and
  // 900 ms give 200 for the fake, 300 to page 1 and 100 over the fake.
  fake_ms /= static_cast<double>(state.iterations());
  state.counters["fake_render_ms"] = fake_ms;
  state.counters["to_page1_ms"] = total_ms / static_cast<double>(state.iterations());
  state.counters["over_fake_ms"] = total_ms / static_cast<double>(state.iterations()) - fake_ms;
}
BENCHMARK(BM_FirstPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SteadyState(benchmark::State& state) {
  const char* env = std::getenv("LEAFSMITH_BENCH_STEADY_S");
  const double seconds = env ? std::atof(env) : 60.0;
  Rig rig;
  const auto doc = rig.document(3);
  for (auto _ : state) {
    auto record = std::make_shared<k7_file_core::PageJobState>();
    double cpu = 0;
    std::size_t before = 0;
    // The passes and both CPU readings share this one thread, which keeps work done on other
    // threads out of the figure.
    std::thread runner([&] {
      k7_leafsmith::LeafsmithRenderJob job(doc, rig.link, k7_leafsmith::leafsmith_page_target(record, nullptr));
      job.run_pass();  // the first pages
      // Both baselines follow the first pass, so its requests and CPU time are left out.
      before = rig.fake->log().size();
      const double cpu0 = thread_cpu_seconds();
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (std::chrono::steady_clock::now() < end) {
        k7_leafsmith::sleep_on(*rig.link.clock, rig.link.timings.pass_interval);
        job.run_pass();
      }
      cpu = thread_cpu_seconds() - cpu0;
    });
    // The join must precede the reads below: the runner writes cpu and before without a lock.
    runner.join();
    const double requests = static_cast<double>(rig.fake->log().size() - before);
    // Scales to one minute: 0.05 s of CPU over a 30 s run gives 100 ms per minute.
    state.counters["cpu_ms_per_min"] = cpu * 1000.0 * 60.0 / seconds;
    state.counters["requests_per_s"] = requests / seconds;
  }
}
// One iteration already spans the whole configured duration.
BENCHMARK(BM_SteadyState)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
