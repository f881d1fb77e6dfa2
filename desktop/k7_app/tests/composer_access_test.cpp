// What assistive technology reads of the composer of a busy session: one
// headless frame's nodes, element by element.
#include <gtest/gtest.h>

#include "desktop/k7_app/tests/composer_fixture.hpp"

namespace k7_app {
namespace {

using k7_gui::Role;
using k7_question::FormFieldType;

// Sets just the key and the type. Whatever else a field needs, such as options, a URL or the
// custom flag, the caller adds before pushing it into the form.
k7_question::FormField field(std::string key, FormFieldType type) {
  k7_question::FormField f;
  f.key = std::move(key);
  f.type = type;
  return f;
}

// One busy App state holds a permission request, a form with five kinds of field, two queued
// items, an attachment, a draft and an error, so a single run yields the nodes of all of them
// together. Each row of the table below then has its source in this setup.
TEST(ComposerAccess, EveryElementReportsItsRoleLabelAndState) {
  testing_support::ComposerFrames f;
  App& app = f.app;
  k7_engine::PermissionRequest p;
  p.id = "per_1";
  p.session_id = "ses_1";
  p.action = "edit";
  p.resources = {"src/a.cpp"};
  app.pending_permissions = {p};
  k7_question::EngineForm form;
  form.id = "frm_1";
  form.session_id = "ses_1";
  form.title = "Setup";
  form.fields.push_back(field("name", FormFieldType::string));
  form.fields.push_back(field("count", FormFieldType::integer));
  form.fields.push_back(field("ratio", FormFieldType::number));
  // This one field accounts for three rows of the table: the check boxes "Red" and "Blue", and the
  // text input "Custom selection" that goes with custom being true.
  auto tags = field("tags", FormFieldType::multiselect);
  tags.options = {{"red", "Red", std::nullopt}, {"blue", "Blue", std::nullopt}};
  tags.custom = true;
  form.fields.push_back(tags);
  auto login = field("login", FormFieldType::external);
  login.url = "https://example.com/login";
  form.fields.push_back(login);
  app.pending_forms = {form};
  app.queued_items = {{"msg_a", "first", {}, k7_engine::InboxDelivery::queue},
                      {"msg_b", "second", {}, k7_engine::InboxDelivery::steer}};
  app.attachments["ses_1"] = {{"/p/notes.txt", "notes.txt", std::nullopt, false}};
  app.drafts["ses_1"] = "hello";
  app.attach_error = "Cannot read /p/x";
  app.models = {{std::nullopt, {"m1", "p1", std::nullopt}, "One", true}};
  app.default_model = app.models[0].model;
  f.run();

  // An empty optional skips the check, while a given value is compared even when it is empty or
  // false. "Answer" must therefore report exactly "", whereas the value of "Approve once" is not
  // looked at.
  struct Row {
    Role role;
    std::string label;
    std::optional<std::string> value;     // checked when given
    std::optional<bool> toggled;          // checked when given
  } rows[] = {
      {Role::TextInput, "Ask anything… @ mentions a file", "hello", std::nullopt},
      {Role::TextInput, "Answer", "", std::nullopt},
      {Role::TextInput, "Integer", "", std::nullopt},
      {Role::TextInput, "Number", "", std::nullopt},
      {Role::TextInput, "Custom selection", "", std::nullopt},
      {Role::CheckBox, "Red", std::nullopt, false},
      {Role::CheckBox, "Blue", std::nullopt, false},
      {Role::CheckBox, "I completed the external action", std::nullopt, false},
      {Role::Link, "Open external form", std::nullopt, std::nullopt},
      {Role::Button, "Request details", std::nullopt, false},
      {Role::Button, "Approve once", std::nullopt, std::nullopt},
      {Role::Button, "Allow always", std::nullopt, std::nullopt},
      {Role::Button, "Submit answers", std::nullopt, std::nullopt},
      {Role::Button, "Reject form", std::nullopt, std::nullopt},
      {Role::Button, "Steer", std::nullopt, std::nullopt},
      {Role::Button, "Collapse", std::nullopt, std::nullopt},
      {Role::Button, "notes.txt", std::nullopt, std::nullopt},
      {Role::Button, "Attach", std::nullopt, std::nullopt},
      {Role::Button, "One", std::nullopt, std::nullopt},
      {Role::Image, "Vision: this model can read images, drawings and scanned PDF pages", std::nullopt, std::nullopt},
      {Role::Button, "Dismiss", std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    const k7_gui::AccessNode* n = f.node(r.role, r.label);
    // Fatal, because the checks below dereference the node. The message names role and label, as a
    // table row has no other identity.
    ASSERT_NE(n, nullptr) << k7_gui::role_name(r.role) << " " << r.label;
    if (r.value) {
      EXPECT_EQ(n->value, *r.value) << r.label;
    }
    if (r.toggled) {
      // Both sides are optionals, so a node that reports no toggle state fails here even when the
      // row expects false.
      EXPECT_EQ(n->toggled, r.toggled) << r.label;
    }
    // Applies to every row, so an element that is legitimately disabled in this state cannot
    // simply be added to the table.
    EXPECT_FALSE(n->disabled) << r.label;
  }
  // Captions, counts and notices are labels whose value is their text.
  for (const char* text : {"2 Queued", "first", "Steering", "Cannot read /p/x"})
    EXPECT_TRUE(f.shows(text)) << text;
}

}  // namespace
}  // namespace k7_app
