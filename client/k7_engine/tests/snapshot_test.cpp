// Session snapshots and pending requests against the fake engine's model.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/pending.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/snapshot.hpp"
#include "client/k7_engine/tests/feed_harness.hpp"

namespace k7_engine {
namespace {

using k7_json::JsonValue;
using testing::FeedHarness;
using testing::names_of;

constexpr const char* kSession = "ses_demo0001";

JsonValue parse(std::string_view text) { return *k7_json::parse_json(text); }

// All six reads of a snapshot are in flight at once, never seven.
TEST(EngineSnapshot, SixReadsInFlightAtOnce) {
  FeedHarness h;
  h.engine.model().set_latency(std::chrono::milliseconds(20));
  h.engine.model().set_barrier(6, std::chrono::milliseconds(3000));
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  ASSERT_TRUE(resnapshot_session(*h.w, kSession));
  EXPECT_FALSE(h.engine.model().barrier_failed());
  EXPECT_EQ(h.engine.model().max_waiting(), 6u);
}

TEST(EngineSnapshot, PublishOrder) {
  FeedHarness h;
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  h.take_updates();
  ASSERT_TRUE(resnapshot_session(*h.w, kSession));
  EXPECT_EQ(names_of(h.take_updates()),
            (std::vector<std::string>{"SessionTitle", "SessionSnapshot", "Inbox", "SessionAgentModel", "SessionSettings",
                                      "ProjectionItem", "PendingPermissions", "PendingForms", "SessionRunning",
                                      "ActiveSessions", "FeedLive"}));
  EXPECT_EQ(h.w->projection.opened_session, kSession);
}

TEST(EngineSnapshot, FailedSessionReadChangesNothingVisible) {
  FeedHarness h;
  h.engine.add_fault(k7_fake_engine::Fault{"GET", std::string("/api/session/") + kSession, 0, 500});
  h.w->projection.inbox.push_back(InboxItem{"msg_keep", "kept", {}, InboxDelivery::queue});
  auto r = resnapshot_session(*h.w, kSession);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("Engine HTTP 500 for GET /api/session/") + kSession);
  EXPECT_FALSE(h.w->projection.opened_session.has_value());
  ASSERT_EQ(h.w->projection.inbox.size(), 1u);
  EXPECT_TRUE(h.take_updates().empty());
}

TEST(EngineSnapshot, UnknownAdmissionsAreSettledFromInboxAndHistory) {
  FeedHarness h;
  auto& model = h.engine.model();
  model.set_inbox(kSession, {parse(R"({"id":"msg_p1","sessionID":"ses_other","type":"user","payload":{"text":"a"},"delivery":"queue"})"),
                             parse(R"({"id":"msg_p3","sessionID":"ses_demo0001","type":"user","payload":{"text":"c"},"delivery":"queue"})")});
  model.put_message(kSession, parse(R"({"id":"msg_p2","type":"assistant","content":[],"time":{"created":1,"completed":2}})"));
  model.put_message(kSession, parse(R"({"id":"msg_p4","type":"user","text":"d"})"));
  for (const char* p : {"msg_p1", "msg_p2", "msg_p3", "msg_p4"}) h.w->admissions[{kSession, p}] = AdmissionState::unknown;
  h.w->admissions[{"ses_other", "msg_p5"}] = AdmissionState::unknown;
  // The inbox read of the snapshot itself fails on the foreign item; phase A
  // has reported before that.
  (void)resnapshot_session(*h.w, kSession);
  std::vector<std::string> reports;
  for (const auto& u : h.take_updates()) {
    if (auto* a = std::get_if<EngineUpdate::PromptAdmission>(&u))
      reports.push_back(a->prompt_id + ":" + std::to_string(static_cast<int>(a->state)) + ":" + a->message.value_or(""));
  }
  const std::string unknown = "3:" + std::string(kNotFoundAdmissionText);
  EXPECT_EQ(reports, (std::vector<std::string>{"msg_p1:" + unknown, "msg_p2:" + unknown, "msg_p3:1:", "msg_p4:1:"}));
  EXPECT_EQ((h.w->admissions.at({"ses_other", "msg_p5"})), AdmissionState::unknown);
}

TEST(EnginePending, MapsReplacedWholeOrKept) {
  FeedHarness h;
  ASSERT_TRUE(subscribe_event_feed(*h.w));
  h.take_updates();
  h.w->projection.opened_session = kSession;
  auto permission = [](std::string_view id, std::string_view session) {
    return parse(fmt::format(R"({{"id":"{}","sessionID":"{}","action":"edit","resources":["a"]}})", id, session));
  };
  h.engine.model().set_permissions(kSession, {permission("per_c", kSession), permission("per_b", kSession),
                                              permission("per_a", kSession)});
  ASSERT_TRUE(snapshot_pending_requests(*h.w, kSession));
  auto updates = h.take_updates();
  ASSERT_EQ(names_of(updates), (std::vector<std::string>{"PendingPermissions", "PendingForms"}));
  std::vector<std::string> ids;
  for (const auto& p : std::get<EngineUpdate::PendingPermissions>(updates[0]).permissions) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"per_a", "per_b", "per_c"}));

  h.engine.model().set_permissions(kSession, {permission("per_d", kSession), permission("per_e", "ses_other")});
  auto r = snapshot_pending_requests(*h.w, kSession);
  ASSERT_FALSE(r);
  EXPECT_EQ(h.w->pending_permissions.size(), 3u);
  EXPECT_FALSE(h.w->feed_live);
  auto after = h.take_updates();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(std::get<EngineUpdate::Notice>(after[1]).text, kPendingFailedText);
}

}  // namespace
}  // namespace k7_engine
