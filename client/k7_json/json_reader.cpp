// The JSON reader: one hand-written, iterative pass from the text straight
// into the document's arena.
//
// Why hand-written (measured with bench/json_bench on a ~10 MB engine
// messages page; figures in bench/json_bench.cpp's header): simdjson's DOM
// is the fastest raw parse, but it cannot give what we must keep (integers
// beyond 64 bits become errors, "-0" becomes the integer 0, and its tape
// would have to be copied into our nodes anyway, with a second pass for the
// number literals). RapidJSON's SAX Reader with numbers as strings and
// encoding validation is slower with an EMPTY handler than this reader is
// while building the whole document, because it re-scans every number
// literal and string we then have to classify or copy again. One pass that
// validates, unescapes, classifies numbers from their literal and stores
// into the arena is both the simplest way to keep our rules exact (BOM, lone
// surrogates, the three number forms, depth, byte offsets in errors) and the
// fastest of the three.
//
// Shape: a loop over a state label (value, key, after-value) with an explicit
// stack of open containers. Scalars and finished containers are pushed on a
// scratch stack of nodes; when a container closes, its children are copied
// into one contiguous arena array. Texts are unescaped into one buffer of
// the input's size (an unescaped text is never longer than its literal).
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "client/k7_json/json.hpp"
#include "client/k7_json/json_internal.hpp"
#include "client/k7_json/json_scan.hpp"

namespace k7_json {
namespace {

using detail::Member;
using detail::Node;

struct Key {
  const char* p;
  std::uint32_t len;
};

struct Frame {
  std::size_t vstart;  // first child on the value stack
  std::size_t kstart;  // first key on the key stack (objects)
  bool object;
};

inline bool is_digit(unsigned char c) { return unsigned(c) - '0' < 10u; }

inline int hex_value(unsigned char c) {
  if (unsigned(c) - '0' < 10u) return c - '0';
  c |= 0x20;
  if (unsigned(c) - 'a' < 6u) return c - 'a' + 10;
  return -1;
}

inline char* put_utf8(char* o, std::uint32_t cp) {
  if (cp < 0x80) {
    *o++ = char(cp);
  } else if (cp < 0x800) {
    *o++ = char(0xC0 | (cp >> 6));
    *o++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = char(0xE0 | (cp >> 12));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  } else {
    *o++ = char(0xF0 | (cp >> 18));
    *o++ = char(0x80 | ((cp >> 12) & 0x3F));
    *o++ = char(0x80 | ((cp >> 6) & 0x3F));
    *o++ = char(0x80 | (cp & 0x3F));
  }
  return o;
}

class Parser {
 public:
  Parser(std::string_view text, const ParseLimits& limits, detail::Document& doc)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        limits_(limits),
        doc_(doc) {}

  bool run();
  const std::string& error() const { return error_; }

 private:
  bool fail(std::size_t at, std::string_view reason) {
    error_ = fmt::format("Invalid JSON at byte {}: {}", at, reason);
    return false;
  }
  void skip_ws() {
    while (pos_ < n_) {
      const unsigned char c = s_[pos_];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        ++pos_;
      else
        break;
    }
  }
  bool parse_string(const char*& str, std::uint32_t& len);
  bool parse_number(Node& out);
  bool close_container();

  const unsigned char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const ParseLimits& limits_;
  detail::Document& doc_;
  char* out_ = nullptr;  // next free byte of the text buffer
  std::vector<Node> values_;
  std::vector<Key> keys_;
  std::vector<Frame> frames_;
  std::string error_;
};

bool Parser::parse_string(const char*& str, std::uint32_t& len) {
  std::size_t i = pos_ + 1;
  char* const start = out_;
  char* o = out_;
  // The output never runs ahead of the input (o - start <= i - pos_), so a
  // 16-byte store at o stays inside the buffer whenever the load at i does.
  bool scalar = false;  // after the vector check found bad UTF-8: pinpoint it
  for (;;) {
#ifdef K7_JSON_SSE2
    if (!scalar) {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i bslash = _mm_set1_epi8('\\');
      const __m128i k1f = _mm_set1_epi8(0x1F);
      while (i + 16 <= n_) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(v, k1f), v))));  // '"', '\\', <= 0x1F
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if ((special | high) == 0) {
          i += 16;
          o += 16;
          continue;
        }
        const unsigned limit = special ? detail::count_trailing_zeros(special) : 16;
        unsigned advance = limit;
        if (high & ((1u << limit) - 1)) {
          const int r = detail::check_utf8_chunk(v, limit);
          if (r < 0) {
            scalar = true;
            break;
          }
          advance = static_cast<unsigned>(r);
        }
        i += advance;
        o += advance;
        if (special) goto special;
      }
    }
#endif
    while (i < n_) {
      const unsigned char c = s_[i];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      *o++ = char(c);
      ++i;
    }
    if (i >= n_) return fail(n_, "unterminated string");
#ifdef K7_JSON_SSE2
  special:
#endif
    const unsigned char c = s_[i];
    if (c == '"') {
      str = o == start ? nullptr : start;
      len = static_cast<std::uint32_t>(o - start);
      out_ = o;
      pos_ = i + 1;
      return true;
    }
    if (c >= 0x80) {
      // A run of multi-byte sequences (a word of non-Latin text).
      do {
        const std::size_t l = detail::utf8_sequence(s_, n_, i);
        if (l == 0) return fail(i, "invalid UTF-8");
        for (std::size_t k = 0; k < l; ++k) o[k] = char(s_[i + k]);
        o += l;
        i += l;
      } while (i < n_ && s_[i] >= 0x80);
      continue;
    }
    if (c != '\\') return fail(i, "control character in string");
    if (i + 1 >= n_) return fail(n_, "unterminated string");
    switch (s_[i + 1]) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '/': *o++ = '/'; break;
      case 'b': *o++ = '\b'; break;
      case 'f': *o++ = '\f'; break;
      case 'n': *o++ = '\n'; break;
      case 'r': *o++ = '\r'; break;
      case 't': *o++ = '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at, std::uint32_t& v) {
          if (at + 4 > n_) return false;
          v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(s_[at + k]);
            if (h < 0) return false;
            v = (v << 4) | std::uint32_t(h);
          }
          return true;
        };
        std::uint32_t cp;
        if (!hex4(i + 2, cp)) return fail(i, "invalid \\u escape");
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(i, "lone surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo;
          if (i + 7 >= n_ || s_[i + 6] != '\\' || s_[i + 7] != 'u' || !hex4(i + 8, lo) || lo < 0xDC00 ||
              lo > 0xDFFF)
            return fail(i, "lone surrogate");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 6;
        }
        o = put_utf8(o, cp);
        i += 6;
        continue;
      }
      default: return fail(i, "invalid escape");
    }
    i += 2;
  }
}

bool Parser::parse_number(Node& out) {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  const bool neg = s_[i] == '-';
  if (neg) ++i;
  if (i >= n_ || !is_digit(s_[i])) return fail(i, "invalid number");
  const std::size_t int_begin = i;
  if (s_[i] == '0') {
    ++i;
    if (i < n_ && is_digit(s_[i])) return fail(i, "leading zero in number");
  } else {
    while (i < n_ && is_digit(s_[i])) ++i;
  }
  const std::size_t int_end = i;
  bool integral = true;
  std::size_t frac_begin = i, frac_end = i;
  if (i < n_ && s_[i] == '.') {
    ++i;
    if (i >= n_ || !is_digit(s_[i])) return fail(i, "invalid number");
    frac_begin = i;
    while (i < n_ && is_digit(s_[i])) ++i;
    frac_end = i;
    integral = false;
  }
  bool exp_neg = false;
  std::int64_t exp = 0;
  if (i < n_ && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < n_ && (s_[i] == '+' || s_[i] == '-')) {
      exp_neg = s_[i] == '-';
      ++i;
    }
    if (i >= n_ || !is_digit(s_[i])) return fail(i, "invalid number");
    while (i < n_ && is_digit(s_[i])) {
      if (exp < 100000000) exp = exp * 10 + (s_[i] - '0');
      ++i;
    }
    integral = false;
  }
  pos_ = i;
  out.kind = Kind::Number;

  if (integral) {
    const std::size_t ndig = int_end - int_begin;
    bool fits = ndig <= 20;
    std::uint64_t mag = 0;
    if (fits) {
      for (std::size_t k = int_begin; k < int_end; ++k) {
        const std::uint64_t d = s_[k] - '0';
        if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          fits = false;
          break;
        }
        mag = mag * 10 + d;
      }
    }
    if (fits && !neg) {
      out.form = NumberForm::Unsigned;
      out.u = mag;
      return true;
    }
    if (fits && neg && mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      out.form = NumberForm::Negative;
      out.i = static_cast<std::int64_t>(0 - mag);  // two's complement: 2^63 -> INT64_MIN
      return true;
    }
    if (fits && neg && mag == 0) {
      out.form = NumberForm::Double;
      out.d = -0.0;
      return true;
    }
  }

  double d = 0;
  const auto r = std::from_chars(reinterpret_cast<const char*>(s_ + start), reinterpret_cast<const char*>(s_ + i), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow (an invalid text: no infinities) or underflow (a zero). The
    // value lies in [10^(e-1), 10^e) with e from the first non-zero digit.
    std::int64_t e = exp_neg ? -exp : exp;
    std::size_t k = int_begin;
    while (k < int_end && s_[k] == '0') ++k;
    if (k < int_end) {
      e += static_cast<std::int64_t>(int_end - k);
    } else {
      std::size_t f = frac_begin;
      while (f < frac_end && s_[f] == '0') ++f;
      e -= static_cast<std::int64_t>(f - frac_begin);
    }
    if (e > 0) return fail(start, "number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != reinterpret_cast<const char*>(s_ + i) || !std::isfinite(d)) {
    return fail(start, "invalid number");
  }
  out.form = NumberForm::Double;
  out.d = d;
  return true;
}

