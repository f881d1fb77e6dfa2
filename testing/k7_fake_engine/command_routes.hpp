// The fake engine's command routes: the mutations and queries the worker's
// commands send (prompts, the running turn, replies, session changes,
// integrations and credentials, file find and search, statistics, usage).
// Prompts that are admitted go into the session model's history, so a
// resnapshot finds them. Faults of the server (drop, delay, status) apply on
// top of these answers as on any route.
//
// Thread safety: every member from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/k7_json/json.hpp"
#include "testing/k7_fake_engine/usage_data.hpp"

namespace k7_fake_engine {

class SessionModel;
class EventFeed;
struct Scenario;

class CommandRoutes {
 public:
  CommandRoutes(SessionModel& model, EventFeed& feed) : model_(model), feed_(feed) {}
  // Ends the conversation threads.
  ~CommandRoutes();
  // Ends every wait at once (held prompt answers, paced conversations);
  // called when the server stops so that its handlers can finish.
  void stop();

  // The scenario's integrations (id, name, methods, connections).
  void load(const Scenario& scenario);

  // The answer (status, body) for a command route; nullopt for any other
  // route. `segments` are raw path segments, `query` decoded values.
  std::optional<std::pair<int, std::string>> answer(const std::string& method,
                                                    const std::vector<std::string>& segments,
                                                    const std::map<std::string, std::string>& query,
                                                    const std::string& body);

  // Prompt answers: 0 admits (the answer echoes id, session and type
  // "user"); 409, 500 … answer with that status and admit nothing;
  // kPromptMismatch admits and answers with type "assistant" (an identity
  // mismatch); kPromptDrop admits nothing and drops the connection after the
  // headers; kPromptAdmitThenDrop admits and then drops the answer.
  static constexpr int kPromptMismatch = -1;
  static constexpr int kPromptDrop = -2;
  static constexpr int kPromptAdmitThenDrop = -3;
  void set_prompt_status(int status);
  // Holds every prompt's answer back this long (0: none; at most
  // kMaxPromptDelayMs); the wait ends early when the routes stop or the
  // delay is set to 0.
  void set_prompt_delay_ms(int ms);
  static constexpr int kMaxPromptDelayMs = 600'000;
  // How many prompt answers are held back right now.
  int held_prompts();
  // The status answer() gives for "send the headers, then close".
  static constexpr int kDropConnection = 0;
  // A saved key replaces the first "key" credential in place (same id)
  // instead of getting a new id.
  void set_store_key_in_place(bool in_place);

  // The demo conversation: an admitted prompt to a session whose id starts
  // with "ses_demo" is answered on the feed and in the session model:
  // inbox enqueued and delivered, execution started, assistant message
  // msg_demoreply<N> with streamed reasoning, text and a tool call
  // (call_demo<N>), then the permission per_demo<N> is asked; its reply goes
  // on to the form frm_demo<N> (one text field "side"); its reply or
  // rejection streams the final text and ends the step and the execution.
  // A prompt to a session created or forked while the engine runs is
  // answered at once: inbox enqueued and delivered, execution started, the
  // assistant message msg_demoreply<N>, 25 pace steps of nothing (busy, as
  // a model thinks), its text streamed, completed,
  // then the step and the execution end (busy, reply, idle; nothing asked).
  // N counts conversations from 1. `pace_ms` between deltas (0: none).
  void set_conversation(bool on);
  void set_pace_ms(int ms);

  // One demo conversation: its ids and how far it got.
  struct Talk {
    std::string session, assistant, permission, form, call, first_text;
    int stage = 0;  // 1: waiting for the permission, 2: for the form, 3: done
  };

 private:
  std::optional<std::pair<int, std::string>> integration_route(const std::string& method,
                                                               const std::vector<std::string>& seg,
                                                               const std::string& body);
  void start_talk(const std::string& session, const std::string& prompt_id, const std::string& text);
  void start_reply(const std::string& session, const std::string& prompt_id, const std::string& text);
  // The start and the end of an answer, shared by both kinds.
  void begin_turn(const Talk& t, const std::string& prompt_id, const std::string& text);
  void end_turn(const Talk& t);
  void run_later(std::function<void()> steps);
  void stream(const Talk& t, std::uint64_t ordinal, const std::vector<std::string>& deltas);
  void after_permission(const std::string& permission_id);
  void after_form(const std::string& form_id);
  bool wait_pace();

  SessionModel& model_;
  EventFeed& feed_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::map<std::string, Talk> talks_;  // by permission id and by form id
  bool conversation_ = true;
  int pace_ms_ = 0;
  unsigned talk_count_ = 0;
  std::vector<k7_json::JsonValue> integrations_;  // guarded
  int prompt_status_ = 0;
  int context_delay_ms_ = 0;
  std::optional<UsageData> usage_;  // guarded
  std::uint64_t captures_ = 0;
  int prompt_delay_ms_ = 0;
  int held_prompts_ = 0;
  bool key_in_place_ = false;
  unsigned next_id_ = 1;
  std::set<std::string> created_;  // sessions created or forked while running
};

}  // namespace k7_fake_engine
