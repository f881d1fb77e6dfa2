// A bench program's scratch folder: made once under the temporary folder
// from `prefix` (for example "k7-files-bench"), removed when the program
// exits.
//
//   const std::filesystem::path root = k7_bench::scratch_root("k7-files-bench");
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace k7_bench {

inline std::filesystem::path scratch_root(const char* prefix) {
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const std::filesystem::path root = [prefix] {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  // Made after the path, so destroyed before it.
  static const Cleanup cleanup{root};
  return root;
}

}  // namespace k7_bench
