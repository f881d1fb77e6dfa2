// The context indicator's data and its statistics refresh: the model that
// applies (App::current_model and the search back through the messages),
// the reply estimate and its cache, the project name, and the LoadStats
// throttle while the popup shows (fake clock).
#include "desktop/k7_app/context_indicator.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/k7_app/tests/app_fixture.hpp"

namespace k7_app {
namespace {

using k7_engine::EngineCommand;
using k7_engine::EngineMessage;
using k7_engine::MessageType;
using k7_engine::ModelRef;
using testing_support::Harness;

// Takes the provider first, while ModelRef stores the id first; the variant stays empty.
ModelRef model(std::string provider, std::string id) { return ModelRef{std::move(id), std::move(provider), {}}; }

// Builds an entry for App::models. Without a context limit the entry only makes the model count as
// listed.
k7_engine::ModelInfo listed(const ModelRef& ref, std::optional<std::uint64_t> context = std::nullopt) {
  k7_engine::ModelInfo info;
  info.model = ref;
  info.name = ref.id;
  info.context_limit = context;
  return info;
}

// The order is the session's chosen model, then the listed model of the agent that applies, then
// the engine's default, else nothing. The agent that applies is the selected one, or the first in
// the list when none is selected.
TEST(ContextIndicator, CurrentModelFirstMatchWins) {
  const ModelRef chosen = model("heron", "chosen"), plan = model("heron", "plan"), build = model("heron", "build"),
                 fallback = model("heron", "default"), unlisted = model("other", "x");
  struct Row {
    const char* what;
    std::function<void(App&)> set;
    std::optional<ModelRef> want;
  } rows[] = {
      {"nothing known", [](App&) {}, std::nullopt},
      {"the engine's default", [&](App& a) { a.default_model = fallback; }, fallback},
      {"the chosen model first",
       [&](App& a) {
         // The agent's model and the default are set too, so the row fails if either of them is
         // asked before the chosen model.
         a.opened_session_settings = SessionSelection{"plan", chosen};
         a.agents = {{"plan", "Plan", plan}};
         a.models = {listed(plan)};
         a.default_model = fallback;
       },
       chosen},
      {"the selected agent's listed model",
       [&](App& a) {
         a.opened_session_settings = SessionSelection{"plan", std::nullopt};
         // The selected agent stands second, so simply taking the first agent would give build and
         // fail.
         a.agents = {{"build", "Build", build}, {"plan", "Plan", plan}};
         a.models = {listed(build), listed(plan)};
         a.default_model = fallback;
       },
       plan},
      {"the selected agent's unlisted model: the default",
       [&](App& a) {
         a.opened_session_settings = SessionSelection{"plan", std::nullopt};
         a.agents = {{"plan", "Plan", unlisted}};
         a.models = {listed(plan)};
         a.default_model = fallback;
       },
       fallback},
      {"no agent selected: the first agent's listed model",
       [&](App& a) {
         a.agents = {{"build", "Build", build}, {"plan", "Plan", plan}};
         // The models are listed in the opposite order to the agents: the agents' order decides,
         // not the models'.
         a.models = {listed(plan), listed(build)};
         a.default_model = fallback;
       },
       build},
      {"no agent selected, the first one's model unlisted: the default",
       [&](App& a) {
         // The second agent's model is listed, yet the search does not go on to it. Only the first
         // agent counts when none is selected.
         a.agents = {{"build", "Build", unlisted}, {"plan", "Plan", plan}};
         a.models = {listed(plan)};
         a.default_model = fallback;
       },
       fallback},
      {"a listed model matches by provider and id, whatever the variant",
       [&](App& a) {
         // The listed entry has no variant. It still matches, and the result keeps the agent's own
         // "fast" instead of taking over the listed reference.
         a.agents = {{"build", "Build", ModelRef{"build", "heron", "fast"}}};
         a.models = {listed(build)};
       },
       ModelRef{"build", "heron", "fast"}},
      {"a selected agent that is not loaded: the default",
       [&](App& a) {
         // An agent is selected but unknown, which is not the same as none selected: the first
         // agent's listed model must not step in.
         a.opened_session_settings = SessionSelection{"gone", std::nullopt};
         a.agents = {{"build", "Build", build}};
         a.models = {listed(build)};
         a.default_model = fallback;
       },
       fallback},
  };
  for (const Row& r : rows) {
    Harness h;
    r.set(*h.app);
    EXPECT_EQ(h.app->current_model(), r.want) << r.what;
  }
}

// Without a model the message has no usage at all, which is how a reply looks before the engine
// has reported its model.
EngineMessage message(std::string id, MessageType type, std::optional<ModelRef> used = std::nullopt) {
  EngineMessage m;
  m.id = std::move(id);
  m.type = type;
  if (used) m.usage = k7_engine::AssistantUsage{*used, {}, 0};
  return m;
}

// The search goes from the newest message, or from the measured one if there is one, towards the
// oldest, and takes the first message with usage. A completed compaction stops it, so a model used
// before the compaction no longer counts.
TEST(ContextIndicator, MessageModelSearchesBackToACompletedCompaction) {
  const ModelRef a = model("heron", "a"), b = model("heron", "b");
  EngineMessage compaction = message("msg_c", MessageType::compaction);
  compaction.completed = true;
  EngineMessage running_compaction = compaction;
  running_compaction.completed = false;
  struct Row {
    const char* what;
    std::vector<EngineMessage> messages;
    // The id of the measured message, put into the session settings below. When it is set, later
    // messages are ignored: from "msg_2" the search finds a in msg_1 and never sees b in msg_3. An
    // id that is not listed gives no model.
    std::optional<std::string> revert;
    std::optional<ModelRef> want;
  } rows[] = {
      {"no messages", {}, std::nullopt, std::nullopt},
      {"the latest reply's model",
       {message("msg_1", MessageType::assistant, a), message("msg_2", MessageType::user),
        message("msg_3", MessageType::assistant, b), message("msg_4", MessageType::user)},
       std::nullopt,
       b},
      {"a reply still without usage is skipped",
       {message("msg_1", MessageType::assistant, a), message("msg_2", MessageType::assistant)},
       std::nullopt,
       a},
      {"from the measured message back",
       {message("msg_1", MessageType::assistant, a), message("msg_2", MessageType::user),
        message("msg_3", MessageType::assistant, b)},
       "msg_2",
       a},
      {"a measured message that is not listed", {message("msg_1", MessageType::assistant, a)}, "msg_9", std::nullopt},
      {"a completed compaction ends the search",
       {message("msg_1", MessageType::assistant, a), compaction, message("msg_3", MessageType::user)},
       std::nullopt,
       std::nullopt},
      {"an unfinished compaction does not",
       {message("msg_1", MessageType::assistant, a), running_compaction, message("msg_3", MessageType::user)},
       std::nullopt,
       a},
  };
  for (const Row& r : rows) {
    Harness h;
    App& app = *h.app;
    for (const EngineMessage& m : r.messages) app.message_store.upsert_message(app.messages, m);
    // Left unset in the other rows, so those also cover a session without any settings.
    if (r.revert) app.context_usage = k7_engine::SessionSettingsValue{"prj_1", r.revert, std::nullopt};
    EXPECT_EQ(context_message_model(app), r.want) << r.what;
  }
}

TEST(ContextIndicator, LimitsComeFromTheMessageModelElseTheCurrentOne) {
  Harness h;
  App& app = *h.app;
  const ModelRef a = model("heron", "a"), b = model("heron", "b");
  // Two different limits, so the number alone shows which model was used: 200000 for a, 32000 for
  // b.
  app.models = {listed(a, 200000), listed(b, 32000)};
  app.default_model = b;
  EXPECT_EQ(context_indicator_data(app).model_limits.context, 32000u) << "no message: the current model";
  // The default is still b, but a reply by a now exists and its limit takes over.
  app.message_store.upsert_message(app.messages, message("msg_1", MessageType::assistant, a));
  ContextIndicatorData d = context_indicator_data(app);
  EXPECT_EQ(d.message_model, a);
  EXPECT_EQ(d.model_limits.context, 200000u);
  // With the messages removed below, the current model decides again, and this one is not in the
  // models list.
  app.default_model = model("other", "unknown");
  app.messages.clear();
  app.message_store.replace_all(app.messages, app.live_parts, {});
  EXPECT_EQ(context_indicator_data(app).model_limits, ModelLimits{}) << "an unknown model gives zeros";
}

TEST(ContextIndicator, ProjectName) {
  // The name is the last part of the path, with either kind of slash between parts and a closing
  // slash ignored. An empty path, the root, ".." and bytes that are not valid UTF-8 give no usable
  // name and fall back to "Project".
  const std::pair<std::string, std::string> rows[] = {
      {"/home/ann/garden", "garden"}, {"/home/ann/garden/", "garden"}, {"C:\\work\\lantern", "lantern"},
      {"", "Project"},                {"/", "Project"},                {"/home/..", "Project"},
      {"/tmp/\xff\xfe", "Project"},   {"relative", "relative"},        {"/srv/caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [dir, want] : rows) EXPECT_EQ(context_project_name(dir), want) << dir;
}

// Four bytes count as one token, rounded up: 10 bytes give 3, 8 give 2 and a single byte gives 1.
// The drawn estimate needs a running session whose last message is a reply without usage.
TEST(ContextIndicator, ReplyEstimate) {
  EXPECT_EQ(estimate_tokens_for(10), 3u);
  EXPECT_EQ(estimate_tokens_for(8), 2u);
  EXPECT_EQ(estimate_tokens_for(0), 0u);
  EXPECT_EQ(estimate_tokens_for(1), 1u);

  Harness h;
  App& app = *h.app;
  app.session_activity = SessionActivity::Running;
  app.message_store.upsert_message(app.messages, message("msg_1", MessageType::user));
  EXPECT_FALSE(context_indicator_data(app).estimate_present) << "the last message is the user's";

  EngineMessage reply = message("msg_2", MessageType::assistant);
  reply.text = "0123456789";
  app.message_store.upsert_message(app.messages, reply);
  ContextIndicatorData d = context_indicator_data(app);
  EXPECT_TRUE(d.estimate_present);
  EXPECT_EQ(d.estimate_tokens, 3u) << "no live parts: the message's own 10 bytes";

  // Live parts: text 4 + reasoning 3 + a streaming tool input text 2 + an
  // object input's JSON ({"a":1}, 7 bytes) = 16 bytes, 4 tokens.
  k7_engine::ToolCall streaming;
  streaming.state.status = k7_engine::ToolCallStatus::streaming;
  // Input that is still streaming is an unfinished piece of JSON kept as a string. It counts as
  // its 2 raw bytes; written out as a JSON string it would take 5, making 19 bytes and 5 tokens in
  // all.
  streaming.state.input = k7_json::JsonValue::of_string("{\"");
  k7_engine::ToolCall running;
  running.state.status = k7_engine::ToolCallStatus::running;
  running.state.input = k7_json::JsonValue::object({{"a", k7_json::JsonValue::of_unsigned(1)}});
  app.message_store.set_live_parts(
      app.live_parts, "msg_2",
      {k7_engine::TextPart{"abcd"}, k7_engine::ReasoningPart{"xyz", false},
       k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(streaming)},
       k7_engine::ToolPart{k7_engine::Boxed<k7_engine::ToolCall>(running)}});
  d = context_indicator_data(app);
  // The live parts replace the message's own text in the sum. Adding its 10 bytes to the 16 would
  // give 26 bytes and 7 tokens.
  EXPECT_EQ(d.estimate_tokens, 4u);
  ASSERT_TRUE(app.context_estimate);
  EXPECT_EQ(app.context_estimate->bytes, 16u);

  // The total is reused while the message's revision stands, recomputed
  // once it moves.
  std::get<k7_engine::TextPart>(app.live_parts["msg_2"][0]).text = std::string(40, 'x');
  // The part was changed directly and not through the store, so the revision did not move and the
  // cached 16 bytes still count. Code that changes live parts has to go through the store, or the
  // estimate goes stale.
  EXPECT_EQ(context_indicator_data(app).estimate_tokens, 4u);
  app.message_store.set_live_parts(app.live_parts, "msg_2", {k7_engine::TextPart{std::string(40, 'x')}});
  // 40 bytes / 4 = 10 tokens, now that set_live_parts has moved the revision.
  EXPECT_EQ(context_indicator_data(app).estimate_tokens, 10u);

  // Not while idle, nor once the reply names its model.
  app.session_activity = SessionActivity::IdleReported;
  EXPECT_FALSE(context_indicator_data(app).estimate_present);
  app.session_activity = SessionActivity::Running;
  // Once usage is present the engine's own figures can be used, so the estimate goes even though
  // the session is still running.
  reply.usage = k7_engine::AssistantUsage{model("heron", "a"), {}, 0};
  app.message_store.upsert_message(app.messages, reply);
  EXPECT_FALSE(context_indicator_data(app).estimate_present);
}

// Loaded statistics are kept together with the directory they were asked for. They are handed out
// only if session settings exist, the directory is the current one and the load succeeded.
TEST(ContextIndicator, StatsCountOnlyForTheSettingsProject) {
  Harness h;
  App& app = *h.app;
  k7_engine::StatsSummary summary;
  summary.sessions = 7;
  app.stats = std::make_pair(std::string("/proj"), std::expected<k7_engine::StatsSummary, std::string>(summary));
  EXPECT_FALSE(context_indicator_data(app).stats) << "no settings";
  app.context_usage = k7_engine::SessionSettingsValue{"prj_1", std::nullopt, std::nullopt};
  ASSERT_TRUE(context_indicator_data(app).stats);
  EXPECT_EQ(context_indicator_data(app).stats->sessions, 7u);
  // The summary itself is untouched; the changed directory alone is enough to hide it.
  app.stats->first = "/other";
  EXPECT_FALSE(context_indicator_data(app).stats) << "loaded for another directory";
  app.stats = std::make_pair(std::string("/proj"), std::expected<k7_engine::StatsSummary, std::string>(
                                                       std::unexpect, "stats failed"));
  EXPECT_FALSE(context_indicator_data(app).stats) << "a failed load";
}

// Draws just the indicator, with a fake worker that records the requests. Drawing and receiving
// are separate steps: a reply from answer changes nothing in App until pump runs, so a test can
// hold a request in flight for as long as it needs.
struct IndicatorRig {
  Harness h;
  App& app = *h.app;
  IndicatorRig() {
    app.opened_session = "ses_1";
    // The project id is what allows requests; rows that test its absence overwrite this value
    // after construction.
    app.context_usage = k7_engine::SessionSettingsValue{"prj_1", std::nullopt, std::nullopt};
    app.context_usage_revision = 1;
  }
  void frame() {
    h.driver.frame([&](k7_gui::GuiContext& ctx) { composer_context_indicator(ctx, app); });
  }
  void open(bool on) { set_context_popup_open(h.driver.gui(), app, on); }
  // Taking the commands empties the queue, so each call counts the requests made since the call
  // before. Requests for other directories are taken out as well but not counted.
  int stats_requests() {
    int n = 0;
    for (EngineCommand& c : h.worker.take_commands())
      if (auto* s = std::get_if<EngineCommand::LoadStats>(&c)) n += s->directory == "/proj";
    return n;
  }
  void answer() { h.worker.send(k7_engine::EngineUpdate::Stats{"/proj", k7_engine::StatsSummary{}}); }
  void pump() {
    h.driver.frame([&](k7_gui::GuiContext& ctx) { app.pump_engine_updates(ctx); });
  }
};

// Two things ask for statistics: the popup opening, which asks at once, and a new settings
// revision while it is open, which asks at most once in 3 s. While a request for the same project
// is in flight, nothing more is sent.
TEST(ContextIndicator, StatsThrottleWhileThePopupShows) {
  IndicatorRig r;
  r.frame();
  EXPECT_EQ(r.stats_requests(), 0) << "closed: nothing";
  EXPECT_FALSE(context_popup_open(r.h.driver.gui(), r.app));
  r.open(true);
  EXPECT_TRUE(context_popup_open(r.h.driver.gui(), r.app));
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1) << "opening asks at once";
  EXPECT_TRUE(r.app.stats_loading);
  r.frame();
  EXPECT_EQ(r.stats_requests(), 0) << "in flight";
  r.answer();
  r.pump();
  EXPECT_FALSE(r.app.stats_loading);
  // Well past the 3 s limit, so the missing request below can only come from the unchanged
  // settings and not from the throttle.
  r.h.clock->advance(std::chrono::seconds(10));
  r.frame();
  EXPECT_EQ(r.stats_requests(), 0) << "open, settings unchanged: nothing more";

  // A settings change while open: at most one request per 3 seconds.
  ++r.app.context_usage_revision;
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1) << "the last request is 10 s old";
  r.answer();
  r.pump();
  ++r.app.context_usage_revision;
  // The limit counts from the last request, which was sent at this clock's previous reading: 2999
  // ms is too early, and the further 1 ms makes exactly 3 s, which is enough.
  r.h.clock->advance(std::chrono::milliseconds(2999));
  r.frame();
  EXPECT_EQ(r.stats_requests(), 0) << "2.999 s after the last";
  r.h.clock->advance(std::chrono::milliseconds(1));
  // The revision is not raised again here. A change held back by the throttle stays due and is
  // sent by the first frame after the limit.
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1) << "3 s after the last";

