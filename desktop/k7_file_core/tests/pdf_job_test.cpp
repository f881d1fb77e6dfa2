// The PDF job against a scripted helper: counts, pages, failures, private
// folders, and a job whose viewer went away.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/k7_file_core/pdf_job.hpp"
#include "platform/log.hpp"
#include "testing/scratch_dir.hpp"

namespace {

using k7_file_core::PageJobState;

// A copy of the shared job state taken after the job has returned, so the checks need no lock. An
// unset error means that the job reported no failure.
struct JobEnd {
  std::optional<std::uint32_t> total;
  std::size_t pages = 0;
  std::optional<std::string> error;
  bool done = false;
};

// Runs one job to its end on the calling thread. The script is written in place of a real PDF, and
// the scripted helper takes its orders from that file.
JobEnd job_run(const std::string& script, const k7_testing::ScratchDir& dir, std::uint64_t frame = 7) {
  k7_testing::write_bytes(dir / "script.pdf", script);
  auto state = std::make_shared<PageJobState>();
  k7_file_core::PdfJobSetup setup{.helper = K7_FAKE_PDF_HELPER, .temp_folder = dir / "tmp"};
  // The temp folder is apart from the script, so anything found in it afterwards was left by the
  // job.
  std::filesystem::create_directories(setup.temp_folder);
  k7_file_core::pdf_pages_job(dir / "script.pdf", state, nullptr, frame, setup);
  std::lock_guard lock(state->mutex);
  return {state->page_total, state->new_pages.size(), state->error, state->done};
}

TEST(PdfJob, HelperLinesBecomeCountsAndPages) {
  struct Case {
    std::string script;
    std::optional<std::uint32_t> total;
    std::size_t pages;
    std::optional<std::string> error;
  };
  // A count that is no number is ignored without an error, while spaces and a plus sign are
  // accepted. Failures keep the total and pages that came before them. The line limit is
  // inclusive: 65,536 bytes still pass as a page path and fail only on opening, while 70,000 are
  // refused as too long.
  const Case cases[] = {
      {"say pages 2\npage 4 6\npage 4 6\n", 2, 2, std::nullopt},
      {"say pages abc\n", std::nullopt, 0, std::nullopt},
      {"say pages  7 \n", 7, 0, std::nullopt},
      {"say pages +3\n", 3, 0, std::nullopt},
      {"say pages 0\n", 0, 0, std::nullopt},
      {"say pages 3\npage 2 2\nexit 1\n", 3, 1, "Cannot render PDF: the file is not a readable PDF"},
      {"exit 2\n", std::nullopt, 0, "Cannot render PDF: the file is not a readable PDF"},
      {"say pages 1\nbytes 2f746d702fff2e706e67\n", 1, 0, "Cannot render PDF: helper output is not valid UTF-8"},
      {"say pages 1\nsay /nonexistent/page-0001.png\n", 1, 0,
       "Cannot render PDF: No such file or directory (os error 2)"},
      {"say pages 1\nlong 70000\n", 1, 0, "Cannot render PDF: helper output line longer than 64 KiB"},
      {"say pages 1\nlong 65536\n", 1, 0, "Cannot render PDF: File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    k7_testing::ScratchDir dir("k7-pdf-job");
    const JobEnd end = job_run(c.script, dir);
    // done is set on failure as well as on success.
    EXPECT_TRUE(end.done);
    EXPECT_EQ(end.total, c.total);
    EXPECT_EQ(end.pages, c.pages);
    EXPECT_EQ(end.error, c.error);
    EXPECT_TRUE(k7_testing::names_in(dir / "tmp").empty());  // the job folder is gone
  }
}

TEST(PdfJob, PageFileThatIsNoImageEndsTheJob) {
  k7_testing::ScratchDir dir("k7-pdf-job");
  k7_testing::write_bytes(dir / "text.png", "hello");
  // The first page stays, the text file ends the job, and the valid page after it is not added:
  // one page although two were announced.
  const JobEnd end = job_run("say pages 2\npage 3 3\nsay " + (dir / "text.png").string() + "\npage 3 3\n", dir);
  EXPECT_EQ(end.pages, 1u);
  EXPECT_EQ(end.error, "Cannot render PDF: unknown image type");
}

TEST(PdfJob, NoHelperFallsBackToTheMissingThumbnailer) {
  k7_testing::ScratchDir dir("k7-pdf-job");
  platform::RecordingLogSink sink;
  auto state = std::make_shared<PageJobState>();
  k7_file_core::pdf_pages_job(dir / "a.pdf", state, nullptr, 1, {.helper = dir / "missing", .temp_folder = dir.path()});
  EXPECT_EQ(state->error, "Cannot render PDF: no page thumbnailer on this system");
  EXPECT_TRUE(state->done);
  EXPECT_EQ(sink.lines(), (std::vector<std::pair<std::string, std::string>>{
                              {"k7_file_view", "PDF helper unavailable, using Quick Look: PDF helper not found beside the program"}}));
  EXPECT_TRUE(dir.names().empty());
}

TEST(PdfJob, TwoJobsOfOneFrameEachGetAFolderOfTheirOwn) {
  k7_testing::ScratchDir dir("k7-pdf-job");
  auto a = k7_file_core::make_job_folder(dir.path(), 42, 9);
  auto b = k7_file_core::make_job_folder(dir.path(), 42, 9);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->filename().string().starts_with("quillmarsh-pdf-42-9-"));
  // Full rights for the owner and none for group or others (mode 0700).
  EXPECT_EQ(std::filesystem::status(*a).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Removal takes a link out without following it.
  k7_testing::write_bytes(dir / "keep.txt", "x");
  // The link leads back to the folder that holds keep.txt, so a removal that followed it would
  // delete that file.
  std::filesystem::create_symlink(dir.path(), *a / "link");
  k7_file_core::remove_job_folder(*a);
  EXPECT_FALSE(std::filesystem::exists(*a));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));

