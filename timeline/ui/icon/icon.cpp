#include "timeline/ui/icon/icon.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace icon {

namespace {

constexpr IconCommand stroke(float width, std::string_view path) {
  return IconCommand{IconCommand::Kind::StrokedPath, width, path, 0, 0, 0, 0};
}
constexpr IconCommand rect(float left, float top, float right, float bottom) {
  return IconCommand{IconCommand::Kind::FilledRect, 0, {}, left, top, right, bottom};
}

}  // namespace

// The icon data, in the order of `Icon`.
const std::array<float, icon_count> icon_grid_sizes = {16.0f, 16.0f, 16.0f, 16.0f, 20.0f, 20.0f, 20.0f, 16.0f, 16.0f, 20.0f, 16.0f, 16.0f, 20.0f, 20.0f, 20.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 20.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f};

const std::array<std::uint8_t, icon_count> icon_command_counts = {1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 2, 1};

const std::array<std::array<IconCommand, 3>, icon_count> icon_commands = {{
    /* Plus */ {{stroke(1.0f, "M8 2.88867V13.1109M2.88867 8H13.1109")}},
    /* Edit */ {{stroke(1.0f, "M13.5556 8.21529V13.5556H2.44446L2.44446 2.44445H7.78474M6.00002 8.16216V10H7.83786L14 3.83784L12.1622 2L6.00002 8.16216Z")}},
    /* Folder */ {{stroke(1.0f, "M1.33337 2V13.3333H14.6667V4H8.66671L6.66671 2H1.33337Z")}},
    /* FolderPlus */ {{stroke(1.0f, "M7.5 13.3333H1.5V2H6.83333L8.83333 4H14.8333V6M10.1667 11.3333H15.5M12.8333 8.66667V14")}},
    /* Sidebar */ {{stroke(1.0f, "M2.917 2.917H17.083V17.083H2.917ZM7.917 2.917V17.083")}},
    /* SidebarFilled */ {{rect(2.917f, 2.917f, 7.917f, 17.083f),
        stroke(1.0f, "M2.917 2.917H17.083V17.083H2.917ZM7.917 2.917V17.083")}},
    /* Close */ {{stroke(1.0f, "M14.4446 5.55566L5.55566 14.4446M5.55566 5.55566L14.4446 14.4446")}},
    /* CloseSmall */ {{stroke(1.0f, "M4.25 11.75L11.75 4.25M11.75 11.75L4.25 4.25")}},
    /* Pin */ {{stroke(1.0f, "M5 2H11M6 2V6L4 9H12L10 6V2M8 9V14")}},
    /* Copy */ {{stroke(1.0f, "M6.2513 6.24935V2.91602H17.0846V13.7493H13.7513M13.7513 6.24935V17.0827H2.91797V6.24935H13.7513Z")}},
    /* ChevronDown */ {{stroke(1.0f, "M5 6.5L8 9.5L11 6.5")}},
    /* ChevronUp */ {{stroke(1.0f, "M5 9.5L8 6.5L11 9.5")}},
    /* ChevronLeft */ {{stroke(1.0f, "M12 15L7 10L12 5")}},
    /* ChevronRight */ {{stroke(1.0f, "M8 15L13 10L8 5")}},
    /* ArrowUp */ {{stroke(1.25f, "M10 17.5V3.5M4.35 8.775L10 3.125L15.65 8.775")}},
    /* Square */ {{rect(5.0f, 5.0f, 15.0f, 15.0f)}},
    /* Search */ {{stroke(1.0f, "M14 14L10.3454 10.3454M6.88889 11.7778C9.58889 11.7778 11.7778 9.58889 11.7778 6.88889C11.7778 4.18889 9.58889 2 6.88889 2C4.18889 2 2 4.18889 2 6.88889C2 9.58889 4.18889 11.7778 6.88889 11.7778Z")}},
    /* Settings */ {{stroke(1.0f, "M6.5 1.5H9.5L10 3L11 3.6L12.6 3.2L14.1 5.8L13 7V9L14.1 10.2L12.6 12.8L11 12.4L10 13L9.5 14.5H6.5L6 13L5 12.4L3.4 12.8L1.9 10.2L3 9V7L1.9 5.8L3.4 3.2L5 3.6L6 3L6.5 1.5Z"),
        stroke(1.0f, "M9.99998 8.00016C9.99998 9.10476 9.10458 10.0002 7.99998 10.0002C6.89538 10.0002 5.99998 9.10476 5.99998 8.00016C5.99998 6.89556 6.89538 6.00016 7.99998 6.00016C9.10458 6.00016 9.99998 6.89556 9.99998 8.00016Z")}},
    /* Sliders */ {{stroke(1.0f, "M11.7779 4.66675H14.4446M11.7779 4.66675C11.7779 5.77132 10.8825 6.66675 9.77789 6.66675C8.67332 6.66675 7.77789 5.77132 7.77789 4.66675M11.7779 4.66675C11.7779 3.56218 10.8825 2.66675 9.77789 2.66675C8.67332 2.66675 7.77789 3.56218 7.77789 4.66675M1.55566 4.66675H7.77789M4.22233 11.3334H1.55566M4.22233 11.3334C4.22233 12.438 5.11776 13.3334 6.22233 13.3334C7.3269 13.3334 8.22233 12.438 8.22233 11.3334M4.22233 11.3334C4.22233 10.2288 5.11776 9.33341 6.22233 9.33341C7.3269 9.33341 8.22233 10.2288 8.22233 11.3334M14.4446 11.3334H8.22233")}},
    /* Check */ {{stroke(1.0f, "M3.53613 8.17857L6.39328 11.75L12.4647 4.25")}},
    /* More */ {{rect(2.0f, 7.0f, 4.0f, 9.0f),
        rect(7.0f, 7.0f, 9.0f, 9.0f),
        rect(12.0f, 7.0f, 14.0f, 9.0f)}},
    /* Refresh */ {{stroke(1.0f, "M13 8C13 10.7614 10.7614 13 8 13C5.23858 13 3 10.7614 3 8C3 5.23858 5.23858 3 8 3C9.6356 3 11.0878 3.7853 12 5M12 2V5H9")}},
    /* Warning */ {{stroke(1.0f, "M8 1.75L14.5 13.5H1.5L8 1.75ZM8 6V9.5M8 11V12")}},
    /* Flask */ {{stroke(1.0f, "M5.75 1.75H10.25M6.5 1.75V6.25L2.25 13.25C2 13.75 2.3 14.25 2.85 14.25H13.15C13.7 14.25 14 13.75 13.75 13.25L9.5 6.25V1.75M4.25 10.25H11.75")}},
    /* ArrowDown */ {{stroke(1.25f, "M10 2.5V16.5M4.35 11.225L10 16.875L15.65 11.225")}},
    /* File */ {{stroke(1.0f, "M3.5 1.5H9.5L12.5 4.5V14.5H3.5V1.5ZM9.5 1.5V4.5H12.5")}},
    /* FolderOpen */ {{stroke(1.0f, "M1.33337 13.3333V2H6.66671L8.66671 4H13.3334V6.5M1.33337 13.3333L3.33337 6.5H15.3334L13.3334 13.3333H1.33337Z")}},
    /* Terminal */ {{stroke(1.0f, "M1.5 2.5H14.5V13.5H1.5V2.5ZM4.25 6L6.25 8L4.25 10M7.75 10.5H11.25")}},
    /* Chat */ {{stroke(1.0f, "M4 2.5H12C13.1 2.5 14 3.4 14 4.5V10C14 11.1 13.1 12 12 12H7L3 14V11.7C2.4 11.4 2 10.7 2 10V4.5C2 3.4 2.9 2.5 4 2.5ZM5 6H11M5 8.5H9")}},
    /* Eye */ {{stroke(1.0f, "M1.5 8C3.2 5 5.4 3.5 8 3.5C10.6 3.5 12.8 5 14.5 8C12.8 11 10.6 12.5 8 12.5C5.4 12.5 3.2 11 1.5 8ZM10 8C10 9.1 9.1 10 8 10C6.9 10 6 9.1 6 8C6 6.9 6.9 6 8 6C9.1 6 10 6.9 10 8Z")}},
    /* EyeOff */ {{stroke(1.0f, "M1.5 8C3.2 5 5.4 3.5 8 3.5C10.6 3.5 12.8 5 14.5 8C12.8 11 10.6 12.5 8 12.5C5.4 12.5 3.2 11 1.5 8ZM10 8C10 9.1 9.1 10 8 10C6.9 10 6 9.1 6 8C6 6.9 6.9 6 8 6C9.1 6 10 6.9 10 8Z"),
        stroke(1.0f, "M2.5 2.5L13.5 13.5")}},
    /* Trash */ {{stroke(1.0f, "M5.5 4.5H2.5L4 14.5H12L13.5 4.5H10.5M5.5 4.5V1.5H10.5V4.5M5.5 4.5H10.5M6.5 11.5L6 7M9.5 11.5L10 7")}},
    /* Branch */ {{stroke(1.0f, "M5.118 5.686V10.314M5.118 5.686C5.97 5.686 6.661 4.995 6.661 4.143C6.661 3.291 5.97 2.6 5.118 2.6C4.266 2.6 3.575 3.291 3.575 4.143C3.575 4.995 4.266 5.686 5.118 5.686ZM5.118 10.314C4.266 10.314 3.575 11.005 3.575 11.857C3.575 12.709 4.266 13.4 5.118 13.4C5.97 13.4 6.661 12.709 6.661 11.857M5.118 10.314C5.97 10.314 6.661 11.005 6.661 11.857M10.882 5.686C11.734 5.686 12.425 4.995 12.425 4.143C12.425 3.291 11.734 2.6 10.882 2.6C10.03 2.6 9.339 3.291 9.339 4.143C9.339 4.995 10.03 5.686 10.882 5.686ZM10.882 5.686V9.457C10.882 10.783 9.807 11.857 8.482 11.857H6.661")}},
    /* Chart */ {{stroke(1.0f, "M2 13.5H14M4 11.5V8M7 11.5V4M10 11.5V6.5M13 11.5V9.5")}},
    /* Plug */ {{stroke(1.0f, "M5.5 1.5V5M10.5 1.5V5M3.5 5H12.5M4.5 5V7.5C4.5 9.5 6 11 8 11C10 11 11.5 9.5 11.5 7.5V5M8 11V14.5")}},
    /* Swatches */ {{stroke(1.0f, "M8 1.5C4.4 1.5 1.5 4.4 1.5 8C1.5 11.6 4.4 14.5 8 14.5H9C10.2 14.5 10.7 13.3 10 12.5C9.3 11.7 9.8 10.5 11 10.5H12C13.5 10.5 14.5 9.5 14.5 8C14.5 4.4 11.6 1.5 8 1.5Z"),
        stroke(1.0f, "M5.5 5C5.5 5.4 5.2 5.75 4.75 5.75C4.3 5.75 4 5.4 4 5C4 4.6 4.3 4.25 4.75 4.25C5.2 4.25 5.5 4.6 5.5 5ZM8.75 4C8.75 4.4 8.4 4.75 8 4.75C7.6 4.75 7.25 4.4 7.25 4C7.25 3.6 7.6 3.25 8 3.25C8.4 3.25 8.75 3.6 8.75 4ZM12 5.5C12 5.9 11.7 6.25 11.25 6.25C10.8 6.25 10.5 5.9 10.5 5.5C10.5 5.1 10.8 4.75 11.25 4.75C11.7 4.75 12 5.1 12 5.5Z")}},
    /* Bell */ {{stroke(1.0f, "M3 11.5H13L11.5 9.5V6C11.5 4.1 10 2.5 8 2.5C6 2.5 4.5 4.1 4.5 6V9.5L3 11.5ZM6.5 13C6.5 13.8 7.2 14.5 8 14.5C8.8 14.5 9.5 13.8 9.5 13M8 1V2.5")}},
    /* BellOff */ {{stroke(1.0f, "M3 11.5H13L11.5 9.5V6C11.5 4.1 10 2.5 8 2.5C6 2.5 4.5 4.1 4.5 6V9.5L3 11.5ZM6.5 13C6.5 13.8 7.2 14.5 8 14.5C8.8 14.5 9.5 13.8 9.5 13M8 1V2.5"),
        stroke(1.0f, "M2 2L14 14")}},
    /* Reply */ {{stroke(1.0f, "M6 3.5L2 7.5L6 11.5M2 7.5H9.5C11.7 7.5 13.5 9.3 13.5 11.5V13")}},
}};

