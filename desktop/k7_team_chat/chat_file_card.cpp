/*
 * Draws a file attached to a message as a card: a text or image preview once the file is local,
 * and below it a row with icon, name, size and buttons. message_attachment_block resolves the
 * local and preview paths and picks the width, and the card passes them down to the preview, the
 * row and its menu. Requests to open a preview or attach to the session are left in ChatViewOutput
 * for the caller. Opening the original goes through open_chat_file, which shows a program's folder
 * instead of starting it.
 */
#include "desktop/k7_team_chat/chat_file_card.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "desktop/k7_file_icons/file_icons.hpp"
#include "desktop/k7_team_chat/chat_avatar.hpp"
#include "desktop/k7_team_chat/chat_channels.hpp"
#include "desktop/k7_team_chat/chat_previews.hpp"
#include "gui/k7_gui/access.hpp"
#include "gui/k7_gui/painter.hpp"
#include "imgui.h"
#include "platform/open_url.hpp"
#include "timeline/ui/icon/icon.hpp"
#include "timeline/ui/widgets/frames.hpp"
#include "timeline/ui/widgets/icon_button.hpp"
#include "timeline/ui/widgets/labels.hpp"
#include "timeline/ui/widgets/menus.hpp"
#include "timeline/ui/widgets/palette.hpp"
#include "timeline/ui/widgets/scroll_area.hpp"
#include "timeline/ui/widgets/style.hpp"
#include "timeline/ui/widgets/tooltip.hpp"