bool Parser::close_container() {
  const Frame f = frames_.back();
  frames_.pop_back();
  Node n;
  const std::size_t count = values_.size() - f.vstart;
  n.len = static_cast<std::uint32_t>(count);
  if (f.object) {
    n.kind = Kind::Object;
    Member* ms = nullptr;
    if (count) {
      ms = doc_.arena.allocate_array<Member>(count);
      const Node* v = values_.data() + f.vstart;
      const Key* k = keys_.data() + f.kstart;
      for (std::size_t j = 0; j < count; ++j) {
        ms[j].key = k[j].p;
        ms[j].key_len = k[j].len;
        ms[j].key_flags = detail::kValidUtf8;
        ms[j].value = v[j];
      }
    }
    n.members = ms;
    keys_.resize(f.kstart);
  } else {
    n.kind = Kind::Array;
    Node* es = nullptr;
    if (count) {
      es = doc_.arena.allocate_array<Node>(count);
      std::memcpy(static_cast<void*>(es), values_.data() + f.vstart, count * sizeof(Node));
    }
    n.elems = es;
  }
  values_.resize(f.vstart);
  values_.push_back(n);
  return true;
}

bool Parser::run() {
  if (n_ > limits_.max_bytes || n_ > detail::kMaxDocumentBytes)
    return fail(0, fmt::format("text of {} bytes is larger than the limit of {} bytes", n_,
                               std::min(limits_.max_bytes, detail::kMaxDocumentBytes)));
  if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) return fail(0, "byte-order mark");
  skip_ws();
  if (pos_ >= n_) return fail(pos_, "empty text");

  out_ = doc_.arena.allocate_block(n_);
  doc_.arena.set_block_size(std::min<std::size_t>(std::max<std::size_t>(n_, 1024), std::size_t{1} << 20));
  values_.reserve(64);
  frames_.reserve(16);

value:
  if (pos_ >= n_) return fail(pos_, "unexpected end of text");
  {
    const unsigned char c = s_[pos_];
    Node n;
    switch (c) {
      case '{':
      case '[': {
        if (frames_.size() >= limits_.max_depth)
          return fail(pos_, fmt::format("nesting deeper than {} levels", limits_.max_depth));
        const bool object = c == '{';
        frames_.push_back(Frame{values_.size(), keys_.size(), object});
        ++pos_;
        skip_ws();
        if (pos_ < n_ && s_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          close_container();
          goto after_value;
        }
        if (object) goto key;
        goto value;
      }
      case '"': {
        n.kind = Kind::String;
        n.flags = detail::kValidUtf8;
        if (!parse_string(n.str, n.len)) return false;
        break;
      }
      case 't':
        if (n_ - pos_ < 4 || std::memcmp(s_ + pos_, "true", 4) != 0) return fail(pos_, "invalid literal");
        n.kind = Kind::Bool;
        n.b = true;
        pos_ += 4;
        break;
      case 'f':
        if (n_ - pos_ < 5 || std::memcmp(s_ + pos_, "false", 5) != 0) return fail(pos_, "invalid literal");
        n.kind = Kind::Bool;
        n.b = false;
        pos_ += 5;
        break;
      case 'n':
        if (n_ - pos_ < 4 || std::memcmp(s_ + pos_, "null", 4) != 0) return fail(pos_, "invalid literal");
        pos_ += 4;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!parse_number(n)) return false;
          break;
        }
        return fail(pos_, "expected a value");
    }
    values_.push_back(n);
  }

after_value:
  if (frames_.empty()) goto done;
  skip_ws();
  if (pos_ >= n_) return fail(pos_, "unexpected end of text");
  {
    const unsigned char c = s_[pos_];
    if (c == ',') {
      ++pos_;
      skip_ws();
      if (frames_.back().object) goto key;
      goto value;
    }
    if (c == (frames_.back().object ? '}' : ']')) {
      ++pos_;
      close_container();
      goto after_value;
    }
    return fail(pos_, "missing comma");
  }

key:
  if (pos_ >= n_) return fail(pos_, "unexpected end of text");
  if (s_[pos_] != '"') return fail(pos_, "expected a string key");
  {
    Key k;
    if (!parse_string(k.p, k.len)) return false;
    keys_.push_back(k);
  }
  skip_ws();
  if (pos_ >= n_) return fail(pos_, "unexpected end of text");
  if (s_[pos_] != ':') return fail(pos_, "missing colon");
  ++pos_;
  skip_ws();
  goto value;

done:
  skip_ws();
  if (pos_ != n_) return fail(pos_, "unexpected text after the value");
  doc_.root = values_.front();
  return true;
}

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text, const ParseLimits& limits) {
  try {
    auto doc = std::make_shared<detail::Document>();
    Parser p(text, limits, *doc);
    if (!p.run()) return std::unexpected(p.error());
    const Node* root = &doc->root;
    return JsonValue(std::shared_ptr<const void>(std::move(doc)), root);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Invalid JSON at byte 0: out of memory"));
  }
}

}  // namespace k7_json
