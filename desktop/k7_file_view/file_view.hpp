// k7_file_view: the one open file of the files panel. Loading decides what
// a file is and prepares it for drawing (`LoadedFile`): decoded text with
// one shared layout job per line (highlighted up to 384 KiB, plain above)
// and, for markdown, its document blocks; a picture as a texture; the pages
// of a PDF (rendered by the page helper on a job thread) or of a Leafsmith
// document; or a notice (binary, too large, an error). A "k7-file-watch"
// thread per open file looks at the file's time and size every 500 ms and
// marks it changed; the next frame reloads it.
//
//   FileViewer v = open_file_view(ctx, "/p/src/a.rs", 12);
//   if (v.show(region, root).close) files.viewer.reset();
//
// Loading, decoding of pictures and texture uploads run on the UI thread;
// page images are decoded by one worker per document and uploaded at most
// one a frame. UI thread only, but for the jobs' threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/k7_file_core/pages.hpp"
#include "desktop/k7_file_core/pdf_job.hpp"
#include "gui/k7_gui/context.hpp"
#include "gui/k7_gui/interaction.hpp"
#include "gui/k7_text_job/text_job.hpp"
#include "timeline/markdown/markdown.hpp"
#include "timeline/ui/widgets/palette.hpp"

namespace k7_file_view {

// Previews read whole files: text up to 2 MiB, pictures up to 64 MiB.
inline constexpr std::uint64_t kMaxTextBytes = 2097152;
inline constexpr std::uint64_t kMaxImageBytes = 67108864;
// Texts above this many bytes get plain lines instead of highlighted ones.
inline constexpr std::size_t kMaxHighlightedBytes = 393216;
inline constexpr float kLineHeight = 20.0f;
// The longest side a texture may have; larger pictures are scaled to fit.
inline constexpr int kMaxTextureSide = 16384;

using LineJob = std::shared_ptr<const k7_text_job::TextJob>;

// A texture of the GUI context's registry, freed with its owner.
class OwnedTexture {
 public:
  OwnedTexture(k7_gui::TextureRegistry& registry, k7_gui::TextureId id, int width, int height)
      : registry_(&registry), id_(id), width_(width), height_(height) {}
  OwnedTexture(OwnedTexture&& o) noexcept;
  OwnedTexture& operator=(OwnedTexture&& o) noexcept;
  OwnedTexture(const OwnedTexture&) = delete;
  OwnedTexture& operator=(const OwnedTexture&) = delete;
  ~OwnedTexture();

  k7_gui::TextureId id() const { return id_; }
  // The texture's pixels (at most kMaxTextureSide a side).
  int width() const { return width_; }
  int height() const { return height_; }
  // The picture's own size, which layout uses (the texture may be smaller).
  float natural_width = 0, natural_height = 0;
  // Replaces the pixels: in place when the size is the same, else anew.
  std::expected<void, std::string> replace(const k7_file_core::RgbaImage& image);

 private:
  k7_gui::TextureRegistry* registry_ = nullptr;
  k7_gui::TextureId id_ = 0;
  int width_ = 0, height_ = 0;
};

// Uploads `image` (scaled down to fit kMaxTextureSide when larger).
std::expected<OwnedTexture, std::string> upload_texture(k7_gui::TextureRegistry& registry,
                                                        const k7_file_core::RgbaImage& image);

struct TextContent {
  std::string text;            // valid UTF-8
  std::vector<LineJob> lines;  // one job per line, every section 20 pt high
  std::optional<std::vector<markdown::Block>> markdown;  // markdown files only
  std::optional<float> longest_line_width;  // measured by the first code-view frame
  std::size_t longest_line = 0;             // the line with the most characters (last on ties)
  bool highlighted = false;                 // lines highlighted (else plain)
};

struct PageSlot {
  std::optional<OwnedTexture> texture;
  k7_file_core::PageImage image;
  bool failed = false;     // its conversion failed: a white placeholder for good
  bool requested = false;  // handed to the decoding worker
};

class PageDecoder;

// The page column of a PDF or Leafsmith document. Letting go of it tells
// its job (PageJobState::dropped) and ends its decoding worker.
struct PageDocument {
  std::vector<PageSlot> slots;
  std::shared_ptr<k7_file_core::PageJobState> state;
  std::shared_ptr<PageDecoder> decoder;  // started by the first page that needs pixels

