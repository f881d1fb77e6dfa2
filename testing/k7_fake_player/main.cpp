// k7_fake_player: a sound player for tests, built as "paplay" and placed
// (or linked under another player's name) in a folder put first on PATH.
//
//   paplay [--log FILE] [--sleep-ms N] [--exit N] SOUND
//
// Options come first from the environment variable K7_FAKE_PLAYER (words
// separated by blanks), then from the command line, since the program that
// plays a sound passes only the file. It appends one line to the log,
//   NAME SHA256 SOUND
// (NAME: the name it was started under; SHA256: the lower-case hex digest
// of the file's bytes, "-" when the file cannot be read), then sleeps and
// exits with the given status (default 0).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/k7_fake_release/fake_release.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (const char* env = std::getenv("K7_FAKE_PLAYER")) {
    std::istringstream words(env);
    for (std::string word; words >> word;) args.push_back(word);
  }
  args.insert(args.end(), argv + 1, argv + argc);
  std::string log, sound;
  long sleep_ms = 0, exit_code = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--log" && has_value) {
      log = args[++i];
    } else if (a == "--sleep-ms" && has_value) {
      sleep_ms = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (a == "--exit" && has_value) {
      exit_code = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "k7_fake_player: unknown or incomplete argument %s\n", a.c_str());
      return 2;
    } else {
      sound = a;
    }
  }
  std::string digest = "-";
  if (std::ifstream in(sound, std::ios::binary); in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) digest = k7_fake_release::sha256_hex(bytes);
  }
  if (!log.empty()) {
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s %s %s\n", std::filesystem::path(argv[0]).filename().c_str(), digest.c_str(), sound.c_str());
      std::fclose(f);
    }
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return static_cast<int>(exit_code);
}
