// k7-engine-decode on question forms: exit codes and exact output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/bin/tests/cli_rows.hpp"

namespace k7_decode {
namespace {

using Row = CliRow;

// Two fields that are both optional by their printed "required":false. The external one still has
// to be acknowledged: answers of {"n":1} fail for ok, and adding "ok":true passes.
constexpr const char* kForm =
    R"({"id":"frm_1","sessionID":"ses_1","title":"T","fields":[)"
    R"({"type":"external","key":"ok","url":"https://x"},{"type":"integer","key":"n"}]})";

// What the form kind prints for kForm.
constexpr const char* kFormJson =
    R"({"id":"frm_1","session_id":"ses_1","fields":[{"type":"external","options":[],)"
    R"("conditions":[],"url":"https://x","key":"ok","required":false,"hidden":false,)"
    R"("custom":false},{"type":"integer","options":[],"conditions":[],"key":"n",)"
    R"("required":false,"hidden":false,"custom":false}],"metadata":{},"title":"T"})";

// Number spelling matters in these rows. Input -0 keeps its sign and prints as -0.0. An integer
// field accepts the answer 3.0 and refuses 3.5, but a count such as minLength refuses even 3.0.
// The pending_forms row without --id fails although its list is empty, because the ID is checked
// before the list is read.
TEST(DecodeCliQuestion, KindsPrintRecordsOrTexts) {
  // A std::string copy, since the rows below join it to literals with + and two character pointers
  // cannot be added.
  const std::string form = kForm;
  const Row rows[] = {
      {{"form_value", "-"}, "-0", 0, "-0.0\n"},
      {{"form_value", "-"}, R"(["a",2])", 1, "Invalid form answer string\n"},
      {{"form_option", "-"}, R"({"label":"L","value":"v"})", 0, R"({"value":"v","label":"L"})" "\n"},
      {{"form_option", "-"}, R"({"value":"v"})", 1, "Engine JSON missing string label\n"},
      {{"form_condition", "-"}, R"({"op":"neq","value":2,"key":"a"})", 0,
       R"({"op":"neq","value":2,"key":"a"})" "\n"},
      {{"form_condition", "-"}, R"({"op":"ne","value":2,"key":"a"})", 1,
       "Invalid form condition operation\n"},
      {{"form_field", "-"}, R"({"type":"external","key":"k","url":""})", 0,
       R"({"type":"external","options":[],"conditions":[],"url":"","key":"k","required":false,)"
       R"("hidden":false,"custom":false})" "\n"},
      {{"form_field", "-"}, R"({"type":"string","key":"k","minLength":3.0})", 1,
       "Invalid form count minLength\n"},
      {{"form", "-"}, kForm, 0, std::string(kFormJson) + "\n"},
      {{"form", "-"}, R"({"id":"frm_1","sessionID":"ses_"})", 1, "Invalid Engine session ID\n"},
      {{"pending_forms", "-", "--id", "ses_1"}, "[]", 0, "[]\n"},
      {{"pending_forms", "-"}, "[]", 1, "pending_forms needs --id SESSION_ID\n"},
      {{"pending_forms", "-", "--id", "ses_2"}, ("[" + form + "]"), 1,
       "Engine form session mismatch\n"},
      {{"form_answers", "-"}, (R"({"form":)" + form + R"(,"answers":{"n":3.0,"ok":true}})"),
       0, R"({"n":3.0,"ok":true})" "\n"},
      {{"form_answers", "-"}, (R"({"form":)" + form + R"(,"answers":{"n":1}})"), 1,
       "External form field must be acknowledged: ok\n"},
      {{"form_answers", "-"}, (R"({"form":)" + form + R"(,"answers":{"ok":true,"n":3.5}})"),
       1, "Wrong form answer type for n\n"},
  };
  expect_cli_rows(rows);
}

// The second form has the lower ID, so sorting by ID would print frm_0 first and fail the
// comparison.
TEST(DecodeCliQuestion, PendingFormsPrintsIdFormPairsInReceivedOrder) {
  // The ID starts at offset 7, just after {"id":" and is 5 characters long. kFormJson begins the
  // same way, so the same replacement works on it below.
  const std::string second = std::string(kForm).replace(7, 5, "frm_0");
  std::istringstream in(std::string("[") + kForm + "," + second + "]");
  std::ostringstream out, err;
  // On failure the message shows standard output, because that is where decode errors are written.
  ASSERT_EQ(run_decode_cli({"pending_forms", "-", "--id", "ses_1"}, in, out, err), 0) << out.str();
  std::string second_json = std::string(kFormJson).replace(7, 5, "frm_0");
  EXPECT_EQ(out.str(), std::string(R"([["frm_1",)") + kFormJson + R"(],["frm_0",)" + second_json +
                           "]]\n");
}

}  // namespace
}  // namespace k7_decode
