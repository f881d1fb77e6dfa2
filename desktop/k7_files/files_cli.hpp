// k7-files: the files panel's parts from the command line.
//
//   k7-files list DIR                      the tree's listing of DIR
//   k7-files icon PATH...                  each path's file-type icon
//   k7-files transfer --copy|--move ROOT DEST SRC...
//   k7-files search-query [--regex] [--word] [--case] [--include TEXT] QUERY
//   k7-files load FILE                     what the file viewer makes of FILE
//   k7-files -h | --help
//
// One compact JSON object per line on stdout; messages on stderr as
// "k7-files: text". Exit 0 done; 1 a refusal (a transfer error, no query);
// 2 a usage error.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace k7_files {

int run_files_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace k7_files