  PageDocument() = default;
  PageDocument(PageDocument&&) noexcept = default;
  PageDocument& operator=(PageDocument&& o) noexcept;
  ~PageDocument();
};

class PageDecoder;

struct LoadedFile {
  enum class Kind : std::uint8_t { Text, Image, Pdf, Leafsmith, Binary, TooLarge, Error };
  Kind kind = Kind::Error;
  TextContent text;                   // Text
  std::optional<OwnedTexture> image;  // Image, once decoded
  // Image: the worker decoding it (pictures decode off the UI thread; the
  // header was read and checked while loading).
  std::shared_ptr<PageDecoder> pending_image;
  PageDocument pages;                 // Pdf, Leafsmith
  std::uint64_t size = 0;             // Binary, TooLarge: the file's size
  std::string message;                // Error

  static LoadedFile error(std::string message);
  static LoadedFile of_size(Kind kind, std::uint64_t size);
};

// Takes a decoded picture when its worker is done: uploads it, or turns
// the content into the error "Cannot decode image: ...". `wait` blocks up
// to that long for it (tools and tests). True when the picture is settled.
bool finish_image(LoadedFile& loaded, k7_gui::TextureRegistry& textures,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The memory trace's key of the kind: "text", "image", "pdf", "leafsmith",
// "binary", "too-large", "error".
std::string_view trace_key(const LoadedFile& loaded);

// Where the page jobs find their helper (tests and the scene point it
// elsewhere; empty: beside the program).
void set_pdf_job_setup(const k7_file_core::PdfJobSetup& setup);

// Loads `path` for viewing (steps in file_view.cpp); never fails: a failure
// is an Error notice. Starts the page job of a PDF or Leafsmith document.
LoadedFile load_viewed_file(k7_gui::GuiContext& ctx, const std::filesystem::path& path);

// The line jobs of `text`: plain when `plain`, else highlighted for the
// file's language; every section 20 pt high.
std::vector<LineJob> build_lines(std::string_view text, const std::filesystem::path& path, bool plain);
// The line index with the most characters (the last on ties; 0 for none).
std::size_t longest_line_of(const std::vector<LineJob>& lines);

// The file's last write and size.
struct FileSignature {
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileSignature&, const FileSignature&) = default;
};
std::optional<FileSignature> file_signature(const std::filesystem::path& path);

// The watch thread's body: every `every`, ends when `changed` is gone, else
// compares the signature and on a difference sets the flag and asks for a
// repaint.
void file_watch_loop(std::optional<FileSignature> signature, std::filesystem::path path,
                     std::weak_ptr<std::atomic<bool>> changed, k7_gui::RepaintHandle repaint,
                     std::chrono::milliseconds every = std::chrono::milliseconds(500));

struct ViewerOutput {
  bool close = false;  // "Close file" was clicked
};

struct ImageViewState {
  float zoom = 1.0f;
  k7_gui::Vec2 offset{0, 0};
  std::optional<k7_gui::Rect> viewport;
};

struct FileViewer {
  std::optional<std::uint64_t> pending_line;  // the line to bring into view once
  std::optional<std::uint64_t> target_line;   // the line marked
  std::filesystem::path path;
  LoadedFile loaded;
  ImageViewState image_view;
  ImageViewState page_view;
  widgets::Palette palette;                   // the palette the lines were built under
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
  bool show_source = false;                   // code rather than a preview

  // The per-frame refresh (a reload after a change on disk, new lines after
  // a theme change), the header row and the body.
  ViewerOutput show(k7_gui::Region& region, const std::filesystem::path& root);
  // The refresh alone.
  void refresh(k7_gui::GuiContext& ctx);
  // Loads the file again (after a transfer or the panel's refresh); the
  // palette snapshot follows the current palette; lines and switches stay.
  void reload(k7_gui::GuiContext& ctx);
};

// A viewer of `path`, at `line` when given (which also asks for the source
// view): its watch started, its file loaded.
FileViewer open_file_view(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::optional<std::uint64_t> line);

}  // namespace k7_file_view
