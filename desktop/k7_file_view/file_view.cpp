/*
 * Turns a path into content ready to draw and keeps it current while it is open. open_file_view
 * starts a detached watch thread and then calls load_viewed_file, which prepares text at once,
 * normally hands a picture to a worker, and gives a PDF or Leafsmith document to a detached job
 * thread. finish_image later collects the worker's pixels and uploads them as an OwnedTexture. The
 * threads share state through weak or shared pointers, not through the viewer, so it can be moved
 * or destroyed while they run. A change on disk arrives as an atomic flag, which refresh clears by
 * reloading.
 */
#include "desktop/k7_file_view/file_view.hpp"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/k7_file_core/image.hpp"
#include "desktop/k7_file_core/text.hpp"
#include "desktop/k7_file_view/leafsmith_hooks.hpp"
#include "desktop/k7_file_view/page_decoder.hpp"
#include "gui/k7_gui/repaint.hpp"
#include "platform/files.hpp"
#include "platform/fs.hpp"
#include "timeline/presentation/view_helpers.hpp"
#include "timeline/ui/widgets/style.hpp"

namespace k7_file_view {

using k7_file_core::io_error_text;

// --- textures ----------------------------------------------------------------

OwnedTexture::OwnedTexture(OwnedTexture&& o) noexcept
    : natural_width(o.natural_width),
      natural_height(o.natural_height),
      registry_(std::exchange(o.registry_, nullptr)),
      id_(o.id_),
      width_(o.width_),
      height_(o.height_) {}

// Frees the texture held so far, then takes over the other's. A null registry_ is what marks an
// object as owning nothing, so the source needs no other reset. The self check matters: without it
// the object would free its own texture and then lose its registry.
OwnedTexture& OwnedTexture::operator=(OwnedTexture&& o) noexcept {
  if (this != &o) {
    if (registry_) registry_->free(id_);
    registry_ = std::exchange(o.registry_, nullptr);
    id_ = o.id_;
    width_ = o.width_;
    height_ = o.height_;
    natural_width = o.natural_width;
    natural_height = o.natural_height;
  }
  return *this;
}

// A moved-from object has a null registry_, so each handle is freed by one owner only. The
// registry is held by plain pointer and has to outlive the texture.
OwnedTexture::~OwnedTexture() {
  if (registry_) registry_->free(id_);
}

namespace {

// `image` scaled down so that neither side exceeds kMaxTextureSide.
k7_file_core::RgbaImage fit_to_texture(const k7_file_core::RgbaImage& image) {
  // Both sides share one factor, capped at 1 so that nothing is enlarged: 32768 x 100 gives 0.5
  // and becomes 16384 x 50.
  const double scale = std::min(1.0, static_cast<double>(kMaxTextureSide) / std::max(image.width, image.height));
  k7_file_core::RgbaImage out;
  // Truncation could take a very thin picture to zero: 40000 x 1 scales by 0.4096, and the height
  // of 0 is raised to 1.
  out.width = std::max(1, static_cast<int>(image.width * scale));
  out.height = std::max(1, static_cast<int>(image.height * scale));
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  stbir_resize_uint8(image.rgba.data(), image.width, image.height, image.width * 4, out.rgba.data(), out.width,
                     out.height, out.width * 4, 4);
  return out;
}

}  // namespace

// When the texture size is unchanged the handle stays valid; otherwise id() changes, so callers
// must not keep an old one. Fails on a moved-from object.
std::expected<void, std::string> OwnedTexture::replace(const k7_file_core::RgbaImage& image) {
  if (!registry_) return std::unexpected("no texture");
  const bool fits = image.width <= kMaxTextureSide && image.height <= kMaxTextureSide;
  const k7_file_core::RgbaImage scaled = fits ? k7_file_core::RgbaImage{} : fit_to_texture(image);
  // `px` refers to the caller's pixels when they fit, which saves a copy, and otherwise to
  // `scaled`, which must therefore live until the upload is done.
  const k7_file_core::RgbaImage& px = fits ? image : scaled;
  if (px.width == width_ && px.height == height_) {
    auto done = registry_->update(id_, 0, 0, px.width, px.height, px.rgba);
    if (!done) return std::unexpected(done.error());
  } else {
    // The new texture is created before the old one is freed, so a failed creation leaves the
    // object with its old picture and sizes.
    auto id = registry_->create(px.width, px.height, px.rgba);
    if (!id) return std::unexpected(id.error());
    registry_->free(id_);
    id_ = *id;
    width_ = px.width;
    height_ = px.height;
  }
  natural_width = static_cast<float>(image.width);
  natural_height = static_cast<float>(image.height);
  return {};
}

std::expected<OwnedTexture, std::string> upload_texture(k7_gui::TextureRegistry& registry,
                                                        const k7_file_core::RgbaImage& image) {
  // Refused before fit_to_texture, whose minimum of one pixel a side would otherwise let an empty
  // picture pass as a real one.
  if (image.width <= 0 || image.height <= 0) return std::unexpected("image has no pixels");
  const bool fits = image.width <= kMaxTextureSide && image.height <= kMaxTextureSide;
  const k7_file_core::RgbaImage scaled = fits ? k7_file_core::RgbaImage{} : fit_to_texture(image);
  const k7_file_core::RgbaImage& px = fits ? image : scaled;
  auto id = registry.create(px.width, px.height, px.rgba);
  if (!id) return std::unexpected(id.error());
  OwnedTexture texture(registry, *id, px.width, px.height);
  // Taken from `image`, not from `px`, so that layout sees the original size even when the texture
  // was scaled down.
  texture.natural_width = static_cast<float>(image.width);
  texture.natural_height = static_cast<float>(image.height);
  return texture;
}

// --- loaded content ----------------------------------------------------------

PageDocument& PageDocument::operator=(PageDocument&& o) noexcept {
  if (this != &o) {
    // The job of the document being replaced learns here that its pages are no longer wanted;
    // after the next lines its state is out of reach.
    if (state) state->dropped = true;
    slots = std::move(o.slots);
    state = std::move(o.state);
    decoder = std::move(o.decoder);
  }
  return *this;
}

// Moving leaves `state` null, so destroying the temporary a new document was moved from does not
// stop the job just started for it.
PageDocument::~PageDocument() {
  if (state) state->dropped = true;
}

LoadedFile LoadedFile::error(std::string message) {
  LoadedFile f;
  f.kind = Kind::Error;
  f.message = std::move(message);
  return f;
}

LoadedFile LoadedFile::of_size(Kind kind, std::uint64_t size) {
  LoadedFile f;
  f.kind = kind;
  f.size = size;
  return f;
}

// False means the worker is still busy and the call has to be repeated later. Content that is no
// picture, or one already settled, returns true at once, so calling this every frame is fine.
bool finish_image(LoadedFile& loaded, k7_gui::TextureRegistry& textures, std::chrono::milliseconds wait) {
  if (loaded.kind != LoadedFile::Kind::Image || !loaded.pending_image) return true;
  auto done = wait.count() > 0 ? loaded.pending_image->take_waiting(wait) : loaded.pending_image->take();
  if (!done) return false;
  // The result is now held in `done`, so the worker can go; clearing the pointer also makes later
  // calls return early.
  loaded.pending_image.reset();
  // A decoding error and an upload error end in the same `texture` value, so both get the one
  // message below.
  auto texture = done->pixels ? upload_texture(textures, *done->pixels)
                              : std::expected<OwnedTexture, std::string>(std::unexpected(done->pixels.error()));
  if (!texture) {
    loaded = LoadedFile::error("Cannot decode image: " + texture.error());
    return true;
  }
  loaded.image = std::move(*texture);
  return true;
}

std::string_view trace_key(const LoadedFile& loaded) {
  switch (loaded.kind) {
    case LoadedFile::Kind::Text: return "text";
    case LoadedFile::Kind::Image: return "image";
    case LoadedFile::Kind::Pdf: return "pdf";
    case LoadedFile::Kind::Leafsmith: return "leafsmith";
    case LoadedFile::Kind::Binary: return "binary";
    case LoadedFile::Kind::TooLarge: return "too-large";
    case LoadedFile::Kind::Error: return "error";
  }
  return "error";
}

namespace {

// Guards pdf_setup. Readers take a copy under the lock, so a job keeps the setup it was started
// with.
std::mutex setup_mutex;
k7_file_core::PdfJobSetup pdf_setup;

k7_file_core::PdfJobSetup current_pdf_setup() {
  std::lock_guard lock(setup_mutex);
  return pdf_setup;
}

bool is_markdown_extension(std::string_view ext) {
  return ext == "md" || ext == "mdx" || ext == "mdown" || ext == "markdown";
}

bool is_image_extension(std::string_view ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// The size of a file that grew past its limit while it was read.
std::uint64_t current_size(const std::filesystem::path& path, std::uint64_t fallback) {
  // The file may have shrunk or vanished since the failed read, so the size reported is never
  // below `fallback`, which callers set to one byte over their limit.
  auto info = platform::file_info(path, true);
  return info ? std::max(info->size, fallback) : fallback;
}

LoadedFile load_image(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::uint64_t size) {
  // Rejects by the known size without reading. The read below repeats the limit because the file
  // can grow in between.
  if (size > kMaxImageBytes) return LoadedFile::of_size(LoadedFile::Kind::TooLarge, size);
  auto bytes = platform::read_file(path, kMaxImageBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      return LoadedFile::of_size(LoadedFile::Kind::TooLarge, current_size(path, kMaxImageBytes + 1));
    }
    return LoadedFile::error("Cannot decode image: " + io_error_text(bytes.error()));
  }
  // The header here (format, size, the decoding cap); the pixels on the worker.
  auto info = k7_file_core::image_info(*bytes);
  if (!info) return LoadedFile::error("Cannot decode image: " + info.error());
  if (info->width <= 0 || info->height <= 0) return LoadedFile::error("Cannot decode image: image has no pixels");
  // Multiplied in 64 bits, since a header can claim sizes whose product overflows an int: 40000 x
  // 40000 x 4 is 6,400,000,000. Checking here stops such a picture before its pixels are decoded.
  if (std::uint64_t(info->width) * std::uint64_t(info->height) * 4 > k7_file_core::kMaxDecodedBytes) {
    return LoadedFile::error("Cannot decode image: " + std::string(k7_file_core::kImageTooBig));
  }
  LoadedFile f;
  f.kind = LoadedFile::Kind::Image;
  f.pending_image = std::make_shared<PageDecoder>(ctx.repaint());
  k7_file_core::PageImage encoded;
  encoded.width = static_cast<std::uint32_t>(info->width);
  encoded.height = static_cast<std::uint32_t>(info->height);
  // The bytes are moved, not copied, into shared storage; `bytes` must not be read after this, and
  // the header has been parsed already.
  encoded.encoded = std::make_shared<const std::string>(std::move(*bytes));
  // Asked before the request is made, while `encoded` is still whole and can be decoded on this
  // thread instead.
  if (f.pending_image->failed()) {
    // No worker: decode here.
    f.pending_image.reset();
    auto image = k7_file_core::page_image_pixels(encoded);
    if (!image) return LoadedFile::error("Cannot decode image: " + image.error());
    auto texture = upload_texture(ctx.textures(), *image);
    if (!texture) return LoadedFile::error("Cannot decode image: " + texture.error());
    f.image = std::move(*texture);
    return f;
  }
  // A picture is handled as a document with a single page, index 0.
  f.pending_image->request(0, std::move(encoded));
  return f;
}

LoadedFile load_text(const std::filesystem::path& path, std::uint64_t size, std::string_view ext) {
  if (size > kMaxTextBytes) return LoadedFile::of_size(LoadedFile::Kind::TooLarge, size);
  auto bytes = platform::read_file(path, kMaxTextBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      return LoadedFile::of_size(LoadedFile::Kind::TooLarge, current_size(path, kMaxTextBytes + 1));
    }
    return LoadedFile::error("Cannot read file: " + io_error_text(bytes.error()));
  }
  // A single NUL byte anywhere makes the file binary. The test runs on the raw bytes, before any
  // conversion to UTF-8.
  if (bytes->find('\0') != std::string::npos) return LoadedFile::of_size(LoadedFile::Kind::Binary, size);
  LoadedFile f;
  f.kind = LoadedFile::Kind::Text;
  f.text.text = k7_file_core::utf8_lossy(*bytes);
  // The limit is applied to the converted text, whose length can differ from the file's. The
  // result is stored so that refresh rebuilds the lines the same way.
  f.text.highlighted = f.text.text.size() <= kMaxHighlightedBytes;
  f.text.lines = build_lines(f.text.text, path, !f.text.highlighted);
  if (is_markdown_extension(ext)) {
    f.text.markdown = markdown::markdown_blocks(f.text.text, presentation::palette_markdown_colors());
  }
  f.text.longest_line = longest_line_of(f.text.lines);
  return f;
}

}  // namespace

