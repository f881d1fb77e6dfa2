// Seeded random update sequences through the pump, mixed with the session
// actions a user takes: nothing crashes and the App's invariants hold after
// every frame.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/k7_app/events.hpp"
#include "desktop/k7_app/tests/events_fixture.hpp"
#include "desktop/k7_app/tests/update_fixtures.hpp"

namespace k7_app {
namespace {

using namespace k7_app::testing;
using k7_engine::AdmissionState;
using k7_engine::RequestFailureKind;

// Drives the pump with updates and user actions drawn from one seeded generator and checks the App
// after each frame. Generator picks ids from small pools, so updates collide often and may hit the
// opened session, another tab or a session that has left the list. For each seed the test builds a
// fresh fixture, does at most one user action, queues a batch of updates, pumps once and calls
// check_invariants, which recomputes the gates from the App's plain fields. User actions and
// updates share the generator, so an added draw shifts what follows it under the same seed.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // `n` must be at least 1: the distribution includes both ends, so below(3) gives 0, 1 or 2,
  // while below(0) would wrap `n - 1` to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  std::string session() { return pick(sessions_); }
  std::string message() { return pick(messages_); }
  std::string prompt() { return pick(prompts_); }
  std::string text() { return pick(texts_); }

  std::vector<k7_engine::AssistantPart> parts() {
    // Built in place: text parts first, some then turned into reasoning.
    std::vector<k7_engine::AssistantPart> out(below(3));
    for (auto& part : out) {
      if (coin()) {
        // std::get throws unless the part still holds the TextPart it was built with, so this must
        // run before any change of alternative.
        std::get<k7_engine::TextPart>(part).text = text();
      } else {
        part.emplace<k7_engine::ReasoningPart>(k7_engine::ReasoningPart{text(), coin()});
      }
    }
    return out;
  }

