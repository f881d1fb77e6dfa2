/*
 * Picks a preview kind for a chat file, loads its content on a background thread and keeps the
 * result for drawing, next to helpers for sizes and local paths. A request to the cache first
 * takes in finished results, then frees surplus textures, and then queues a load if one is needed.
 * The worker reads requests from a channel and puts outcomes into a list shared under a mutex;
 * textures are created and freed on the thread that calls the cache, not by the worker. The layout
 * helpers peek at the cache without starting a load.
 */
#include "desktop/k7_team_chat/chat_previews.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "client/k7_chat_client/model.hpp"
#include "client/k7_json/unicode.hpp"

namespace k7_team_chat {

namespace {

// Changes A to Z only, whatever the locale, and leaves the bytes of multibyte characters as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The extension of the name's last component; none when its only "." is
// its first character.
std::string extension_of(std::string_view name) {
  // Both separators count, so names with Windows paths work too. "a.tar.gz" gives "gz", ".profile"
  // gives nothing, and a dot in a folder name is not mistaken for an extension.
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(last.substr(dot + 1));
}

// An error, such as a missing file or a folder that may not be searched, counts as no file instead
// of throwing.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

// Opens a regular file without blocking on FIFOs or devices; -1 otherwise.
int open_regular(const std::string& path, struct stat& st) {
  // O_NONBLOCK lets the open return at once on a FIFO without a writer. The type is then checked
  // on the descriptor itself, so it describes the very file that was opened. On success the caller
  // owns the descriptor and finds the size in st.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The name decides first and the preview path is asked only when the name's extension is in
// neither list: "report.pdf" with a preview ending in ".md" is Text, while "photo.PNG" stays an
// Image whatever its preview is. The ".md" test is case-sensitive, unlike the one on the name.
ChatPreviewKind chat_preview_kind(std::string_view name, const std::optional<std::string>& preview_path) {
  static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "webp"};
  static constexpr std::string_view kTexts[] = {
      "c",   "h",   "md",  "js",  "ts",  "rs",   "py",   "go",   "kt",   "sh",   "txt",  "csv",  "tsv",  "log",  "yml",
      "xml", "css", "tsx", "jsx", "cpp", "sql",  "ini",  "json", "yaml", "toml", "html", "java", "swift", "markdown"};
  const std::string ext = extension_of(name);
  if (!ext.empty()) {
    if (std::find(std::begin(kImages), std::end(kImages), ext) != std::end(kImages)) return ChatPreviewKind::Image;
    if (std::find(std::begin(kTexts), std::end(kTexts), ext) != std::end(kTexts)) return ChatPreviewKind::Text;
  }
  if (preview_path && preview_path->ends_with(".md")) return ChatPreviewKind::Text;
  return ChatPreviewKind::NoPreview;
}

std::optional<std::string> preview_text_of(std::string_view bytes) {
  // The cut can fall inside a multibyte character, which is why the text is sanitised after it and
  // not before.
  if (bytes.size() > 4096) bytes = bytes.substr(0, 4096);
  // A zero byte is taken as the sign of binary content, which gets no text preview.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text = k7_json::sanitize_utf8(bytes);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Gathers up to six lines that have visible text; blank ones are skipped without counting. Empty
  // input passes once through the loop, adds nothing and ends as nullopt.
  while (pos <= text.size() && lines.size() < 6) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = k7_chat_client::trim_end_white_space(line);
    if (!line.empty()) {
      std::string out;
      for (char c : line) {
        // Tabs are widened before the length is measured, so one tab uses up two of the 110
        // characters.
        if (c == '\t') out += "  ";
        else out += c;
      }
      // Cut after 110 characters.
      std::size_t chars = 0, i = 0;
      while (i < out.size() && chars < 110) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // The lead byte gives the length of the character, so the cut falls between characters:
        // "è" starts with 0xC3, advances 2 bytes and counts as one. Code points are counted, not
        // bytes or drawn width.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
      }
      if (i < out.size()) {
        out.resize(i);
        out += "…";
      }
      lines.push_back(std::move(out));
    }
    if (nl == text.size()) break;
    pos = nl + 1;
  }
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// Fits the image into a square of kPreviewSide with its proportions kept; small images are
// enlarged to it. One twice kPreviewSide wide and kPreviewSide high gets the ratio 0.5. The
// original size is kept as well, since the layout works from that.
ChatPreviewImage scale_preview_image(const DecodedImage& image) {
  ChatPreviewImage out;
  out.full_width = image.width;
  out.full_height = image.height;
  // A zero side counts as 1 here so that the ratio never divides by zero.
  const double w = std::max<std::uint32_t>(image.width, 1), h = std::max<std::uint32_t>(image.height, 1);
  const double ratio = std::min(kPreviewSide / w, kPreviewSide / h);
  out.width = static_cast<std::uint32_t>(std::max(std::lround(w * ratio), 1L));
  out.height = static_cast<std::uint32_t>(std::max(std::lround(h * ratio), 1L));
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // With too few source bytes or an empty side the zero-filled target is returned, which prevents
  // reads past the end of the source.
  if (image.rgba.size() < std::size_t{image.width} * image.height * 4 || image.width == 0 || image.height == 0)
    return out;
  // Box filter over the source pixels each target pixel covers (nearest
  // sample when enlarging).
  for (std::uint32_t ty = 0; ty < out.height; ++ty) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(ty * h / out.height);
    // Each band starts where the previous one ended: 5 source rows on 2 target rows give 0 to 1
    // and 2 to 4, without gap or overlap when shrinking. The minimum of one row is what makes
    // enlarging repeat the nearest sample.
    const std::uint32_t y1 = std::max(y0 + 1, static_cast<std::uint32_t>((ty + 1) * h / out.height));
    for (std::uint32_t tx = 0; tx < out.width; ++tx) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(tx * w / out.width);
      const std::uint32_t x1 = std::max(x0 + 1, static_cast<std::uint32_t>((tx + 1) * w / out.width));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      std::uint64_t n = 0;
      for (std::uint32_t y = y0; y < y1 && y < image.height; ++y)
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
          const std::uint8_t* px = &image.rgba[(std::size_t{y} * image.width + x) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += px[c];
          ++n;
        }
      std::uint8_t* dst = &out.rgba[(std::size_t{ty} * out.width + tx) * 4];
      // Adding half of n rounds to the nearest value: a sum of 11 over 4 pixels gives (11 + 2) / 4
      // = 3. Alpha is averaged like the colours, which are not weighted by it.
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(n ? (sum[c] + n / 2) / n : 0);
    }
  }
  return out;
}

