// The engine worker, its state and the engine threads.
//
// start_engine_threads creates the channels, the shared HTTP client, the
// command relay thread and the worker thread (both detached). The user
// interface sends EngineCommands and drains EngineUpdates; the worker owns
// every piece of engine state and is the only thread that touches it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/k7_engine/engine_types.hpp"
#include "client/k7_engine/options.hpp"
#include "client/k7_engine/projection_state.hpp"
#include "client/k7_engine/repaint.hpp"
#include "client/k7_engine/request.hpp"
#include "platform/channel.hpp"
#include "platform/token_channel.hpp"

namespace k7_engine {

// What a feed reader hands the worker, tagged with its subscription's
// generation.
struct FeedMessage {
  struct Event { k7_json::JsonValue value; };
  struct Ended { std::string reason; };
  std::variant<Event, Ended> what;
  std::uint64_t generation = 0;
};

// One input of the worker channel: a command or a feed message, in arrival
// order.
using WorkerInput = std::variant<EngineCommand, FeedMessage>;


// The worker's state; owned by the worker thread, never shared.
struct EngineWorker {
  platform::Sender<EngineUpdate> updates;
  std::function<void()> repaint_callback;  // after each delivered update
  platform::Receiver<WorkerInput> inputs;
  platform::Sender<WorkerInput> input_sender;  // handed to feed readers
  std::shared_ptr<platform::TokenChannel> tokens;
  EngineConfig config;
  k7_json::JsonValue location_body;  // {"location":{"directory":...}}
  EngineHttpClient client;
  std::shared_ptr<const EngineOptions> options;
  std::deque<EngineCommand> deferred;
  std::optional<platform::SteadyTime> reconnect_deadline;
  std::uint32_t reconnect_attempts = 0;
  // Feed subscription state.
  std::uint64_t feed_generation = 0;
  std::optional<EngineHttpClient> feed_client;
  bool feed_live = false;
  bool catalog_stale = false;
  FeedProjection projection;
  // Every prompt admission reported, by (session id, prompt id).
  std::map<std::pair<std::string, std::string>, AdmissionState> admissions;
  // The opened session's pending permissions and forms, by id.
  k7_json::KeyedCollection<std::string, PermissionRequest> pending_permissions;
  k7_json::KeyedCollection<std::string, k7_question::EngineForm> pending_forms;
};

// {"location": {"directory": directory}}.
k7_json::JsonValue make_location_body(const std::string& directory);

// The repaint callback over `sink` (null: headless, does nothing): a repaint
// after `options.timings.reveal_repaint_delay` while STREAMING_REVEAL_ACTIVE
// is set, else at once. Never blocks beyond the sink's lock.
std::function<void()> make_repaint_callback(std::shared_ptr<RepaintSink> sink,
                                            const EngineTimings& timings);

// Builds the worker: its own worker and token channels; feed not live,
// generation 0, nothing deferred, no reconnect scheduled.
EngineWorker engine_client_new(platform::Sender<EngineUpdate> updates,
                               std::function<void()> repaint_callback, EngineConfig config,
                               k7_json::JsonValue location_body, EngineHttpClient client,
                               std::shared_ptr<const EngineOptions> options);

// Puts `update` on the update channel; calls the repaint callback once when
// it was delivered. A closed channel drops it silently.
void send_update(EngineWorker& worker, EngineUpdate update);

// One engine request with the worker's configuration and client; a failure
// is its message text (callers that need `rejected` or `not_sent` call
// engine_request themselves).
std::expected<k7_json::JsonValue, std::string> worker_request(
    EngineWorker& worker, std::string_view method, const std::string& path,
    std::optional<k7_json::JsonValue> body = std::nullopt);

// Declares the feed lost: not live, feed client closed, pending refresh
// dropped, FeedLive(false) and a Notice with the (redacted) reason sent,
// and, after a first subscription, a reconnect scheduled unless one is:
// base * 2^min(attempts, doublings) from now.
void mark_feed_disconnected(EngineWorker& worker, const std::string& reason);

// The worker's loop; returns when the worker ends (shutdown flag, Shutdown,
// closed channel or invalid configuration). Any exception inside is reported
// as an Error update and ends the worker.
void engine_worker_run(EngineWorker& worker);

// The relay's loop: forwards commands to the worker until Shutdown or a
// closed command channel, then shuts the client down and forwards Shutdown.
void engine_command_relay_thread(platform::Receiver<EngineCommand> commands,
                                 platform::Sender<WorkerInput> to_worker, EngineHttpClient client);

struct EngineHandles {
  platform::Sender<EngineCommand> commands;
  platform::Receiver<EngineUpdate> updates;
};

// Starts the relay and the worker (detached) for `config`; `sink` may be
// null (headless).
EngineHandles start_engine_threads(std::shared_ptr<RepaintSink> sink, EngineConfig config,
                                   EngineOptions options = {});

// Runs one command on the worker thread (the default executor).
std::expected<void, std::string> execute_engine_command(EngineWorker& worker,
                                                        const EngineCommand& command);

}  // namespace k7_engine
