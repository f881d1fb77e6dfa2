// Previews of the files that chat messages carry: which files get one, the
// loader (an image scaled to fit 480 × 480, or a text's first six lines),
// the background worker, and the cache of textures and texts that
// `TeamChat::previews` holds.
//
//   ChatPreviewEntry& e = chat.previews.request(ctx, file.id, path, ChatPreviewKind::Image, visible);
//   if (e.texture) painter.image(*e.texture, rect);
//
// The cache and its map live on the UI thread; the worker (one detached
// thread, started with the first load) shares only the result list and the
// request channel. At most 48 image textures stay alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "client/k7_chat_client/snapshot.hpp"
#include "desktop/k7_composer/draft.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "gui/k7_gui/textures.hpp"
#include "platform/channel.hpp"

namespace k7_team_chat {

enum class ChatPreviewKind : std::uint8_t { Image, Text, NoPreview };

inline constexpr std::uint64_t kMaxPreviewImageBytes = 41'943'040;  // 40 MiB
inline constexpr std::uint32_t kPreviewSide = 480;
inline constexpr std::size_t kMaxPreviewTextures = 48;
// A decoded image larger than this cannot be previewed.
inline constexpr std::uint64_t kMaxPreviewPixels = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxPreviewImageSide = 16'384;

// By the name's extension (ASCII case ignored); other files preview their
// ".md" rendition when they have one.
ChatPreviewKind chat_preview_kind(std::string_view name, const std::optional<std::string>& preview_path);

struct ChatPreviewRequest {
  std::string file_id;
  std::string path;
  ChatPreviewKind kind = ChatPreviewKind::NoPreview;
};

struct ChatPreviewImage {
  std::uint32_t width = 0, height = 0;  // the scaled pixels
  std::vector<std::uint8_t> rgba;       // straight alpha
  std::uint32_t full_width = 0, full_height = 0;
};
struct ChatPreviewText {
  std::string text;
};
struct ChatPreviewFailed {};
using ChatPreviewLoad = std::variant<ChatPreviewImage, ChatPreviewText, ChatPreviewFailed>;

// Decodes an image file (PNG, JPEG, GIF, WebP) of at most the given size
// and pixel count; the loader's hook, so tests can count and replace it.
struct DecodedImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
using ChatImageDecoder = std::function<std::optional<DecodedImage>(const std::string& path)>;
// The program's decoder (none until one is installed: images then fail).
ChatImageDecoder default_chat_image_decoder();

// Reads the preview of `path` as `kind`.
ChatPreviewLoad load_chat_preview(const std::string& path, ChatPreviewKind kind,
                                  const ChatImageDecoder& decoder = default_chat_image_decoder());
// The text preview of up to 4,096 bytes: at most six non-blank lines, tabs
// as two spaces, lines cut at 110 characters with "…"; none for a NUL byte
// or no line.
std::optional<std::string> preview_text_of(std::string_view bytes);
// Scales `image` to fit 480 × 480 (each side rounded, at least 1).
ChatPreviewImage scale_preview_image(const DecodedImage& image);

struct ChatPreviewEntry {
  std::optional<k7_gui::TextureId> texture;
  std::optional<std::string> text;
  std::uint64_t last_used_pass = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size;
  bool pending = false;
  bool failed = false;
};

using ChatPreviewResults = std::vector<std::pair<std::string, ChatPreviewLoad>>;

class ChatPreviewCache {
 public:
  ChatPreviewCache();
  // The file's entry after taking the worker's results, evicting textures
  // beyond 48 and asking for a load when one is needed.
  ChatPreviewEntry& request(k7_gui::GuiContext& ctx, const std::string& file_id, const std::string& path,
                            ChatPreviewKind kind, bool visible);
  // The entry, without side effects.
  const ChatPreviewEntry* peek(std::string_view file_id) const;
  std::size_t live_textures() const;
  // Replaces the loader's decoder (before the first load).
  void set_decoder(ChatImageDecoder decoder) { decoder_ = std::move(decoder); }

 private:
  void take_results(k7_gui::GuiContext& ctx);
  std::optional<platform::Sender<ChatPreviewRequest>> sender_;
  std::unordered_map<std::string, ChatPreviewEntry> entries_;
  std::shared_ptr<std::mutex> results_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<ChatPreviewResults> results_ = std::make_shared<ChatPreviewResults>();
  ChatImageDecoder decoder_;
};

// The worker's body: loads each request, hands the outcome back and asks
// for a repaint, until every sender is gone.
void chat_preview_worker(platform::Receiver<ChatPreviewRequest> requests, std::shared_ptr<std::mutex> mutex,
                         std::shared_ptr<ChatPreviewResults> results, k7_gui::RepaintHandle repaint,
                         ChatImageDecoder decoder);

// Draft attachments of local paths (names from the last component).
std::vector<k7_composer::Attachment> attachments_from_paths(const std::vector<std::string>& paths);

// "{:.2} MB", "{:.1} KB" or "{} B".
std::string chat_file_size_text(std::uint64_t size);

// The drawn size (points) of an image preview of `pixels` at
// `pixels_per_point` in `available` points of width.
std::pair<float, float> image_preview_size(std::pair<std::uint32_t, std::uint32_t> pixels, float pixels_per_point,
                                           float available);

// The width a file's preview needs within `limit`, none without a preview.
std::optional<float> attachment_preview_width(const ChatPreviewCache& cache, float pixels_per_point,
                                              const k7_chat_client::ChatFile& file, float limit);

// The local file: `local_path` when it names an existing regular file.
std::optional<std::string> chat_local_file(const k7_chat_client::ChatFile& file);
// The preview file: `preview_path` when it names a regular file, else the
// local file.
std::optional<std::string> chat_preview_file(const k7_chat_client::ChatFile& file);

}  // namespace k7_team_chat