// Takes effect for PDFs opened or reloaded afterwards; jobs already running have their own copy.
void set_pdf_job_setup(const k7_file_core::PdfJobSetup& setup) {
  std::lock_guard lock(setup_mutex);
  pdf_setup = setup;
}

// Colours are written into the jobs from the palette current at the call, so the lines go stale
// when the theme changes and have to be built again.
std::vector<LineJob> build_lines(std::string_view text, const std::filesystem::path& path, bool plain) {
  std::vector<LineJob> out;
  if (plain) {
    k7_text_job::TextFormat format;
    format.family = k7_text_job::FontFamily::monospace();
    format.size = 13.0f;
    format.line_height = kLineHeight;
    format.color = widgets::palette_text();
    const auto pieces = k7_file_core::plain_lines(text);
    out.reserve(pieces.size());
    for (std::string_view piece : pieces) {
      out.push_back(std::make_shared<const k7_text_job::TextJob>(
          k7_text_job::TextJob::single_section(std::string(piece), format)));
    }
    return out;
  }
  const std::string language = markdown::language_for_file_name(path.string());
  std::vector<k7_text_job::TextJob> jobs = markdown::highlight_code_lines(text, language, widgets::palette().dark);
  out.reserve(jobs.size());
  for (k7_text_job::TextJob& job : jobs) {
    // Overrides the line height of the highlighted sections so that they are as high as plain
    // lines.
    job.sections.edit_formats([](k7_text_job::TextFormat& f) { f.line_height = kLineHeight; });
    out.push_back(std::make_shared<const k7_text_job::TextJob>(std::move(job)));
  }
  return out;
}