  EngineUpdate update() {
    // Draws 0 to 29: 0 to 28 have a case and 29 falls to the default, an Error. A new case needs a
    // higher bound here, or it is not drawn.
    switch (below(30)) {
      case 0: return EngineUpdate::ContextSnapshot{session(), std::optional<std::string>("{}")};
      case 1: return EngineUpdate::ProjectSwitched{coin() ? "/proj" : "/next"};
      case 2: return EngineUpdate::PendingForms{session(), {}};
      case 3: return EngineUpdate::PromptAdmission{session(), prompt(), static_cast<AdmissionState>(below(4)), "no"};
      case 4: return EngineUpdate::SessionTitle{session(), text()};
      case 5: return EngineUpdate::ProjectionItem{session(), message(), parts()};
      case 6: return EngineUpdate::PendingPermissions{session(), {}};
      case 7: return EngineUpdate::Inbox{session(), {}};
      case 8: return EngineUpdate::Catalog{};
      case 9: return EngineUpdate::SessionAgentModel{session(), text(), std::nullopt};
      case 10: return EngineUpdate::SessionRunning{session(), coin()};
      case 11: {
        EngineUpdate::ActiveSessions a;
        for (const auto& s : sessions_) {
          if (coin()) a.session_ids.insert(s);
        }
        return a;
      }
      case 12: return EngineUpdate::FeedLive{coin()};
      case 13: return EngineUpdate::PromptAdmitted{session()};
      case 14: return EngineUpdate::CompactionRequested{session()};
      case 15: return EngineUpdate::InterruptResult{session(), coin()};
      case 16:
        return EngineUpdate::RequestFailed{text(), coin() ? std::optional<std::string>(session()) : std::nullopt,
                                           static_cast<RequestFailureKind>(below(9))};
      case 17: {
        EngineUpdate::SessionList l;
        for (const auto& s : sessions_) {
          // Each session stays with a chance of three in four, so a list may lack the opened
          // session and make the App close or replace it.
          if (below(4) != 0) l.sessions.push_back({s, text()});
        }
        return l;
      }
      case 18: {
        EngineUpdate::SessionSnapshot s{session(), {}};
        // Up to two messages from a pool of three ids, so one snapshot can carry the same id
        // twice.
        for (std::size_t i = below(3); i > 0; --i) s.messages.push_back(testing::message(message(), text()));
        return s;
      }
      case 19: return feed(session(), message(), text());
      case 20:
        // The offsets, 0 to 11, are drawn without regard to the text already held, so a delta may
        // or may not fit its message.
        return delta(session(), message(), text(), below(3), static_cast<k7_engine::DeltaTarget::Kind>(below(3)),
                     below(12), below(12));
      case 21: return EngineUpdate::Notice{coin() ? "session.execution.succeeded" : text(),
                                           coin() ? std::optional<std::string>(session()) : std::nullopt};
      case 22: return EngineUpdate::SessionSettings{session(), {}};
      case 23: return EngineUpdate::Stats{"/proj", k7_engine::StatsSummary{}};
      case 24: return EngineUpdate::Usage{7u, k7_engine::SessionStats{}};
      case 25: return EngineUpdate::FindResults{"/proj", text(), std::vector<k7_engine::FindEntry>{}};
      case 26: return EngineUpdate::SearchResults{"/proj", {text(), "", false, false}, k7_engine::GrepResult{}};
      case 27: return EngineUpdate::Integrations{std::vector<k7_engine::Integration>{}};
      case 28: return EngineUpdate::ConnectionResult{text(), std::nullopt};
      default: return EngineUpdate::Error{text()};
    }
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> sessions_ = {"ses_a", "ses_b", "ses_c"};
  std::vector<std::string> messages_ = {"msg_1", "msg_2", "msg_3"};
  std::vector<std::string> prompts_ = {"p1", "p2"};
  std::vector<std::string> texts_ = {"", "a", "hello", "/compact", "x y"};
};

// The opened session is one of the open sessions, a prompt id comes only
// with a prompt text, and every gate equals its definition.
void check_invariants(const App& app, const std::string& where) {
  SCOPED_TRACE(where);
  const auto& current = app.open_sessions.current();
  EXPECT_TRUE(!current || app.open_sessions.contains(*current));
  // The message is built only on failure, and failure means opened_session holds a value, so the
  // dereference does not meet an empty optional.
  EXPECT_TRUE(!app.opened_session || app.open_sessions.contains(*app.opened_session)) << *app.opened_session;
  EXPECT_TRUE(!app.pending_prompt_id || app.pending_prompt_text) << "a prompt id only with a prompt text";

  const bool nothing_blocks = app.engine_ready && !app.switching_project && !app.startup_project_check &&
                              app.folder_job.idle() && !app.interrupt_pending && !app.form_reply_in_flight &&
                              !app.permission_reply_in_flight;
  // A waiting prompt blocks only while its admission is still open; once that is unknown the user
  // may leave the session.
  const bool quiet = app.session_load.is_none() && !app.history_loading && !app.compaction_pending &&
                     (!app.pending_prompt_text || app.admission_unknown);
  const bool switch_gate = nothing_blocks && quiet;
  const bool session_gate = switch_gate && app.session_loaded && app.opened_session.has_value();
  EXPECT_EQ(app.switch_gate(), switch_gate);
  EXPECT_EQ(app.session_gate(), session_gate);
  EXPECT_EQ(app.settings_gate(), session_gate && !app.settings_change_pending);
  // Built on the switch gate, but stricter about prompts: a waiting text with unknown admission
  // leaves the switch gate open and this one closed.
  EXPECT_EQ(app.prompt_gate(), switch_gate && app.session_loaded && !app.settings_change_pending &&
                                   !app.pending_prompt_text && !app.admission_unknown);
  EXPECT_TRUE(app.notification_queue.empty()) << "the pump raises every queued notification";
  for (const std::string& id : app.resync_messages) EXPECT_FALSE(id.empty());
}

TEST(AppEvents, RandomSequencesKeepInvariants) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    Generator gen(seed);
    AppFixture f;
    f.gui.gui().viewport().focused = gen.coin();
    for (int frame = 0; frame < 60; ++frame) {
      // What the user does between frames: open or leave a session, send a
      // prompt, switch projects, or nothing.
      switch (gen.below(7)) {
        case 0: f.app->open_session(gen.session()); break;
        case 1:
          // The prompt gate does not itself require an opened session, and the draft below is
          // keyed by one, so both are tested.
          if (f.app->opened_session && f.app->prompt_gate()) {
            f.app->drafts[*f.app->opened_session] = gen.text();
            f.app->pending_prompt_text = f.app->drafts[*f.app->opened_session];
            f.app->save_pending_prompt();
          }
          break;
        case 2: f.app->close_opened_session(); break;
        case 3:
          // A project switch requested (as the folder chooser would).
          if (f.app->switch_gate() && gen.below(3) == 0) {
            f.app->stash_view_state();
            // The target may equal the current directory, so a switch to the same project is
            // covered too.
            f.app->switching_project = gen.coin() ? "/next" : "/proj";
          }
          break;
        default: break;
      }
      for (std::size_t n = gen.below(90); n > 0; --n) ASSERT_TRUE(f.worker.send(gen.update()));
      f.app->pump_engine_updates(f.gui.gui());
      (void)f.worker.take_commands();
      check_invariants(*f.app, fmt::format("seed {} frame {}", seed, frame));
      // Stops at the first bad frame; later frames would start from the same broken state and bury
      // the seed and frame that matter.
      if (HasFailure()) return;
      f.clock->advance(std::chrono::milliseconds(16));
    }
  }
}

}  // namespace
}  // namespace k7_app
