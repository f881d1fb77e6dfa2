// k7-fake-pdf-helper SCRIPT FOLDER WIDTH LIMIT: plays SCRIPT (see
// pdf_fixture.hpp) in the page helper's place.
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

// All four arguments must be given, though only the script and the folder are read. A wrong count
// and a script that can't be opened both end with status 2.
int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::ifstream script(argv[1]);
  if (!script) return 2;
  int page = 0;
  std::string line;
  while (std::getline(script, line)) {
    // Without a space the whole line is the verb and the rest stays empty.
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "say") {
      std::printf("%s\n", rest.c_str());
    } else if (verb == "bytes") {
      // Two digits make one byte, so "4142" prints "AB"; a single digit left over at the end is
      // dropped.
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) std::putchar(std::stoi(rest.substr(i, 2), nullptr, 16));
      std::putchar('\n');
    } else if (verb == "long") {
      std::printf("%s\n", std::string(std::stoul(rest), 'x').c_str());
    } else if (verb == "page") {
      int w = 0, h = 0;
      std::sscanf(rest.c_str(), "%d %d", &w, &h);
      const std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4, 255);
      // The counter rises before it is used, so the first page is page-0001.png.
      const std::string path = fmt::format("{}/page-{:04}.png", argv[2], ++page);
      stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
      std::printf("%s\n", path.c_str());
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (verb == "exit") {
      std::fflush(stdout);
      return std::stoi(rest);
    }
    // Flushing after each line lets a reader on a pipe see the output before a following "sleep"
    // ends.
    std::fflush(stdout);
  }
  return 0;
}