// An empty function, with which load_chat_preview reports every image as failed.
ChatImageDecoder default_chat_image_decoder() { return {}; }

ChatPreviewLoad load_chat_preview(const std::string& path, ChatPreviewKind kind, const ChatImageDecoder& decoder) {
  struct stat st {};
  if (kind == ChatPreviewKind::Image) {
    // The descriptor serves only the type and size checks; the decoder gets the path. The values
    // in st stay usable after the close.
    const int fd = open_regular(path, st);
    if (fd < 0) return ChatPreviewFailed{};
    ::close(fd);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPreviewImageBytes || !decoder) return ChatPreviewFailed{};
    const std::optional<DecodedImage> decoded = decoder(path);
    if (!decoded || decoded->width == 0 || decoded->height == 0) return ChatPreviewFailed{};
    return scale_preview_image(*decoded);
  }
  if (kind != ChatPreviewKind::Text) return ChatPreviewFailed{};
  const int fd = open_regular(path, st);
  if (fd < 0) return ChatPreviewFailed{};
  std::string bytes(4096, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
  // file ends; an interrupted call is tried again.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ChatPreviewFailed{};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The unused tail must go: its zero bytes would make preview_text_of treat a short file as
  // binary.
  bytes.resize(got);
  auto text = preview_text_of(bytes);
  if (!text) return ChatPreviewFailed{};
  return ChatPreviewText{std::move(*text)};
}

