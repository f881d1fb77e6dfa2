// FakeWorker: the engine worker's end of the App's two channels, for tests
// and benches that drive the App without engine threads.
//
//   auto [worker, commands, updates] = k7_app_testing::FakeWorker::make();
//   App app(std::move(commands), std::move(updates), "/proj");
//   worker.send(EngineUpdate::SessionList{...});   // the App pumps it
//   auto sent = worker.take_commands();             // what the App sent, in order
//   worker.close_updates();                         // the worker thread "ended"
//
// Any thread (the channels are thread-safe); the fake itself is one owner's.
#pragma once

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "client/k7_engine/engine_types.hpp"
#include "platform/channel.hpp"

namespace k7_app_testing {

class FakeWorker {
 public:
  struct Ends;
  // A fake and the App's two ends (the command sender, the update receiver).
  static Ends make();

  // Puts an update on the App's update channel; false when the App is gone.
  bool send(k7_engine::EngineUpdate update) {
    return updates_ && updates_->send(std::move(update)).has_value();
  }
  // Every command the App sent so far, in order, taken off the channel.
  std::vector<k7_engine::EngineCommand> take_commands() {
    std::vector<k7_engine::EngineCommand> out;
    if (!commands_) return out;
    while (auto c = commands_->try_recv()) out.push_back(std::move(*c));
    return out;
  }
  // True once every sender of the command channel is gone (the App dropped
  // its end) and nothing is left to take.
  bool commands_closed() {
    if (!commands_) return true;
    auto c = commands_->try_recv();
    if (c) {
      held_.push_back(std::move(*c));
      return false;
    }
    return c.error() == platform::RecvError::Closed;
  }
  // Commands taken by commands_closed(), then the rest.
  std::vector<k7_engine::EngineCommand> take_all_commands() {
    std::vector<k7_engine::EngineCommand> out = std::move(held_);
    held_.clear();
    for (auto& c : take_commands()) out.push_back(std::move(c));
    return out;
  }
  // The worker's end of the update channel goes: the App's next receive
  // finds it closed once it has taken what is queued.
  void close_updates() { updates_.reset(); }
  // The worker stops receiving: every later command send fails.
  void close_commands() { commands_.reset(); }

 private:
  std::optional<platform::Receiver<k7_engine::EngineCommand>> commands_;
  std::optional<platform::Sender<k7_engine::EngineUpdate>> updates_;
  std::vector<k7_engine::EngineCommand> held_;
};

struct FakeWorker::Ends {
  FakeWorker worker;
  platform::Sender<k7_engine::EngineCommand> commands;
  platform::Receiver<k7_engine::EngineUpdate> updates;
};

inline FakeWorker::Ends FakeWorker::make() {
  auto [command_tx, command_rx] = platform::make_channel<k7_engine::EngineCommand>();
  auto [update_tx, update_rx] = platform::make_channel<k7_engine::EngineUpdate>();
  Ends ends;
  ends.worker.commands_.emplace(std::move(command_rx));
  ends.worker.updates_.emplace(std::move(update_tx));
  ends.commands = std::move(command_tx);
  ends.updates = std::move(update_rx);
  return ends;
}

}  // namespace k7_app_testing
