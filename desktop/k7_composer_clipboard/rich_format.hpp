// The clipboard form of a draft with attachments. Two flavours are set in one
// operation: the plain text, and HTML that shows the same text and carries
// the draft's compact JSON, hex-encoded, in a comment:
//
//   <pre>{escaped plain text}</pre><!--quillmarsh-draft-v1:{hex of the JSON}-->
//
// Only "&", "<" and ">" are escaped (in that order), so neither the visible
// part nor the hex payload can hold the marker or "-->". Other programs may
// wrap the HTML in an envelope of their own: the reader looks for the first
// marker anywhere and takes everything up to the first "-->" after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace k7_composer_clipboard {

inline constexpr std::string_view kDraftMarker = "<!--quillmarsh-draft-v1:";
// The largest draft a clipboard's HTML may carry (its JSON bytes); a larger
// payload is not read at all.
inline constexpr std::size_t kMaxDraftPayloadBytes = std::size_t{64} << 20;

// Appends each byte as two lower-case hex digits, high digit first.
void hex_encode_into(std::string_view bytes, std::string& out);
// The bytes of consecutive digit pairs (either case); none when any pair is
// not two hex digits. The caller has refused a text of odd length.
std::optional<std::string> hex_decode(std::string_view text);
// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; nothing else.
std::string escape_html_text(std::string_view text);

// The HTML flavour of a draft whose plain form is `plain_text` and whose
// compact JSON is `draft_json`.
std::string rich_draft_html(std::string_view plain_text, std::string_view draft_json);
// The JSON bytes a clipboard's HTML carries; none when it carries no draft
// (no marker, no "-->" after it, an odd length, a bad pair, or more than
// kMaxDraftPayloadBytes).
std::optional<std::string> rich_draft_payload(std::string_view html);

}  // namespace k7_composer_clipboard