// Runs until the channel yields no more requests. The mutex and the results are held by shared
// pointers because the thread is detached and may outlive the cache.
void chat_preview_worker(platform::Receiver<ChatPreviewRequest> requests, std::shared_ptr<std::mutex> mutex,
                         std::shared_ptr<ChatPreviewResults> results, k7_gui::RepaintHandle repaint,
                         ChatImageDecoder decoder) {
  while (auto request = requests.recv()) {
    // Loading happens outside the lock, so the UI thread never waits for a file or a decoder when
    // it collects results.
    ChatPreviewLoad outcome = load_chat_preview(request->path, request->kind, decoder);
    {
      std::lock_guard lock(*mutex);
      results->emplace_back(std::move(request->file_id), std::move(outcome));
    }
    // Asked for after the result is stored, so that the frame it causes can find it.
    if (repaint) repaint->request_now("chat preview");
  }
}

ChatPreviewCache::ChatPreviewCache() : decoder_(default_chat_image_decoder()) {}

void ChatPreviewCache::take_results(k7_gui::GuiContext& ctx) {
  ChatPreviewResults taken;
  {
    std::lock_guard lock(*results_mutex_);
    // The swap keeps the lock short; texture work follows after it is released.
    taken.swap(*results_);
  }
  for (auto& [id, outcome] : taken) {
    ChatPreviewEntry& e = entries_[id];
    e.pending = false;
    if (auto* text = std::get_if<ChatPreviewText>(&outcome)) {
      e.text = std::move(text->text);
    } else if (auto* image = std::get_if<ChatPreviewImage>(&outcome)) {
      e.image_size = std::pair{image->full_width, image->full_height};
      // A texture that is being replaced is freed first, as overwriting the handle alone would
      // leave it allocated.
      if (e.texture) ctx.textures().free(*e.texture);
      e.texture.reset();
      if (auto t = ctx.textures().create(static_cast<int>(image->width), static_cast<int>(image->height), image->rgba))
        e.texture = *t;
      else
        e.failed = true;
      // Stamped with the current pass, a new texture sorts behind older ones and is not the first
      // to be evicted by the request that took it in.
      e.last_used_pass = std::max(e.last_used_pass, ctx.pass_serial());
    } else {
      e.failed = true;
    }
  }
}

ChatPreviewEntry& ChatPreviewCache::request(k7_gui::GuiContext& ctx, const std::string& file_id,
                                            const std::string& path, ChatPreviewKind kind, bool visible) {
  take_results(ctx);
  std::vector<std::pair<std::uint64_t, const std::string*>> live;
  for (const auto& [id, e] : entries_)
    if (e.texture) live.emplace_back(e.last_used_pass, &id);
  // The textures beyond the limit are freed, oldest use first and ties by id for a stable choice:
  // two over the limit frees the two oldest. Entries keep their image size, so rows keep their
  // layout without the texture.
  if (live.size() > kMaxPreviewTextures) {
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    for (std::size_t i = 0; i < live.size() - kMaxPreviewTextures; ++i) {
      ChatPreviewEntry& e = entries_[*live[i].second];
      ctx.textures().free(*e.texture);
      e.texture.reset();
    }
  }
  ChatPreviewEntry& e = entries_[file_id];
  bool needed;
  // A visible file needs the content to draw, so an evicted image is loaded again. One out of
  // sight needs just enough for its layout, and a known image size is enough for that.
  if (visible) {
    e.last_used_pass = ctx.pass_serial();
    needed = (kind == ChatPreviewKind::Text && !e.text) || (kind == ChatPreviewKind::Image && !e.texture);
  } else {
    needed = !(e.image_size || e.text || e.texture);
  }
  // The pending mark keeps repeated frames from queuing the same file twice, and a failed file is
  // not tried again on every frame.
  if (needed && !e.pending && !e.failed && kind != ChatPreviewKind::NoPreview) {
    e.pending = true;
    // The worker starts with the first load that is needed and gets its own copy of the decoder,
    // so later changes to decoder_ do not reach it.
    if (!sender_) {
      auto [tx, rx] = platform::make_channel<ChatPreviewRequest>();
      sender_ = std::move(tx);
      std::thread(chat_preview_worker, std::move(rx), results_mutex_, results_, ctx.repaint(), decoder_).detach();
    }
    (void)sender_->send({file_id, path, kind});
  }
  return e;
}

