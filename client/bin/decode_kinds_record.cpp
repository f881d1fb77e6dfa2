#include "client/bin/decode_kinds.hpp"

namespace k7_decode {

std::vector<DecodeKind> record_kinds() { return {}; }

}  // namespace k7_decode
