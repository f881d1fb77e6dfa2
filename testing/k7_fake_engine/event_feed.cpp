/*
 * Hands published bytes to the open streams, each of which queues them until its writer takes
 * them. The feed's mutex guards the stream list, the fault and the opened count; a stream's own
 * mutex guards its queue and its end. Publishing copies the list under the first lock and releases
 * it before taking the second, so the two are not held together. A stream joins the list in open()
 * and leaves it in closed().
 */
#include "testing/k7_fake_engine/event_feed.hpp"

#include <algorithm>

namespace k7_fake_engine {

using k7_json::JsonValue;

std::string sse_frame(const JsonValue& event) { return "data: " + k7_json::to_json_text(event) + "\n\n"; }

void EventFeed::publish(const JsonValue& event) { publish_raw(sse_frame(event)); }

void EventFeed::publish_many(const std::vector<JsonValue>& events) {
  std::string block;
  for (const auto& e : events) block += sse_frame(e);
  // The frames go out as one chunk, so bytes from another publisher cannot land between them.
  publish_raw(block);
}

void EventFeed::publish_raw(const std::string& bytes) {
  std::vector<std::shared_ptr<FeedStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = streams_;
  }
  for (auto& s : streams) {
    {
      std::lock_guard lock(s->mutex);
      // A stream that was told to end takes no more bytes, so its end stays behind what was
      // published before.
      if (s->end != FeedStream::End::None) continue;
      s->chunks.push_back(bytes);
    }
    s->cv.notify_all();
  }
}

void EventFeed::end_streams(bool clean) {
  std::vector<std::shared_ptr<FeedStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = streams_;
  }
  for (auto& s : streams) {
    {
      std::lock_guard lock(s->mutex);
      // The first end wins. The stream stays in the list and counts as open until closed() removes
      // it.
      if (s->end == FeedStream::End::None) s->end = clean ? FeedStream::End::Clean : FeedStream::End::Drop;
    }
    s->cv.notify_all();
  }
}

void EventFeed::set_subscribe_fault(std::optional<SubscribeFault> fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

std::size_t EventFeed::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::uint64_t EventFeed::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool EventFeed::wait_open_streams(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count must match exactly: two open streams do not satisfy a wait for one.
  return cv_.wait_for(lock, timeout, [&] { return streams_.size() == n; });
}

bool EventFeed::wait_streams_opened(std::uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return opened_ >= n; });
}

EventFeed::Opened EventFeed::open() {
  Opened out;
  bool ack = true;
  auto stream = std::make_shared<FeedStream>();
  {
    std::lock_guard lock(mutex_);
    if (fault_) {
      if (fault_->status) out.status = fault_->status;
      ack = !fault_->no_ack;
      for (const auto& b : fault_->before_ack) stream->chunks.push_back(b);
      // A count of 2 covers two subscriptions and then clears the fault; 0 skips the countdown, so
      // the fault stays.
      if (fault_->count && --fault_->count == 0) fault_.reset();
    }
    if (out.status != 200) return out;
    if (ack) {
      stream->chunks.push_back(sse_frame(JsonValue::object(
          {{"type", JsonValue::of_string("server.connected")}, {"data", JsonValue::object({})}})));
    }
    stream->id = ++opened_;
    // Queued after the acknowledgement and under the same lock, so no published event can get
    // ahead of it.
    streams_.push_back(stream);
  }
  cv_.notify_all();
  out.stream = stream;
  // Runs with the lock released, so the callback may publish without a deadlock.
  if (ack && on_acknowledged) on_acknowledged();
  return out;
}

void EventFeed::closed(const std::shared_ptr<FeedStream>& stream) {
  {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }
  cv_.notify_all();
}

}  // namespace k7_fake_engine
