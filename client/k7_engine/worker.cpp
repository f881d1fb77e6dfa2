/*
 * Runs engine commands one at a time on a worker thread and keeps the event feed connected.
 * Commands pass from the caller through engine_command_relay_thread into the worker's input
 * channel, where feed messages arrive as well; run_loop takes one input at a time and reports
 * failures through send_update. A lost feed or a failed command can set a reconnect deadline,
 * which run_loop checks on each pass. Whichever way the loop ends, end_worker then closes the
 * channels, and the closed update channel tells the caller that it is over.
 */
#include "client/k7_engine/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "client/k7_engine/feed.hpp"
#include "client/k7_engine/projection.hpp"
#include "client/k7_engine/session_commands.hpp"
#include "client/k7_engine/streaming_reveal.hpp"

namespace k7_engine {

using k7_json::JsonValue;

JsonValue make_location_body(const std::string& directory) {
  return JsonValue::object(
      {{"location", JsonValue::object({{"directory", JsonValue::of_string(directory)}})}});
}

std::function<void()> make_repaint_callback(std::shared_ptr<RepaintSink> sink, const EngineTimings& timings) {
  if (!sink) return [] {};
  const Millis delay = timings.reveal_repaint_delay;
  // The delay is copied, so `timings` need not outlive the call above, while the flag is read at
  // each repaint.
  return [sink = std::move(sink), delay] {
    sink->request(STREAMING_REVEAL_ACTIVE.load(std::memory_order_relaxed) ? delay : Millis(0));
  };
}

EngineWorker engine_client_new(platform::Sender<EngineUpdate> updates, std::function<void()> repaint_callback,
                               EngineConfig config, JsonValue location_body, EngineHttpClient client,
                               std::shared_ptr<const EngineOptions> options) {
  EngineWorker w;
  auto [tx, rx] = platform::make_channel<WorkerInput>(options->clock);
  w.updates = std::move(updates);
  w.repaint_callback = std::move(repaint_callback);
  w.inputs = std::move(rx);
  w.input_sender = std::move(tx);
  w.tokens = platform::TokenChannel::create(256);
  w.config = std::move(config);
  w.location_body = std::move(location_body);
  w.client = std::move(client);
  w.options = std::move(options);
  return w;
}

std::expected<k7_json::JsonValue, std::string> worker_request(EngineWorker& worker, std::string_view method,
                                                              const std::string& path,
                                                              std::optional<k7_json::JsonValue> body) {
  auto answer = engine_request(worker.config, method, path, body, worker.client);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return std::move(*answer);
}

void send_update(EngineWorker& w, EngineUpdate update) {
  if (w.updates.send(std::move(update)) && w.repaint_callback) w.repaint_callback();
}

namespace {

// Schedules the next reconnect: base doubled once per earlier attempt, at
// most `reconnect_doublings` times.
void schedule_reconnect(EngineWorker& w) {
  const auto& t = w.options->timings;
  // With a base of 250 ms and five doublings, attempts 0, 3 and 9 wait 250, 2000 and 8000 ms. The
  // cap also bounds the shift below.
  const unsigned doublings = std::min<std::uint32_t>(w.reconnect_attempts, t.reconnect_doublings);
  w.reconnect_deadline = w.options->clock->now() + t.reconnect_base * (std::int64_t{1} << doublings);
  // Stops at the maximum, since wrapping to 0 would bring the wait back to the base.
  if (w.reconnect_attempts != UINT32_MAX) ++w.reconnect_attempts;
}

// The update channel is closed last: a receiver that sees it end knows that the feed client and
// the input channel are already closed.
void end_worker(EngineWorker& w) {
  close_feed_client(w);
  w.tokens->close();
  w.deferred.clear();
  w.inputs.close();
  w.input_sender.close();
  w.updates.close();
}

void run_loop(EngineWorker& w) {
  if (auto ok = validate_engine_config(w.config); !ok) {
    send_update(w, EngineUpdate::Error{redact_password(ok.error(), w.config.password)});
    return;
  }
  const EngineOptions& opt = *w.options;
  auto execute = opt.executor ? opt.executor : execute_engine_command;
  while (!w.client.shut_down()) {
    // Checked before any input is taken, so a steady run of commands cannot hold back a due
    // reconnect.
    if (w.reconnect_deadline && opt.clock->now() >= *w.reconnect_deadline) {
      if (auto r = reconnect_feed(w); !r) mark_feed_disconnected(w, r.error());
    }

    std::optional<WorkerInput> input;
    // Deferred commands go ahead of the channel, and the channel is first read without waiting, so
    // the idle work below runs only when nothing is queued.
    if (!w.deferred.empty()) {
      input.emplace(std::move(w.deferred.front()));
      w.deferred.pop_front();
    } else if (auto r = w.inputs.try_recv()) {
      input.emplace(std::move(*r));
    } else if (r.error() == platform::RecvError::Closed) {
      return;
    } else {
      flush_pending_refresh(w);
      if (w.catalog_stale) {
        // Cleared before the load runs: a failed LoadCatalog is then not repeated on the next idle
        // pass, and a mark set during the load is kept.
        w.catalog_stale = false;
        w.deferred.emplace_back(EngineCommand::LoadIntegrations{});
        input.emplace(EngineCommand{EngineCommand::LoadCatalog{}});
      } else if (w.reconnect_deadline) {
        auto got = w.inputs.recv_until(*w.reconnect_deadline);
        if (!got && got.error() == platform::RecvError::Closed) return;
        if (!got) continue;  // deadline reached: reconnect at the top
        input.emplace(std::move(*got));
      } else {
        auto got = w.inputs.recv();
        if (!got) return;
        input.emplace(std::move(*got));
      }
    }

    if (auto* fm = std::get_if<FeedMessage>(&*input)) {
      // A token goes back for each event taken out, whatever its generation, before
      // apply_feed_message sees it.
      if (std::holds_alternative<FeedMessage::Event>(fm->what)) w.tokens->release();
      apply_feed_message(w, *fm);
      continue;
    }
    // Refers into `input`, which lives to the end of this pass; the failure report below still
    // needs the command.
    const EngineCommand& cmd = std::get<EngineCommand>(*input);
    if (std::holds_alternative<EngineCommand::Shutdown>(cmd)) return;
    flush_pending_refresh(w);
    auto result = execute(w, cmd);
    if (result) continue;

    // A failure while the feed is live leaves the feed alone. Otherwise the client is closed and,
    // once a subscription has been made, a reconnect is scheduled; a deadline already set is kept.
    if (!w.feed_live) {
      close_feed_client(w);
      if (w.feed_generation != 0 && !w.reconnect_deadline) schedule_reconnect(w);
    }
    std::string text = redact_password(result.error(), w.config.password);
    if (auto kind = request_failure_kind(cmd)) {
      send_update(w, EngineUpdate::RequestFailed{std::move(text), command_session_id(cmd), *kind});
    } else {
      send_update(w, EngineUpdate::Error{std::move(text)});
    }
  }
}

}  // namespace

void mark_feed_disconnected(EngineWorker& w, const std::string& reason) {
  w.feed_live = false;
  close_feed_client(w);
  w.projection.pending_refresh.reset();
  send_update(w, EngineUpdate::FeedLive{false});
  send_update(w, EngineUpdate::Notice{redact_password(reason, w.config.password), w.projection.opened_session});
  if (w.feed_generation != 0 && !w.reconnect_deadline) schedule_reconnect(w);
}

void engine_worker_run(EngineWorker& w) {
  // An exception leaving a thread's function would end the whole process, so it becomes an Error
  // update instead, and end_worker still runs.
  try {
    run_loop(w);
  } catch (const std::exception& e) {
    send_update(w, EngineUpdate::Error{redact_password(fmt::format("Engine worker stopped ({})", e.what()),
                                                       w.config.password)});
  } catch (...) {
    send_update(w, EngineUpdate::Error{"Engine worker stopped (unknown failure)"});
  }
  end_worker(w);
}

void engine_command_relay_thread(platform::Receiver<EngineCommand> commands,
                                 platform::Sender<WorkerInput> to_worker, EngineHttpClient client) {
  try {
    for (;;) {
      auto c = commands.recv();
      if (!c || std::holds_alternative<EngineCommand::Shutdown>(*c)) break;
      if (!to_worker.send(WorkerInput{std::move(*c)})) break;
    }
  } catch (...) {
    // Whatever failed, the engine traffic still ends below.
  }
  // The client goes first, so that run_loop sees shut_down() and leaves commands still queued; the
  // Shutdown message then wakes a worker that is waiting on an empty channel.
  engine_client_shutdown(client);
  (void)to_worker.send(WorkerInput{EngineCommand{EngineCommand::Shutdown{}}});
}

EngineHandles start_engine_threads(std::shared_ptr<RepaintSink> sink, EngineConfig config, EngineOptions options) {
  auto opts = std::make_shared<const EngineOptions>(std::move(options));
  auto location = make_location_body(config.directory);
  auto [cmd_tx, cmd_rx] = platform::make_channel<EngineCommand>(opts->clock);
  auto [upd_tx, upd_rx] = platform::make_channel<EngineUpdate>(opts->clock);
  auto client = build_http_agent(*opts);
  auto repaint = make_repaint_callback(std::move(sink), opts->timings);
  auto worker = std::make_shared<EngineWorker>(
      engine_client_new(upd_tx, repaint, std::move(config), std::move(location), client, opts));
  upd_tx.close();  // the worker holds the only sender now
  try {
    std::thread(engine_command_relay_thread, std::move(cmd_rx), worker->input_sender, client).detach();
    // The lambda's shared pointer keeps the worker alive after this function returns.
    std::thread([worker] { engine_worker_run(*worker); }).detach();
  } catch (const std::exception& e) {
    // Reached when std::thread cannot start a thread. The worker thread is not running, so its
    // state may be used from here; if the relay is, closing the input channel makes its next send
    // fail, which ends it.
    engine_client_shutdown(client);
    send_update(*worker, EngineUpdate::Error{fmt::format("Could not start the engine threads ({})", e.what())});
    end_worker(*worker);
  }
  return EngineHandles{std::move(cmd_tx), std::move(upd_rx)};
}

}  // namespace k7_engine
