// k7-fake-engine [--port N] [--password-file F] [--scenario NAME|FILE] [--log FILE]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT. The arguments: parse_program_args in fake_engine.hpp.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_engine;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed_args = parse_program_args(args, std::cout, std::cerr);
  if (!parsed_args) return parsed_args.error();
  FakeEngineOptions opt = std::move(*parsed_args);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the server threads

  // A scenario's "feed_script" runs once, after the first acknowledged feed
  // subscription.
  std::vector<ScriptStep> script;
  if (auto steps = opt.scenario.document.find("feed_script")) {
    auto parsed = parse_script(*steps);
    if (!parsed) {
      std::cerr << "k7-fake-engine: " << parsed.error() << "\n";
      return 1;
    }
    script = std::move(*parsed);
  }
  FakeEngine engine(opt);
  std::atomic<bool> script_started{false};
  std::thread script_runner;
  if (!script.empty()) {
    engine.feed().on_acknowledged = [&] {
      if (!script_started.exchange(true)) script_runner = std::thread([&] { run_script(engine, script); });
    };
  }
  engine.commands().set_pace_ms(20);  // the demo conversation at a reading pace
  auto port = engine.start();
  if (!port) {
    std::cerr << "k7-fake-engine: " << port.error() << "\n";
    return 1;
  }
  std::cout << "origin " << engine.origin() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  engine.stop();
  if (script_runner.joinable()) script_runner.join();
  return 0;
}
