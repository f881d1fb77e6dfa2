#include "client/bin/decode_cli.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "client/bin/decode_kinds.hpp"

namespace k7_decode {

std::vector<DecodeKind> all_kinds() {
  std::vector<DecodeKind> kinds;
  for (auto group : {record_kinds, list_kinds, question_kinds, state_kinds}) {
    for (auto& k : group()) kinds.push_back(std::move(k));
  }
  return kinds;
}

namespace {

constexpr const char* kUsage =
    "usage: k7-engine-decode KIND FILE [--id ID]\n"
    "       k7-engine-decode --list\n";

bool read_all(std::istream& in, std::string& text) {
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  text = std::move(buf).str();
  return true;
}

}  // namespace

int run_decode_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  const auto kinds = all_kinds();
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& k : kinds) out << k.name << '\n';
    return 0;
  }

  DecodeArgs options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--id") {
      if (i + 1 >= args.size()) {
        err << "k7-engine-decode: --id needs a value\n" << kUsage;
        return 2;
      }
      options.id = args[++i];
    } else if (args[i].size() > 1 && args[i].starts_with("-")) {
      err << "k7-engine-decode: unknown option " << args[i] << '\n' << kUsage;
      return 2;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) {
    err << kUsage;
    return 2;
  }
  const std::string& name = positional[0];
  const DecodeKind* kind = nullptr;
  for (const auto& k : kinds) {
    if (k.name == name) kind = &k;
  }
  if (kind == nullptr) {
    err << "k7-engine-decode: unknown KIND " << name << " (see --list)\n";
    return 2;
  }

  std::string text;
  const std::string& path = positional[1];
  if (path == "-") {
    if (!read_all(in, text)) {
      err << "k7-engine-decode: cannot read standard input\n";
      return 2;
    }
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file || !read_all(file, text)) {
      err << "k7-engine-decode: cannot read " << path << '\n';
      return 2;
    }
  }

  auto value = k7_json::parse_json(text);
  if (!value) {
    out << value.error() << '\n';
    return 1;
  }
  auto decoded = kind->run(*value, options);
  if (!decoded) {
    out << decoded.error() << '\n';
    return 1;
  }
  out << k7_json::to_json_text(*decoded) << '\n';
  return 0;
}

}  // namespace k7_decode
