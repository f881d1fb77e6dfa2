#include <gtest/gtest.h>

#include "platform/open_url.hpp"

namespace {

// The URL reaches the opener as one argument, byte for byte: nothing in it
// can become a second argument or a shell word.
TEST(platform_open_url, UrlIsOneArgument) {
  for (const char* url : {"https://x", "https://a b; rm -rf ~", "mailto:a@b?subject=$(id)"}) {
    const auto argv = platform::open_url_argv(url);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
    EXPECT_EQ(argv[1], url);
  }
}

}  // namespace