namespace k7_team_chat {

// The extension is judged first and needs no file on disk; the mode bits are a second test for
// names that say nothing.
bool chat_file_is_program(const std::string& path) {
  static constexpr std::string_view kRun[] = {
      "exe", "com", "bat", "cmd", "ps1", "vbs", "vbe", "js",  "jse",    "wsf",         "wsh",     "msi",
      "msix", "scr", "lnk", "url", "hta", "cpl", "jar", "reg", "pif", "application", "appref-ms", "desktop",
      "sh",  "appimage"};
  std::string name = std::filesystem::path(path).filename().string();
  // Lowers ASCII letters alone, independent of the locale, so "Setup.EXE" is found as "exe".
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t dot = name.rfind('.');
  // The last dot counts: "report.pdf.exe" is "exe". A name whose only dot comes first, such as
  // ".sh", has no extension here and is left to the mode bits.
  if (dot != std::string::npos && dot > 0) {
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (std::find(std::begin(kRun), std::end(kRun), ext) != std::end(kRun)) return true;
  }
  struct stat st {};
  // Execute permission for owner, group or others is enough. Directories carry the same bits,
  // hence the test for a regular file. stat follows symbolic links, so a link is judged by its
  // target, and a failed stat means not a program.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

ChatFileOpeners& chat_file_openers() {
  // One pair for the whole process, handed out by mutable reference, so an assignment through it
  // changes what later calls do. A path without a folder part reveals ".".
  static ChatFileOpeners openers{
      [](const std::string& path) { open_with_system(path); },
      [](const std::string& path) {
        // The file manager on the file's folder.
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        (void)platform::open_url(folder.empty() ? std::string(".") : folder.string());
      }};
  return openers;
}

void open_chat_file(TeamChat& chat, const std::string& local) {
  // Decided before anything is opened; the notice tells the user why the file itself did not
  // start.
  if (chat_file_is_program(local)) {
    chat_file_openers().reveal(local);
    chat.set_notice(fmt::format(fmt::runtime(kProgramShownFormat), std::filesystem::path(local).filename().string()));
    return;
  }
  chat_file_openers().open(local);
}

namespace {

void draw_chat_file_preview(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file,
                            const std::optional<std::string>& local, const std::optional<std::string>& preview,
                            ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const ChatPreviewKind kind = chat_preview_kind(file.name, file.preview_path);
  if (kind == ChatPreviewKind::NoPreview || !local) return;
  const float avail = std::max(region.available.x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The real height is not known before the preview is loaded, so a block 240 points high stands
  // in for it when asking whether the card is in view.
  const bool visible = widgets::visible_in_scroll_area(region, {at.x, at.y, at.x + avail, at.y + 240.0f});
  std::string path = *local;
  // A text preview is read from the Markdown file instead of the original, but only when the path
  // resolved by the caller is that same file.
  if (kind == ChatPreviewKind::Text && file.preview_path && file.preview_path->ends_with(".md") && preview &&
      *preview == *file.preview_path)
    path = *file.preview_path;
  const ChatPreviewEntry& e = chat.previews.request(ctx, file.id, path, kind, visible);
  const widgets::Palette p = widgets::palette();
  if (kind == ChatPreviewKind::Text && e.text) {
    widgets::FramePreset block;
    block.fill = p.hover;
    block.inner_margin = {8, 8, 6, 6};
    block.rounding = {6, 6, 6, 6};
    {
      widgets::FrameScope scope(block, avail);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 1.0f});
      const float w = std::max(avail - 16.0f, 1.0f);
      std::size_t start = 0;
      int line = 0;
      // The "<=" lets the empty piece after a final line break become a row: "a\n" gives "a" and
      // an empty row, and an empty text gives one empty row. The break on reaching the end stops
      // the loop.
      while (start <= e.text->size()) {
        std::size_t nl = e.text->find('\n', start);
        if (nl == std::string::npos) nl = e.text->size();
        const std::string_view text = std::string_view(*e.text).substr(start, nl - start);
        k7_text_job::TextJob job = k7_text_job::styled_text_job(text, 11.0f, 440.0f, p.text_secondary);
        job.wrap.max_width = w;
        // One row for each line of the file, cut wherever the width ends, so a long line cannot
        // make the card taller.
        job.wrap.max_rows = 1;
        job.wrap.break_anywhere = true;
        ImGui::PushID(line++);
        widgets::job_label(ctx, "##preview-line", std::move(job), text, p.text_secondary);
        ImGui::PopID();
        if (nl == e.text->size()) break;
        start = nl + 1;
      }
      ImGui::PopStyleVar();
    }
    ImGui::Dummy({0, 6.0f});
  } else if (kind == ChatPreviewKind::Image && e.image_size) {
    const float ppp = ctx.viewport().pixels_per_point;
    const auto [w, h] = image_preview_size(*e.image_size, ppp, avail);
    // The clickable strip spans the whole width while the image is centred in it, so a click
    // beside a narrow image counts too.
    const k7_gui::Response strip = k7_gui::allocate(ctx, "Apri anteprima", {avail, h}, k7_gui::Sense::Click);
    k7_gui::report(ctx, strip, [&] {
      return k7_gui::WidgetInfo{k7_gui::Role::Button, true, std::string("Apri anteprima"), std::nullopt};
    });
    const float left = strip.rect.left + (avail - w) * 0.5f;
    k7_gui::Rect img{left, strip.rect.top, left + w, strip.rect.top + h};
    const k7_gui::Painter painter = k7_gui::Painter::current();
    if (strip.visible) {
      if (e.texture) {
        // Edges are moved to whole device pixels to keep the image sharp: at 1.5 pixels per point,
        // 10.4 becomes 15.6, rounds to 16 and returns as 10.67. The lower bound of 1 also rules
        // out a division by zero.
        const float s = std::max(ppp, 1.0f);
        img = {std::round(img.left * s) / s, std::round(img.top * s) / s, std::round(img.right * s) / s,
               std::round(img.bottom * s) / s};
        ImGui::GetWindowDrawList()->AddImageRounded(k7_gui::imgui_texture_id(*e.texture), {img.left, img.top},
                                                    {img.right, img.bottom}, {0, 0}, {1, 1}, IM_COL32_WHITE, 6.0f);
      } else {
        // The size can be known before the texture is there; a plain block of that size holds the
        // place, so the messages below do not jump.
        painter.rect_filled(img, 6.0f, p.hover);
      }
    }
    if (strip.hovered) {
      ctx.set_cursor(k7_gui::CursorShape::PointingHand);
      widgets::hover_tooltip(region, strip, "Apri anteprima");
    }
    // Without a preview path the click has no effect, although the image is shown.
    if (strip.clicked && preview) output.open_preview = preview;
    ImGui::Dummy({0, 6.0f});
  }
}

void chat_file_menu(k7_gui::Region& region, const std::optional<std::string>& preview, ChatViewOutput& output,
                    TeamChat& chat, const k7_chat_client::ChatFile& file) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const auto spacing = widgets::compact_item_spacing(region);
  // Both entries need the preview path. The ImGui state and each region's `enabled` are set
  // together, and the clicks test the path again before using it.
  ImGui::BeginDisabled(!preview);
  k7_gui::Region a = k7_gui::current_region(ctx);
  a.enabled = preview.has_value();
  if (widgets::menu_item(a, "Anteprima", icon::Icon::Eye).clicked && preview) output.open_preview = preview;
  k7_gui::Region b = k7_gui::current_region(ctx);
  b.enabled = preview.has_value();
  if (widgets::menu_item(b, "Allega alla sessione", icon::Icon::Plus).clicked && preview) {
    // Only the path is handed over here; the notice appears in the same frame, before the caller
    // has acted on it.
    output.attach_to_session = preview;
    chat.set_notice(fmt::format(fmt::runtime(kAttachedToSessionFormat), file.name));
    if (chat.endpoint) chat.report_attachment(std::nullopt);
  }
  ImGui::EndDisabled();
}

void chat_file_row(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file,
                   const std::optional<std::string>& local, const std::optional<std::string>& preview,
                   ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  const widgets::Palette p = widgets::palette();
  const float avail = std::max(region.available.x, 1.0f);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const k7_gui::Painter painter = k7_gui::Painter::current();
  // The tile.
  const k7_gui::Rect tile{top.x, top.y, top.x + 34.0f, top.y + 34.0f};
  painter.rect_filled(tile, 6.0f, p.hover);
  const k7_file_icons::FileTypeIcon icon = k7_file_icons::file_type_icon(ctx, file.name);
  painter.image(icon.texture, {tile.left + 5, tile.top + 5, tile.right - 5, tile.bottom - 5}, icon.uv, icon.tint);
  // The caption.
  const float caption_width = std::max(avail - 72.0f, 1.0f);
  const float cx = top.x + 42.0f;
  const auto name = elided_label_galley(ctx, file.name, 13.0f, 500.0f, p.text, caption_width);
  std::string size_text = chat_file_size_text(file.size);
  // A file that is not local yet shows its size inside the downloading text, and the button that
  // opens it stays disabled.
  if (!local) size_text = fmt::format(fmt::runtime(kDownloadingFormat), size_text);
  const auto size = elided_label_galley(ctx, size_text, 11.0f, 440.0f, p.text_muted, caption_width);
  ImGui::SetCursorScreenPos({cx, top.y});
  const k7_gui::Response name_r = k7_gui::allocate(ctx, "##file-name", {caption_width, name->size.y}, k7_gui::Sense::Hover);
  painter.galley(ctx, {cx, name_r.rect.top}, *name);
  k7_gui::report(ctx, name_r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, file.name, std::nullopt}; });
  painter.galley(ctx, {cx, name_r.rect.top + name->size.y + 2.0f}, *size);
  // The size has no item of its own: the name's response is copied, moved to the size's rectangle
  // and given a derived id, so accessibility sees a second label.
  k7_gui::Response size_r = name_r;
  size_r.rect = {cx, name_r.rect.top + name->size.y + 2.0f, cx + size->size.x, name_r.rect.top + name->size.y + 2.0f + size->size.y};
  size_r.id = name_r.id.with("size");
  k7_gui::report(ctx, size_r, [&] { return k7_gui::WidgetInfo{k7_gui::Role::Label, true, size_text, std::nullopt}; });
  // The actions, from the right.
  const float right = top.x + avail;
  // Placed from the right edge: in a row 400 points wide this button starts at 372 and the menu
  // button at 340, with 4 points between them.
  ImGui::SetCursorScreenPos({right - 28.0f, top.y + 3.0f});
  k7_gui::Region open = k7_gui::current_region(ctx);
  open.enabled = local.has_value();
  ImGui::BeginDisabled(!local);
  const k7_gui::Response open_r = widgets::icon_button(
      open, {.label = "Apri sul PC", .icon = icon::Icon::FolderOpen, .kind = widgets::ButtonKind::Plain, .tooltip = false});
  ImGui::EndDisabled();
  // The button's own tooltip is off and this longer one is drawn after EndDisabled, outside the
  // disabled state.
  widgets::hover_tooltip(open, open_r, "Apri il file originale nell'app di sistema");
  if (open_r.clicked && local) open_chat_file(chat, *local);
  ImGui::SetCursorScreenPos({right - 28.0f - 4.0f - 28.0f, top.y + 3.0f});
  k7_gui::Region more = k7_gui::current_region(ctx);
  const k7_gui::Response more_r =
      widgets::icon_button(more, {.label = "Azioni file", .icon = icon::Icon::More, .kind = widgets::ButtonKind::Plain});
  widgets::dropdown_for(more, more_r, widgets::fit_available_width(more, {250.0f, 0}).x,
                        [&](k7_gui::Region& body) { chat_file_menu(body, preview, output, chat, file); });
  // The row is closed at the tile's height of 34 points, whatever the cursor was last set to for
  // the buttons.
  ImGui::SetCursorScreenPos({top.x, top.y + 34.0f});
  ImGui::Dummy({avail, 0.0f});
}

}  // namespace