// Counts characters rather than bytes, so "éé" (four bytes) loses to "abc". With ">=" a later tie
// wins: counts 3, 5, 5 give index 2. An empty list also gives 0, which is then no valid index.
std::size_t longest_line_of(const std::vector<LineJob>& lines) {
  std::size_t best = 0, best_count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t n = k7_file_core::scalar_count(lines[i]->text);
    if (n >= best_count) best = i, best_count = n;
  }
  return best;
}

// The order of the checks decides: a folder named "x.pdf" is still a folder, and an installed
// Leafsmith claims its documents before the extension is looked at.
LoadedFile load_viewed_file(k7_gui::GuiContext& ctx, const std::filesystem::path& path) {
  // 1-2. Metadata, following links; folders are no preview.
  auto info = platform::file_info(path, true);
  if (!info) return LoadedFile::error("Cannot read file: " + io_error_text(info.error()));
  if (info->kind == platform::FileKind::Directory) return LoadedFile::error("This is a folder");

  // 3. A Leafsmith document while Leafsmith is installed.
  if (leafsmith_installed(path)) {
    LoadedFile f;
    f.kind = LoadedFile::Kind::Leafsmith;
    f.pages.state = std::make_shared<k7_file_core::PageJobState>();
    // The render job gets only a weak pointer, so it does not keep the page state alive once the
    // document is gone.
    std::weak_ptr<k7_file_core::PageJobState> weak = f.pages.state;
    try {
      std::thread(leafsmith_hooks().render_job, path, weak, ctx.repaint()).detach();
    } catch (const std::system_error& e) {
      return LoadedFile::error(std::string("Cannot render document: ") + e.what());
    }
    return f;
  }

  // 4-7. By extension.
  const std::string ext = k7_file_core::lower_extension(path);
  if (ext == "pdf") {
    LoadedFile f;
    f.kind = LoadedFile::Kind::Pdf;
    f.pages.state = std::make_shared<k7_file_core::PageJobState>();
    auto repaint = k7_gui::repaint_sink(ctx.repaint());
    try {
      // std::thread copies its arguments, and the pass serial and setup are read here, so the job
      // never touches `ctx`. A thread that cannot start throws system_error, which becomes an
      // Error notice.
      std::thread(k7_file_core::pdf_pages_job, path, f.pages.state, repaint, ctx.pass_serial(), current_pdf_setup())
          .detach();
    } catch (const std::system_error& e) {
      return LoadedFile::error(std::string("Cannot render PDF: ") + e.what());
    }
    return f;
  }
  if (is_image_extension(ext)) return load_image(ctx, path, info->size);
  // Every other extension, or none, is tried as text; load_text then sorts out binary files by
  // content.
  return load_text(path, info->size, ext);
}

