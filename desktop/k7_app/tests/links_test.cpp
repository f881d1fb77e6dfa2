#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/k7_app/layout.hpp"
#include "desktop/k7_app/text_rules.hpp"

namespace {

using namespace k7_app;

TEST(k7_links, AcceptedLinks) {
  struct Row {
    std::string url;
    std::optional<std::string> want;
  };
  for (const Row& r : {
           Row{"HTTPS://x", "HTTPS://x"},  // the scheme in capitals
           Row{"https://example.org/a?b=c", "https://example.org/a?b=c"},
           Row{"http://", "http://"},  // the bare scheme
           Row{" mailto:a@b ", "mailto:a@b"},
           Row{"\u00a0https://x\u3000", "https://x"},  // Unicode blanks trimmed too
           Row{"https://a b", std::nullopt},
           Row{"https://a\tb", std::nullopt},
           Row{"https://a\nb", std::nullopt},
           Row{"https://a\u2003b", std::nullopt},
           Row{std::string("https://a\0b", 11), std::nullopt},
           Row{"https://a\u0085b", std::nullopt},  // C1 control (also White_Space)
           Row{"https://a\u0090b", std::nullopt},  // C1 control
           Row{"ftp://x", std::nullopt},
           Row{"javascript:alert(1)", std::nullopt},
           Row{"file:///etc/passwd", std::nullopt},
           Row{"   ", std::nullopt},
           Row{"", std::nullopt},
           Row{"https:/x", std::nullopt},
           Row{"https://caf\u00e9", "https://caf\u00e9"},
       })
    EXPECT_EQ(accepted_link(r.url), r.want) << r.url;
}

TEST(k7_text_rules, InvalidBytesAreOrdinary) {
  // An overlong encoding of a space is not a space.
  EXPECT_EQ(trim_white_space("\xc0\xa0x"), "\xc0\xa0x");
  EXPECT_FALSE(has_space_or_control("a\xc0\xa0" "b"));
  EXPECT_FALSE(has_space_or_control("\xff\xfe"));
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");  // a cut sequence at the end
  EXPECT_EQ(trim_white_space(" \t "), "");
}

}  // namespace
