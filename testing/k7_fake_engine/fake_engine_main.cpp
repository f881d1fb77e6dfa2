// k7-fake-engine [--port N] [--password-file F] [--scenario NAME|FILE] [--log FILE]
// Prints "origin http://127.0.0.1:PORT" first, then serves until SIGTERM or
// SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <atomic>
#include <thread>

#include "testing/k7_fake_engine/event_script.hpp"
#include "testing/k7_fake_engine/command_routes.hpp"
#include "testing/k7_fake_engine/fake_engine.hpp"

int main(int argc, char** argv) {
  using namespace k7_fake_engine;
  FakeEngineOptions opt;
  auto usage = [] {
    std::cerr << "usage: k7-fake-engine [--port N] [--password-file F] [--scenario NAME|FILE] [--log FILE]\n";
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--port") {
      try {
        opt.port = std::stoi(v);
      } catch (...) {
        return usage();
      }
    } else if (a == "--password-file") {
      std::ifstream in(v, std::ios::binary);
      if (!in) {
        std::cerr << "k7-fake-engine: cannot read " << v << "\n";
        return 1;
      }
      std::stringstream ss;
      ss << in.rdbuf();
      std::string pw = ss.str();
      if (pw.ends_with("\r\n")) pw.resize(pw.size() - 2);
      else if (pw.ends_with("\n")) pw.pop_back();
      opt.password = pw;
    } else if (a == "--scenario") {
      auto sc = load_scenario(v);
      if (!sc) {
        std::cerr << "k7-fake-engine: " << sc.error() << "\n";
        return 1;
      }
      opt.scenario = std::move(*sc);
    } else if (a == "--log") {
      opt.log_file = v;
    } else {
      return usage();
    }
  }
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