// --- watching and refreshing -------------------------------------------------

std::optional<FileSignature> file_signature(const std::filesystem::path& path) {
  auto info = platform::file_info(path, true);
  if (!info) return std::nullopt;
  return FileSignature{info->modified_ns, info->size};
}

// Runs until the flag's owner is gone, which it notices after the current sleep, so it can outlive
// the viewer by up to one period. The locked pointer is released before the next sleep and does
// not prolong the flag's life meanwhile.
void file_watch_loop(std::optional<FileSignature> signature, std::filesystem::path path,
                     std::weak_ptr<std::atomic<bool>> changed, k7_gui::RepaintHandle repaint,
                     std::chrono::milliseconds every) {
  for (;;) {
    std::this_thread::sleep_for(every);
    const std::shared_ptr<std::atomic<bool>> flag = changed.lock();
    if (!flag) return;
    const std::optional<FileSignature> now = file_signature(path);
    // A missing file is an empty signature, and two empty ones are equal. So a deletion is
    // reported once, further rounds stay quiet, and the file's return is reported again.
    if (now == signature) continue;
    // Gone: only once; present: when new or different.
    signature = now;
    // Set before the repaint is requested, so that the frame it causes finds the flag.
    flag->store(true);
    if (repaint) repaint->request_now("files: file changed on disk");
  }
}

