#include "desktop/k7_composer_clipboard/draft_clipboard.hpp"

#include <fmt/format.h>

#include "desktop/k7_composer_clipboard/draft_selection.hpp"
#include "desktop/k7_composer_clipboard/rich_format.hpp"
#include "gui/k7_gui/text_editor.hpp"

namespace k7_composer_clipboard {

using k7_gui::GuiContext;

namespace {

const k7_gui::Id kMemoryClipboardId = k7_gui::Id::from("k7-rich-draft-clipboard");

// The owner's desktop clipboard, opened now when not yet; or why there is none.
std::expected<k7_gui::SystemClipboard*, std::string> system_clipboard(DraftClipboard& clip, GuiContext& ctx) {
  if (!clip.system) {
    auto opened = ctx.open_system_clipboard();
    if (!opened) return std::unexpected(std::move(opened.error()));
    clip.system = std::move(*opened);
  }
  return clip.system.get();
}

// What the menu's "Incolla" pastes: the plain text of the agent mode's last
// copy, or the desktop clipboard's text; none when there is nothing.
std::optional<std::string> menu_paste_text(DraftClipboard& clip, GuiContext& ctx, bool agent) {
  if (agent) {
    if (auto memory = load_memory_clipboard(ctx)) return k7_composer::draft_plain_text(*memory);
    if (clip.last_copied) return k7_composer::draft_plain_text(*clip.last_copied);
    return std::nullopt;
  }
  auto board = system_clipboard(clip, ctx);
  if (!board) return std::nullopt;
  auto text = (*board)->text();
  if (!text) return std::nullopt;
  return std::move(*text);
}

void run_menu_request(DraftClipboard& clip, GuiContext& ctx, k7_gui::Id editor, bool agent) {
  // Events reach the first pass only: a request made in a discarded pass
  // waits for the next frame rather than being lost in a later pass.
  if (ctx.pass_index() != 1) return;
  std::optional<ClipboardMenuRequest> request = take_clipboard_request(ctx, editor);
  if (!request) return;
  if (request->selection) {
    // The right click and the menu click may have moved the selection: put
    // back the one the user saw when the menu opened.
    k7_gui::LineEditCore& core = k7_gui::text_editor_state_or_new(ctx, editor, {}).core;
    if (const auto& range = request->selection->range) core.select_range(range->anchor, range->cursor);
    else core.select_range(core.cursor(), core.cursor());
    if (request->selection->all_selected) ctx.memory().put(editor.with("menu-select-all"), true);
  }
  switch (request->action) {
    case ClipboardAction::Copy: push_input_event(ctx, k7_gui::CopyEvent{}); break;
    case ClipboardAction::Cut: push_input_event(ctx, k7_gui::CutEvent{}); break;
    case ClipboardAction::Paste:
      if (auto text = menu_paste_text(clip, ctx, agent)) push_input_event(ctx, k7_gui::PasteEvent{std::move(*text)});
      break;
  }
}

bool has_paste(GuiContext& ctx) {
  for (const k7_gui::FrameEvent& fe : ctx.events())
    if (!fe.consumed && std::holds_alternative<k7_gui::PasteEvent>(fe.event)) return true;
  return false;
}

// A draft that another program (or an older run) put on the clipboard: its
// attachments are made again from their paths, so a crafted payload cannot
// attach a path under another name or smuggle a stored record in.
RichPaste rebuild_attachments(const Draft& pasted) {
  RichPaste out;
  for (const Attachment& a : pasted.attachments) {
    auto made = Attachment::from_path(a.path);
    if (made) out.attachments.push_back(std::move(*made));
    else if (!out.error) out.error = std::move(made.error());
  }
  return out;
}

}  // namespace

std::optional<Draft> decode_rich_draft(std::string_view html) {
  std::optional<std::string> payload = rich_draft_payload(html);
  if (!payload) return std::nullopt;
  auto draft = k7_composer::draft_from_json(*payload);
  if (!draft) return std::nullopt;
  return std::move(*draft);
}

std::optional<Draft> load_memory_clipboard(GuiContext& ctx) { return ctx.memory().get<Draft>(kMemoryClipboardId); }

void store_memory_clipboard(GuiContext& ctx, Draft draft) { ctx.memory().put(kMemoryClipboardId, std::move(draft)); }

bool copied_entire_text(GuiContext& ctx, std::string_view text) { return ctx.copied_this_frame(text); }

void replace_copy_output(GuiContext& ctx, std::string_view plain_text, std::string_view draft_text, bool agent) {
  ctx.remove_copies(draft_text);
  if (agent) ctx.copy_text(std::string(plain_text));
}

void push_input_event(GuiContext& ctx, k7_gui::InputEvent event) { ctx.push_frame_event(std::move(event)); }

std::size_t apply_rich_paste(GuiContext& ctx, std::string_view plain_text, const Draft& draft,
                             std::vector<Attachment>& out) {
  std::size_t matched = 0;
  for (k7_gui::FrameEvent& fe : ctx.events()) {
    auto* paste = std::get_if<k7_gui::PasteEvent>(&fe.event);
    if (fe.consumed || !paste || paste->text != plain_text) continue;
    paste->text = draft.text;
    out.insert(out.end(), draft.attachments.begin(), draft.attachments.end());
    ++matched;
  }
  return matched;
}

RichCopy copy_rich_draft(DraftClipboard& clip, GuiContext& ctx, std::string_view text,
                         const std::vector<Attachment>& attachments, bool agent, bool text_empty) {
  if (attachments.empty()) return {};
  if (!text_empty && !copied_entire_text(ctx, text)) return {};
  Draft draft{std::string(text), attachments};
  const std::string plain = k7_composer::draft_plain_text(draft);
  if (!agent) {
    auto board = system_clipboard(clip, ctx);
    std::expected<void, std::string> set =
        board ? (*board)->set_html(rich_draft_html(plain, k7_composer::draft_json(draft)), plain)
              : std::unexpected(std::move(board.error()));
    if (!set) return {fmt::format("Cannot copy attachments: {}", set.error()), false};
  }
  replace_copy_output(ctx, plain, text, agent);
  if (agent) store_memory_clipboard(ctx, draft);
  clip.last_copied = std::move(draft);
  return {std::nullopt, true};
}

RichPaste handle_draft_clipboard(DraftClipboard& clip, GuiContext& ctx, k7_gui::Id editor, bool agent) {
  run_menu_request(clip, ctx, editor, agent);
  if (ctx.focused() != editor || !has_paste(ctx)) return {};
  std::optional<Draft> candidate;
  bool trusted = true;
  if (agent) {
    candidate = load_memory_clipboard(ctx);
    if (!candidate) candidate = clip.last_copied;
  } else if (auto board = system_clipboard(clip, ctx)) {
    if (auto html = (*board)->html()) candidate = decode_rich_draft(*html);
    trusted = candidate && candidate == clip.last_copied;
  }
  if (!candidate) return {};
  const std::string plain = k7_composer::draft_plain_text(*candidate);
  RichPaste out;
  if (trusted) {
    apply_rich_paste(ctx, plain, *candidate, out.attachments);
    return out;
  }
  // Rebuilt once; each matching paste adds the rebuilt list.
  RichPaste rebuilt = rebuild_attachments(*candidate);
  Draft safe{candidate->text, std::move(rebuilt.attachments)};
  const std::size_t matched = apply_rich_paste(ctx, plain, safe, out.attachments);
  // The reason matters only when a paste did take the draft.
  if (matched) out.error = std::move(rebuilt.error);
  return out;
}

}  // namespace k7_composer_clipboard
