// Prompt ids and admission reports.
#include <gtest/gtest.h>

#include <cstring>

#include "client/k7_engine/admission.hpp"
#include "client/k7_engine/tests/feed_harness.hpp"

namespace k7_engine {
namespace {

// The injected source makes the id predictable. Each byte becomes two lowercase hex digits with
// its leading zero kept, so sixteen 0x0f bytes give "0f" sixteen times, 32 digits after "msg_".
TEST(EngineAdmission, PromptIdsFromInjectedBytes) {
  struct Row {
    unsigned char byte;
    std::string id;
  };
  const std::vector<Row> rows = {
      {0x00, "msg_" + std::string(32, '0')},
      {0x0f, "msg_" + [] { std::string s; for (int i = 0; i < 16; ++i) s += "0f"; return s; }()},
      {0xff, "msg_" + std::string(32, 'f')},
  };
  for (const auto& row : rows) {
    EngineOptions o;
    o.random = [b = row.byte](std::span<std::byte> out) -> std::expected<void, std::string> {
      std::memset(out.data(), b, out.size());
      return {};
    };
    EXPECT_EQ(new_prompt_id(o), row.id);
  }
  // When the random source fails, its error text comes back unchanged in place of an id.
  EngineOptions failing;
  failing.random = [](std::span<std::byte>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no entropy"));
  };
  EXPECT_EQ(new_prompt_id(failing), std::unexpected(std::string("no entropy")));
}

// Five calls give seven updates: each call reports a PromptAdmission, and the first admitted state
// of a prompt id adds a PromptAdmitted right after it. The repeated admitted call for msg_1 adds
// only its report.
TEST(EngineAdmission, AdmittedIsAnnouncedOncePerPrompt) {
  testing::FeedHarness h;
  h.w->config.password = "sekret";
  publish_prompt_admission(*h.w, "ses_a", "msg_1", AdmissionState::pending, std::nullopt);
  publish_prompt_admission(*h.w, "ses_a", "msg_1", AdmissionState::unknown, "lost sekret; NOT retried");
  publish_prompt_admission(*h.w, "ses_a", "msg_1", AdmissionState::admitted, std::nullopt);
  publish_prompt_admission(*h.w, "ses_a", "msg_1", AdmissionState::admitted, std::nullopt);
  publish_prompt_admission(*h.w, "ses_a", "msg_2", AdmissionState::admitted, std::nullopt);
  auto updates = h.take_updates();
  EXPECT_EQ(testing::names_of(updates),
            (std::vector<std::string>{"PromptAdmission", "PromptAdmission", "PromptAdmission", "PromptAdmitted",
                                      "PromptAdmission", "PromptAdmission", "PromptAdmitted"}));
  // updates[1] comes from the second call; the configured password inside its message is replaced
  // and the rest of the text stays.
  EXPECT_EQ(std::get<EngineUpdate::PromptAdmission>(updates[1]).message, "lost [redacted]; NOT retried");
  EXPECT_EQ((h.w->admissions.at({"ses_a", "msg_1"})), AdmissionState::admitted);
}

}  // namespace
}  // namespace k7_engine