// Unlike request, this creates no entry, starts no load and does not count as a use for eviction.
const ChatPreviewEntry* ChatPreviewCache::peek(std::string_view file_id) const {
  const auto it = entries_.find(std::string(file_id));
  return it == entries_.end() ? nullptr : &it->second;
}

std::size_t ChatPreviewCache::live_textures() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& kv) { return kv.second.texture.has_value(); }));
}

std::vector<k7_composer::Attachment> attachments_from_paths(const std::vector<std::string>& paths) {
  std::vector<k7_composer::Attachment> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    k7_composer::Attachment a;
    a.path = k7_json::sanitize_utf8(p);
    // The name comes from the path's last component, so a path with a trailing slash gives an
    // empty name.
    a.name = k7_json::sanitize_utf8(std::filesystem::path(p).filename().string());
    out.push_back(std::move(a));
  }
  return out;
}

std::string chat_file_size_text(std::uint64_t size) {
  if (size >= 1'048'576) return fmt::format("{:.2f} MB", static_cast<double>(size) / 1'048'576.0);
  if (size >= 1024) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
  return fmt::format("{} B", size);
}

// Turns pixels into points and shrinks to at most 320 by 240, never enlarging. 1600 x 800 pixels
// at 2 per point are 800 x 400 points; with 500 available the scale is min(0.4, 0.6, 1) = 0.4,
// giving 320 x 160. The floor of 24 keeps very thin images visible, at the cost of their
// proportions.
std::pair<float, float> image_preview_size(std::pair<std::uint32_t, std::uint32_t> pixels, float pixels_per_point,
                                           float available) {
  const float p = std::max(pixels_per_point, 1.0f);
  const float w = static_cast<float>(std::max<std::uint32_t>(pixels.first, 1)) / p;
  const float h = static_cast<float>(std::max<std::uint32_t>(pixels.second, 1)) / p;
  const float s = std::min({std::min(available, 320.0f) / w, 240.0f / h, 1.0f});
  return {std::round(std::max(w * s, 24.0f)), std::round(std::max(h * s, 24.0f))};
}

std::optional<std::string> chat_local_file(const k7_chat_client::ChatFile& file) {
  if (file.local_path && is_regular_file(*file.local_path)) return file.local_path;
  return std::nullopt;
}

// A preview path whose file is gone falls back to the file itself. Both helpers look at the disk
// on every call.
std::optional<std::string> chat_preview_file(const k7_chat_client::ChatFile& file) {
  if (file.preview_path && is_regular_file(*file.preview_path)) return file.preview_path;
  return chat_local_file(file);
}

std::optional<float> attachment_preview_width(const ChatPreviewCache& cache, float pixels_per_point,
                                              const k7_chat_client::ChatFile& file, float limit) {
  const float l = std::min(limit, 440.0f);
  // Without the file itself on disk there is no width, even if a separate preview exists.
  if (!chat_local_file(file)) return std::nullopt;
  switch (chat_preview_kind(file.name, file.preview_path)) {
    case ChatPreviewKind::Text: return l;
    case ChatPreviewKind::NoPreview: return std::nullopt;
    case ChatPreviewKind::Image: break;
  }
  const ChatPreviewEntry* e = cache.peek(file.id);
  // Until the first load has brought the image's size there is nothing to measure, so the bubble
  // can change width once it arrives.
  if (e == nullptr || !e->image_size) return std::nullopt;
  const float p = std::max(pixels_per_point, 1.0f);
  const float w = static_cast<float>(std::max<std::uint32_t>(e->image_size->first, 1)) / p;
  const float h = static_cast<float>(std::max<std::uint32_t>(e->image_size->second, 1)) / p;
  const float s = std::min({std::min(l - 16.0f, 320.0f) / w, 240.0f / h, 1.0f});
  // The 16 points taken off the limit are added back around the image. With a limit of 440, an
  // image of 320 points gives 336, while one of 100 gives 116 and is widened to 240.
  return std::max(std::round(std::max(w * s, 24.0f)) + 16.0f, std::min(l, 240.0f));
}

}  // namespace k7_team_chat
