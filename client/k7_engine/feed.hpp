// The event feed subscription: one reader thread per subscription reads the
// engine's "/api/event" stream and hands its events to the worker channel;
// the worker waits for the engine's "server.connected" acknowledgement.
//
// Every subscription has a generation; messages of an older one are
// dropped by the worker. Closing a subscription (close_feed_client, a new
// subscription, the worker's end) cancels its reader at once: its transfer
// is woken and ended, a wait for a flow-control token ends too, and a
// cancelled reader posts nothing more, not even its end.
#pragma once

#include <expected>
#include <string>

#include "client/k7_engine/sse.hpp"
#include "client/k7_engine/worker.hpp"

namespace k7_engine {

inline constexpr std::string_view kFeedConnectedText = "Engine event feed connected";
inline constexpr std::string_view kFeedConfigureText = "Could not configure Engine event feed";
inline constexpr std::string_view kFeedCancelledText = "Engine subscription cancelled by Shutdown";
inline constexpr std::string_view kFeedNoAckText = "Engine event feed did not acknowledge subscription";
inline constexpr std::string_view kFeedReaderStoppedText = "Engine event feed reader stopped";

// Starts a new subscription and waits, on the worker thread, for its
// acknowledgement (at most `timings.ack_timeout`):
//   the feed is not live, no reconnect is scheduled, the generation grows by
//   one, the pending refresh is dropped and the previous feed client closed;
//   the request is GET /api/event with "Accept: text/event-stream"; a new
//   feed client without a whole-request time-out; a detached reader thread.
// While waiting, commands go to the back of `deferred`, events give their
// token back and are dropped unless they are this generation's
// "server.connected" (then the feed is live and the notice "Engine event
// feed connected" is published), and this generation's end fails the
// subscription with its reason. Failure texts: kFeedConfigureText,
// kFeedCancelledText (shutdown flag), kFeedNoAckText (time-out),
// kFeedReaderStoppedText (worker channel closed), or the reader's reason.
std::expected<void, std::string> subscribe_event_feed(EngineWorker& worker);

// When a feed client is held: cancels its reader (shuts the client down and
// wakes a token wait) and drops it. Nothing otherwise.
void close_feed_client(EngineWorker& worker);

// The reader thread's body: sends `request` through `feed_client`, reads the
// body with an SseReader into `sink`, then posts the end with its reason
// ("Engine event feed disconnected; resnapshot required." for a failed
// request, a status of 400 or more or a clean end; the reader's text
// otherwise) unless the subscription was cancelled.
void feed_reader_thread(PreparedRequest request, EngineHttpClient feed_client, FeedSink sink);

}  // namespace k7_engine