std::span<const IconCommand> icon_command_list(Icon icon) {
  const auto i = static_cast<std::size_t>(icon);
  if (i >= icon_count) return {};
  return std::span<const IconCommand>(icon_commands[i].data(), icon_command_counts[i]);
}

// ---------------------------------------------------------------------------
// Path tokens

namespace {

// Decodes the code point at `pos` and returns its length in bytes. A byte
// that does not start a well-formed sequence counts as one character of its
// own (code point U+FFFD), so every byte is read at most once.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t left = s.size() - pos;
  auto cont = [&](std::size_t k) {
    return k < left && (static_cast<unsigned char>(s[pos + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      cp = c;
      return 3;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      cp = c;
      return 4;
    }
  }
  cp = 0xFFFD;
  return 1;
}

// Unicode White_Space, plus the comma.
bool is_separator(char32_t c) {
  return c == ',' || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The number that `text` (a sign, digits and at most one '.') reads as:
// the nearest float, 0 for text that is no number.
float to_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0.0f;
  return negative ? -value : value;
}

}  // namespace

PathToken tokenize_icon_path(std::string_view text, std::size_t& pos) {
  const std::size_t size = text.size();
  while (pos < size) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (!is_separator(c)) break;
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_at(text, pos, cp);
    if (!is_separator(cp)) break;
    pos += len;
  }
  if (pos >= size) {
    pos = size;
    return {};
  }
  const char first = text[pos];
  if (is_ascii_letter(first)) {
    ++pos;
    return {PathToken::Kind::Letter, first, 0.0f};
  }
  // The number's text, read once: its digits as an integer while they are
  // at most seven significant ones, and how many follow the point.
  std::size_t end = pos;
  if (first == '+' || first == '-') ++end;
  bool seen_point = false;
  std::uint32_t mantissa = 0;
  int digits = 0, significant = 0, fraction = 0;
  for (; end < size; ++end) {
    const char c = text[end];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (mantissa != 0 || c != '0') ++significant;
      if (significant <= 7) mantissa = mantissa * 10 + static_cast<std::uint32_t>(c - '0');
      fraction += seen_point ? 1 : 0;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (end == pos) {
    char32_t cp = 0;
    pos += decode_at(text, pos, cp);  // a stray character reads as 0
    return {PathToken::Kind::Number, 0, 0.0f};
  }
  float value = 0.0f;
  if (digits > 0 && significant <= 7 && fraction <= 10) {
    // The integer and the power of ten are both exact floats, so one
    // division gives the nearest float, as from_chars would. The icon
    // paths hold only such numbers.
    static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    value = static_cast<float>(mantissa) / kPowers[fraction];
    if (first == '-') value = -value;
  } else {
    value = to_number(text.substr(pos, end - pos));
  }
  pos = end;
  return {PathToken::Kind::Number, 0, value};
}

// ---------------------------------------------------------------------------
// Path interpreter

namespace {

// Keeps sums of huge relative coordinates finite.
float finite(double v) {
  constexpr double big = std::numeric_limits<float>::max();
  return static_cast<float>(v > big ? big : (v < -big ? -big : v));
}

// The weights of a cubic's four points at t = 0.1, 0.2 … 1.
struct CubicWeights {
  double a, b, c, d;
};
constexpr std::array<CubicWeights, 10> kCubicWeights = [] {
  std::array<CubicWeights, 10> w{};
  for (int i = 1; i <= 10; ++i) {
    const double t = i / 10.0, u = 1.0 - t;
    w[static_cast<std::size_t>(i - 1)] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
  }
  return w;
}();

class PathReader {
 public:
  explicit PathReader(std::string_view text) : text_(text) {}