FileViewer open_file_view(k7_gui::GuiContext& ctx, const std::filesystem::path& path, std::optional<std::uint64_t> line) {
  FileViewer v;
  std::weak_ptr<std::atomic<bool>> weak = v.changed;
  try {
    // The signature is taken here, before the file is loaded: a write during loading then differs
    // from it and leads to a reload.
    std::thread(file_watch_loop, file_signature(path), path, weak, ctx.repaint(), std::chrono::milliseconds(500))
        .detach();
  } catch (const std::system_error&) {
    // The viewer works without watching.
  }
  v.loaded = load_viewed_file(ctx, path);
  // Only markdown text opened without a line starts as a preview; every other case sets this to
  // true.
  v.show_source = line.has_value() || v.loaded.kind != LoadedFile::Kind::Text || !v.loaded.text.markdown;
  v.path = path;
  v.pending_line = line;
  v.target_line = line;
  v.palette = widgets::palette();
  ctx.repaint()->request_now("files: open file");
  return v;
}

// Assigning the new content marks the old page document as dropped, which tells its job to give
// up.
void FileViewer::reload(k7_gui::GuiContext& ctx) {
  loaded = load_viewed_file(ctx, path);
  palette = widgets::palette();
}

void FileViewer::refresh(k7_gui::GuiContext& ctx) {
  // 1. A change on disk reloads (Leafsmith documents keep their own job).
  if (loaded.kind != LoadedFile::Kind::Leafsmith && changed->exchange(false)) reload(ctx);
  // 2. A theme change rebuilds the lines.
  const widgets::Palette now = widgets::palette();
  // A reload just above has already stored the current palette, so the lines are not built twice
  // in one frame.
  if (now == palette) return;
  if (loaded.kind == LoadedFile::Kind::Text) {
    TextContent& t = loaded.text;
    t.lines = build_lines(t.text, path, !t.highlighted);
    if (t.markdown) t.markdown = markdown::markdown_blocks(t.text, presentation::palette_markdown_colors());
    // The measured width belongs to the old jobs and must be taken again; longest_line can stay
    // because the text is the same.
    t.longest_line_width.reset();
  }
  palette = now;
}

}  // namespace k7_file_view