  // Two jobs of one frame at once both finish with their pages.
  k7_testing::write_bytes(dir / "script.pdf", "say pages 2\npage 2 2\nsleep 50\npage 2 2\n");
  std::filesystem::create_directories(dir / "tmp");
  std::vector<std::shared_ptr<PageJobState>> states{std::make_shared<PageJobState>(), std::make_shared<PageJobState>()};
  std::vector<std::thread> jobs;
  for (const auto& s : states) {
    // s is captured by value so each thread shares ownership of its state; the rest is captured by
    // reference and stays valid because the threads are joined below.
    jobs.emplace_back([&, s] {
      k7_file_core::pdf_pages_job(dir / "script.pdf", s, nullptr, 3, {.helper = K7_FAKE_PDF_HELPER, .temp_folder = dir / "tmp"});
    });
  }
  // Joining first lets the checks below read the states without taking the mutex.
  for (auto& t : jobs) t.join();
  for (const auto& s : states) {
    EXPECT_EQ(s->new_pages.size(), 2u);
    EXPECT_EQ(s->error, std::nullopt);
  }
  EXPECT_TRUE(k7_testing::names_in(dir / "tmp").empty());
}

TEST(PdfJob, DroppedDocumentStopsTheHelperAndItsFolder) {
  k7_testing::ScratchDir dir("k7-pdf-job");
  // One page arrives, then the helper pauses for a minute (60,000 ms), which is where the drop
  // must reach it.
  k7_testing::write_bytes(dir / "script.pdf", "say pages 40\npage 2 2\nsleep 60000\npage 2 2\n");
  std::filesystem::create_directories(dir / "tmp");
  auto state = std::make_shared<PageJobState>();
  std::thread job([&] {
    k7_file_core::pdf_pages_job(dir / "script.pdf", state, nullptr, 1,
                                {.helper = K7_FAKE_PDF_HELPER, .temp_folder = dir / "tmp", .poll = std::chrono::milliseconds(20)});
  });
  // Wait for the first page, then let go.
  for (int i = 0; i < 1000; ++i) {
    {
      // The inner block releases the lock before the sleep, so the job can add its page. The loop
      // gives up after 1,000 rounds of 10 ms, about ten seconds.
      std::lock_guard lock(state->mutex);
      if (!state->new_pages.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  state->dropped = true;
  job.join();  // returns long before the helper's minute is up
  EXPECT_TRUE(state->done);
  EXPECT_TRUE(k7_testing::names_in(dir / "tmp").empty());
  // No child of ours is left, running or unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // waitpid gives 0 for a child still running and a process id for one it reaps; -1 with ECHILD
  // means there are no children.
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