void chat_file_card(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file, float width,
                    const std::optional<std::string>& local, const std::optional<std::string>& preview,
                    ChatViewOutput& output) {
  k7_gui::GuiContext& ctx = *region.ctx;
  widgets::FramePreset frame;
  frame.fill = widgets::palette().raised;
  frame.stroke = {1.0f, widgets::overlay_strong_color()};
  frame.inner_margin = {8, 8, 8, 8};
  frame.rounding = {8, 8, 8, 8};
  // The labels repeat from card to card, so the file's id keeps the buttons and menus of different
  // files apart.
  ImGui::PushID(file.id.c_str());
  {
    widgets::FrameScope scope(frame, width);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0.0f});
    k7_gui::Region inner = k7_gui::current_region(ctx);
    // The 18 points are the 8-point margins and 1-point borders of both sides: a card of 440
    // leaves 422 for its content.
    inner.available.x = std::max(width - 18.0f, 1.0f);
    if (local) draw_chat_file_preview(inner, chat, file, local, preview, output);
    k7_gui::Region row = k7_gui::current_region(ctx);
    row.available.x = std::max(width - 18.0f, 1.0f);
    chat_file_row(row, chat, file, local, preview, output);
    ImGui::PopStyleVar();
  }
  ImGui::PopID();
}

void message_attachment_block(k7_gui::Region& region, TeamChat& chat, const k7_chat_client::ChatFile& file,
                              ChatViewOutput& output) {
  const std::optional<std::string> local = chat_local_file(file);
  const std::optional<std::string> preview = chat_preview_file(file);
  float width = std::min(region.available.x, 440.0f);
  // A local file may make the card narrower to suit its preview, never wider. With 600 points
  // available the card starts at 440; a preview needing 300 brings it to 300, and one needing 500
  // leaves it at 440.
  if (local)
    if (auto need = attachment_preview_width(chat.previews, region.ctx->viewport().pixels_per_point, file, width))
      width = std::min(*need, width);
  chat_file_card(region, chat, file, std::max(width, 1.0f), local, preview, output);
}

}  // namespace k7_team_chat
