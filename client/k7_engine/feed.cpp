/*
 * Runs the event stream on a detached reader thread and lets the worker thread wait until the
 * engine acknowledges it. Events and the final reason travel through the worker's input channel,
 * each stamped with the generation of its subscription. The reader and the worker hold copies of
 * one HTTP client, and shutting that client down is what marks the reader as cancelled.
 */
#include "client/k7_engine/feed.hpp"

#include <thread>

#include "client/k7_engine/projection.hpp"

namespace k7_engine {

// The shutdown comes before the wake so that a reader roused from its token wait already finds
// itself cancelled.
void close_feed_client(EngineWorker& w) {
  if (!w.feed_client) return;
  engine_client_shutdown(*w.feed_client);
  w.feed_client.reset();
  if (w.tokens) w.tokens->wake();
}

void feed_reader_thread(PreparedRequest request, EngineHttpClient feed_client, FeedSink sink) {
  try {
    SseReader reader(sink);
    std::optional<SseResult> done;
    // An empty result from the reader means it wants more bytes; the first result, good or bad,
    // stops the transfer and is examined under Stopped.
    auto outcome = engine_stream_get(request, feed_client, [&](std::string_view bytes) {
      done = reader.feed(bytes);
      return !done.has_value();
    });
    if (sink.is_cancelled()) return;
    std::string reason(kFeedDisconnectedText);
    using End = StreamOutcome::End;
    switch (outcome.end) {
      case End::Cancelled:
        return;
      case End::Complete:
        // An error status keeps the default reason: a 503 that completes reports a disconnect,
        // while a 200 whose last bytes do not parse reports the reader's text.
        if (outcome.status < 400) {
          if (auto r = reader.finish(); !r) reason = r.error();
        }
        break;
      case End::Stopped:
        if (done && !*done) reason = done->error();
        break;
      case End::Failed:
        // A failure after the answer's head is a failed read of the body.
        if (outcome.status != 0 && outcome.status < 400) reason = std::string(kFeedReadFailedText);
        break;
    }
    if (sink.is_cancelled()) return;
    (void)sink.worker.send(WorkerInput{FeedMessage{FeedMessage::Ended{std::move(reason)}, sink.generation}});
  } catch (...) {
    if (!sink.is_cancelled())
      (void)sink.worker.send(
          WorkerInput{FeedMessage{FeedMessage::Ended{std::string(kFeedReadFailedText)}, sink.generation}});
  }
}

std::expected<void, std::string> subscribe_event_feed(EngineWorker& w) {
  w.feed_live = false;
  w.reconnect_deadline.reset();
  // Raised before the new reader starts, so messages still queued from the old one no longer
  // match. With 4 raised to 5, a late end stamped 4 cannot fail this subscription.
  const std::uint64_t generation = ++w.feed_generation;
  w.projection.pending_refresh.reset();
  close_feed_client(w);
  ENGINE_FEED_SUBSCRIPTIONS.fetch_add(1, std::memory_order_relaxed);

  auto request = engine_request_headers(w.config, "GET", "/api/event");
  if (!request) return std::unexpected(std::string(kFeedConfigureText));
  request->headers.push_back("Accept: text/event-stream");

  // A copy, so that the changed time-out and executor apply to the feed alone and leave the
  // worker's own options as they are.
  EngineOptions feed_options = *w.options;
  feed_options.timings.request_timeout = Millis(0);
  feed_options.executor = nullptr;
  EngineHttpClient feed_client = build_http_agent(feed_options);

  FeedSink sink;
  sink.generation = generation;
  sink.worker = w.input_sender;
  sink.tokens = w.tokens;
  sink.cancelled = [c = feed_client] { return c.shut_down(); };
  sink.trace = w.options->trace;
  sink.max_line_bytes = w.options->caps.max_sse_line_bytes;
  try {
    std::thread(feed_reader_thread, std::move(*request), feed_client, std::move(sink)).detach();
  } catch (const std::exception&) {
    return std::unexpected(std::string(kFeedReaderStoppedText));
  }
  // Stored only once the thread has started; a failed start leaves no feed client held.
  w.feed_client = feed_client;

  const auto deadline = w.options->clock->now() + w.options->timings.ack_timeout;
  for (;;) {
    if (w.client.shut_down()) return std::unexpected(std::string(kFeedCancelledText));
    // Checked on every round, because a steady run of commands or stale events would otherwise
    // keep the wait going past the deadline.
    if (w.options->clock->now() >= deadline) return std::unexpected(std::string(kFeedNoAckText));
    auto got = w.inputs.recv_until(deadline);
    if (!got) {
      if (got.error() == platform::RecvError::Closed) return std::unexpected(std::string(kFeedReaderStoppedText));
      return std::unexpected(std::string(kFeedNoAckText));
    }
    if (auto* command = std::get_if<EngineCommand>(&*got)) {
      w.deferred.push_back(std::move(*command));
      continue;
    }
    auto& message = std::get<FeedMessage>(*got);
    if (auto* event = std::get_if<FeedMessage::Event>(&message.what)) {
      // Released before the generation is compared, so that events of an older subscription return
      // their token too.
      w.tokens->release();
      if (message.generation == generation && event->value.get("type").as_string() == "server.connected") {
        w.feed_live = true;
        publish_notice(w, kFeedConnectedText);
        return {};
      }
      continue;
    }
    auto& ended = std::get<FeedMessage::Ended>(message.what);
    if (message.generation == generation) return std::unexpected(std::move(ended.reason));
  }
}

}  // namespace k7_engine