  // Closing and opening again asks at once.
  r.answer();
  r.pump();
  // The clock has not moved since the last request, so the request after reopening shows that the
  // 3 s limit does not apply to opening. A frame is drawn between the two calls, while the popup
  // is closed.
  r.open(false);
  r.frame();
  r.open(true);
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1);
}

TEST(ContextIndicator, RequestsNeedAProjectKeyAndFollowIt) {
  struct Row {
    const char* what;
    std::function<void(App&)> set;
  } rows[] = {
      {"no settings", [](App& a) { a.context_usage.reset(); }},
      {"settings without a project id",
       [](App& a) { a.context_usage = k7_engine::SessionSettingsValue{std::nullopt, std::nullopt, std::nullopt}; }},
  };
  for (const Row& row : rows) {
    IndicatorRig r;
    row.set(r.app);
    // Opening would normally ask at once, so a count of zero is due to the missing project id
    // alone.
    r.open(true);
    r.frame();
    EXPECT_EQ(r.stats_requests(), 0) << row.what;
  }
  // Another key's request in flight does not hold this one back, even
  // while the popup stays open.
  IndicatorRig r;
  r.open(true);
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1);
  // The first request was never answered, so stats_loading is still set. Only the key differs, and
  // that must be enough for a new request, which then records "/proj" again.
  r.app.stats_request = "/elsewhere";
  r.frame();
  EXPECT_EQ(r.stats_requests(), 1);
  EXPECT_EQ(r.app.stats_request, "/proj");
}

TEST(ContextIndicator, AClosedChannelIsALostWorker) {
  IndicatorRig r;
  // Closed before the popup opens, so the first request already fails to be sent.
  r.h.worker.close_commands();
  r.open(true);
  r.frame();
  EXPECT_FALSE(r.app.engine_ready);
  // A request that could not be sent must not stay marked as loading, since no reply will come to
  // clear the flag and it would hold back later requests.
  EXPECT_FALSE(r.app.stats_loading);
  EXPECT_EQ(r.app.status_text, "Request failed · draft retained");
}

}  // namespace
}  // namespace k7_app