  std::vector<Subpath> run() {
    for (;;) {
      const PathToken tok = tokenize_icon_path(text_, pos_);
      if (tok.kind == PathToken::Kind::End) break;
      if (tok.kind == PathToken::Kind::Letter) {
        command_ = tok.letter;
        if (command_ == 'Z' || command_ == 'z') close_subpath();
        continue;
      }
      run_command(tok.number);
    }
    store_open();
    return std::move(out_);
  }

 private:
  // The next argument: any token that is not a number is consumed as 0.
  float arg() {
    const PathToken tok = tokenize_icon_path(text_, pos_);
    return tok.kind == PathToken::Kind::Number ? tok.number : 0.0f;
  }

  void store_open() {
    if (points_.size() >= 2) out_.push_back({std::move(points_), false});
    points_.clear();
  }

  void close_subpath() {
    if (points_.size() >= 2) out_.push_back({std::move(points_), true});
    points_.clear();
    current_ = start_;
  }

  void add(Vec2 p) {
    points_.push_back(p);
    current_ = p;
  }

  void run_command(float first) {
    const char c = command_;
    const bool move = c == 'M' || c == 'm';
    // Room for a line or two and a cubic before the first growth.
    if (points_.capacity() == 0) points_.reserve(16);
    if (points_.empty() && !move) points_.push_back(current_);
    const Vec2 base = current_;
    const bool rel = c >= 'a' && c <= 'z';
    const float ox = rel ? base.x : 0.0f, oy = rel ? base.y : 0.0f;
    switch (c) {
      case 'M':
      case 'm': {
        store_open();
        const float y = arg();
        start_ = {finite(double(first) + ox), finite(double(y) + oy)};
        add(start_);
        command_ = rel ? 'l' : 'L';
        break;
      }
      case 'L':
      case 'l': {
        const float y = arg();
        add({finite(double(first) + ox), finite(double(y) + oy)});
        break;
      }
      case 'H':
      case 'h': add({finite(double(first) + ox), base.y}); break;
      case 'V':
      case 'v': add({base.x, finite(double(first) + oy)}); break;
      case 'C':
      case 'c': {
        const float y1 = arg(), x2 = arg(), y2 = arg(), x = arg(), y = arg();
        const double p0x = base.x, p0y = base.y;
        const double p1x = finite(double(first) + ox), p1y = finite(double(y1) + oy);
        const double p2x = finite(double(x2) + ox), p2y = finite(double(y2) + oy);
        const double p3x = finite(double(x) + ox), p3y = finite(double(y) + oy);
        for (const CubicWeights& w : kCubicWeights)
          points_.push_back({finite(w.a * p0x + w.b * p1x + w.c * p2x + w.d * p3x),
                             finite(w.a * p0y + w.b * p1y + w.c * p2y + w.d * p3y)});
        current_ = {static_cast<float>(p3x), static_cast<float>(p3y)};
        break;
      }
      default: break;  // arcs, quadratics, Z and unknown letters: the number is skipped
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  char command_ = 'M';
  Vec2 current_{}, start_{};
  std::vector<Vec2> points_;
  std::vector<Subpath> out_;
};

}  // namespace

std::vector<Subpath> interpret_icon_path(std::string_view path) { return PathReader(path).run(); }

// ---------------------------------------------------------------------------
// Placement and painting

namespace {

template <class Fn>
void for_each_shape(Icon icon, Rect rect, float size, Fn&& fn) {
  const auto cmds = icon_command_list(icon);
  if (cmds.empty() || !(size > 0.0f) || !std::isfinite(size)) return;
  const float grid = icon_grid_sizes[static_cast<std::size_t>(icon)];
  const float scale = size / grid;
  const Vec2 origin{(rect.left + rect.right) * 0.5f - size * 0.5f, (rect.top + rect.bottom) * 0.5f - size * 0.5f};
  auto map = [&](Vec2 p) { return Vec2{origin.x + p.x * scale, origin.y + p.y * scale}; };
  for (const IconCommand& cmd : cmds) {
    IconShape shape;
    if (cmd.kind == IconCommand::Kind::FilledRect) {
      shape.filled = true;
      const Vec2 a = map({cmd.left, cmd.top}), b = map({cmd.right, cmd.bottom});
      shape.rect = {a.x, a.y, b.x, b.y};
      fn(std::move(shape));
      continue;
    }
    const float width = std::max(cmd.width * scale, 1.0f);
    for (Subpath& sub : interpret_icon_path(cmd.path)) {
      for (Vec2& p : sub.points) p = map(p);
      IconShape s;
      s.points = std::move(sub.points);
      s.closed = sub.closed;
      s.width = width;
      fn(std::move(s));
    }
  }
}

}  // namespace

std::vector<IconShape> icon_shapes(Icon icon, Rect rect, float size) {
  std::vector<IconShape> out;
  for_each_shape(icon, rect, size, [&](IconShape&& s) { out.push_back(std::move(s)); });
  return out;
}

namespace {

// Moves the straight horizontal and vertical runs of a stroke onto the
// device pixel grid: a stroke an odd number of pixels wide is centred on a
// pixel's middle, an even one on a pixel edge, so that it covers whole
// pixels instead of greying two half-covered ones. Diagonals and curves
// keep their positions (their end points move with the straight runs they
// share, by at most half a pixel).
void align_to_pixels(IconShape& s, float ppp) {
  const long pixels = std::lround(s.width * ppp);
  const float phase = pixels % 2 == 1 ? 0.5f : 0.0f;
  auto snap = [&](float v) { return (std::round(v * ppp - phase) + phase) / ppp; };
  constexpr float kStraight = 1e-3f;  // points
  std::vector<Vec2>& pts = s.points;
  // Repeated points first (a closed path that ends on its start repeats
  // it): snapped apart, a repeated point would leave a sub-pixel segment
  // whose join spikes out.
  auto same = [&](Vec2 a, Vec2 b) { return std::abs(a.x - b.x) < kStraight && std::abs(a.y - b.y) < kStraight; };
  pts.erase(std::unique(pts.begin(), pts.end(), same), pts.end());
  if (s.closed && pts.size() > 2 && same(pts.back(), pts.front())) pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 2) return;
  // A point snaps on an axis when a segment on either side of it is
  // straight along that axis; the tests read the neighbours' positions as
  // they were before snapping.
  const Vec2 first = pts.front();
  Vec2 prev = pts.back();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 here = pts[i];
    const bool after = i + 1 < n || s.closed, before = i > 0 || s.closed;
    const Vec2 next = i + 1 < n ? pts[i + 1] : first;
    const bool x = (before && std::abs(prev.x - here.x) < kStraight) || (after && std::abs(here.x - next.x) < kStraight);
    const bool y = (before && std::abs(prev.y - here.y) < kStraight) || (after && std::abs(here.y - next.y) < kStraight);
    if (x) pts[i].x = snap(here.x);
    if (y) pts[i].y = snap(here.y);
    prev = here;
  }
}

}  // namespace

void paint_icon(Icon icon, const k7_gui::Painter& painter, Rect rect, float size, Color color) {
  if (color.a == 0) return;
  const float ppp = painter.pixels_per_point();
  for_each_shape(icon, rect, size, [&](IconShape&& s) {
    if (s.filled) {
      painter.rect_filled(s.rect, 0.0f, color);
    } else {
      if (s.points.size() >= 2) align_to_pixels(s, ppp);
      painter.polyline(s.points, k7_gui::Stroke{s.width, color, k7_gui::StrokeKind::Middle}, s.closed);
    }
  });
}

}  // namespace icon
