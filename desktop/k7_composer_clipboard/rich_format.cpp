/*
 * Builds the HTML flavour of a draft and gets the JSON back out of it. rich_draft_html appends
 * everything to one string: escaped text, marker, hex digits, comment end. rich_draft_payload goes
 * the other way and settles marker, end, parity and size before hex_decode touches a digit, so a
 * failure comes out as nullopt.
 */
#include "desktop/k7_composer_clipboard/rich_format.hpp"

namespace k7_composer_clipboard {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void hex_encode_into(std::string_view bytes, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  // Taken after the resize, which may have moved the buffer.
  char* p = out.data() + at;
  // As unsigned char, 0xff stays 255 and b >> 4 gives 15; a negative char would index before
  // kDigits.
  for (unsigned char b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

std::optional<std::string> hex_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // A lone last digit is dropped without an error: "7b7" would give "{", which is why the caller
  // checks the parity first.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

namespace {

// Appends `text` escaped: runs without a special character go in whole.
void escape_html_into(std::string_view text, std::string& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t special = text.find_first_of("&<>", start);
    const std::size_t end = special == std::string_view::npos ? text.size() : special;
    out.append(text.data() + start, end - start);
    if (special == std::string_view::npos) break;
    switch (text[special]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      default: out += "&gt;"; break;
    }
    // Continue after the original character; the entity sits in out and is not scanned again, so
    // its own "&" is not escaped twice.
    start = special + 1;
  }
}

}  // namespace

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  escape_html_into(text, out);
  return out;
}

std::string rich_draft_html(std::string_view plain_text, std::string_view draft_json) {
  std::string html = "<pre>";
  html.reserve(plain_text.size() + plain_text.size() / 8 + 2 * draft_json.size() + 40);
  escape_html_into(plain_text, html);
  html += "</pre>";
  html += kDraftMarker;
  hex_encode_into(draft_json, html);
  html += "-->";
  return html;
}

std::optional<std::string> rich_draft_payload(std::string_view html) {
  std::size_t marker = html.find(kDraftMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::size_t start = marker + kDraftMarker.size();
  std::size_t end = html.find("-->", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view payload = html.substr(start, end - start);
  if (payload.size() % 2 != 0 || payload.size() / 2 > kMaxDraftPayloadBytes) return std::nullopt;
  return hex_decode(payload);
}

}  // namespace k7_composer_clipboard
