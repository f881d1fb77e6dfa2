// The files a prompt carries: the project files its text mentions ("@path")
// and the draft's attachments, each once.
//
//   auto files = build_prompt_files(draft, app.project_directory, app.attachments[id]);
//   // -> SendPrompt{mode, id, draft, files}
//
// A mention is a white-space-separated word of the text that begins with
// "@", with trailing , ; : ! ? ) ] } " ' . removed. It names a path inside
// the project only: a word that is absolute in any platform form ("/x",
// "\x", "C:x", "\\srv\x", "\\?\…"), has a ".." component or holds a control
// character is no mention and is never looked up, so a pasted draft cannot
// send (or, on Windows, merely touch) a file outside the project. Files
// outside the project travel as explicit attachments.
//
// Positions count UTF-16 code units from the start of the text. Any thread;
// the look-up is the only file-system access, and it is a seam.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/k7_engine/attachment.hpp"
#include "desktop/k7_app/app_types.hpp"
#include "desktop/k7_composer/mentions.hpp"

namespace k7_app {

// `path` (relative) joined to the project directory, normalised, its
// existing part resolved through links, when that stays inside the
// project's own resolved folder; none when it leads out (a link to a folder
// or file outside included), is empty or holds a NUL.
std::optional<std::string> resolve_in_project(std::string_view project_directory, std::string_view path);

// Whether something exists at the path, read without following links (a
// dangling link exists). Tests pass a recording fake.
using PathLookup = std::function<bool(const std::string& path)>;
bool path_exists_no_follow(const std::string& path);

// The mention word of the text beginning at byte `at_byte` (its "@") with
// the trimmed path `token_path`, as a prompt file: path = the project
// directory joined with the token path, name = its last component (the
// token path when it has none), mention = the text from "@" to the end of
// the path with its UTF-16 range (`utf16_start` = units before the "@").
// None when the token is refused (see above), the joined path is not valid
// UTF-8, nothing exists there, or it leads out of the project through a link
// (resolve_in_project).
std::optional<k7_engine::PromptFile> resolve_prompt_mention(std::string_view directory, std::string_view text,
                                                            std::size_t at_byte, std::uint64_t utf16_start,
                                                            std::string_view token_path, const PathLookup& lookup);

// The one test of a token path (not empty, not absolute in any platform
// form, no ".." component, no control character), shared with the
// composer's colours and lists.
using k7_composer::mention_path_allowed;

// The prompt's files: first the mentions in text order, then the
// attachments in draft order, skipping any whose file URI an earlier entry
// has. The directory loses an extended-length prefix ("\\?\C:\x" → "C:\x")
// before it is joined, so mentions and attachments of one project send one
// URI form.
std::vector<k7_engine::PromptFile> build_prompt_files(std::string_view text, std::string_view directory,
                                                      const std::vector<Attachment>& attachments,
                                                      const PathLookup& lookup = path_exists_no_follow);

// The attachments' paths in order.
std::vector<std::string> attachment_paths(std::vector<Attachment> attachments);

// A sent user message's file as a draft attachment: path = the file's
// "source" "uri" when a text, else its "uri" text (else empty); the file
// value kept to be sent back as it was.
Attachment attachment_from_message_file(const k7_engine::EngineAttachment& file, std::string name);

}  // namespace k7_app
