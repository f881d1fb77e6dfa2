#include "platform/file.hpp"

#include <array>
#include <fstream>
#include <istream>

namespace platform {

std::optional<std::string> read_stream(std::istream& in) {
  // istream::read turns a failing stream buffer (a read(2) error, which the
  // file buffer throws as std::ios_base::failure) into badbit.
  std::string text;
  std::array<char, 64 * 1024> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad() || !in.eof()) return std::nullopt;
  return text;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return read_stream(file);
}

}  // namespace platform
