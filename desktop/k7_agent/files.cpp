// Snapshots, image files, the tree's out file and its indented JSON.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "desktop/k7_agent/agent.hpp"
#include "platform/process.hpp"

namespace k7_agent {

namespace {

// Pixels of a side: points x scale rounded, at least 1, saturated.
std::uint32_t pixel_side(float points, float scale) {
  // Multiplied in double, so that large sides keep their exact value before rounding: 1280 points
  // at scale 2 give 2560.
  const double v = std::round(static_cast<double>(points) * static_cast<double>(scale));
  // The negated test also catches NaN, which fails every comparison. A side of 0.3 rounds to 0 and
  // becomes 1.
  if (!(v >= 1.0)) return 1;
  // Converting a double beyond the target's range is undefined behaviour, so the limit is applied
  // before the cast.
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Errors name the full file path that was asked for, not the folder that failed.
std::expected<void, std::string> make_parent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "out.png" has no parent, and there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  // The return value is false for a folder that already exists, so success is judged by `ec`
  // alone.
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("{}: {} (os error {})", path, ec.message(), ec.value()));
  return {};
}

// The dot is kept: "a/Shot.PNG" gives ".png", and a name without an extension gives an empty
// string. The lambda takes an unsigned char because tolower is undefined for negative values.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The encoder may call this many times for one image, so each piece is appended to the string
// behind `context`.
void append_to_string(void* context, void* data, int size) {
  if (size > 0) static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// `depth` is the level of the value's own closing bracket; its elements go one level deeper. The
// caller has already placed the opening position. For {"a":[1]} the key gets two spaces, the 1
// gets four and the "]" two.
void write_indented(std::string& out, k7_json::JsonRef v, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  if (v.is_array()) {
    if (v.size() == 0) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (k7_json::JsonRef e : v.elements()) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      write_indented(out, e, depth + 1);
    }
    newline(depth);
    out += ']';
  } else if (v.is_object()) {
    if (v.size() == 0) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (k7_json::JsonMember m : v.members()) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      k7_json::write_json_string(out, m.key);
      out += ": ";
      write_indented(out, m.value(), depth + 1);
    }
    newline(depth);
    out += '}';
  } else {
    k7_json::write_json(out, v);
  }
}

}  // namespace

std::string to_indented_json(k7_json::JsonRef value) {
  std::string out;
  write_indented(out, value, 0);
  return out;
}

std::expected<SnapshotImage, std::string> agent_snapshot_readback(AgentDriver& d) {
  if (!d.renderer) return std::unexpected(d.renderer_error);
  if (!d.last_output) return std::unexpected(std::string("no frame rendered yet"));
  const k7_gui::ViewportState& vp = d.ctx->gui().viewport();
  const std::uint32_t w = pixel_side(vp.size.x, vp.pixels_per_point);
  const std::uint32_t h = pixel_side(vp.size.y, vp.pixels_per_point);
  // A negative limit would turn into a huge unsigned number and let any size pass. Since the limit
  // comes from an int, the check below also guarantees that both sides fit the int casts.
  const auto max_side = static_cast<std::uint32_t>(std::max(d.renderer->max_renderbuffer_size(), 0));
  if (w > max_side || h > max_side)
    return std::unexpected(
        fmt::format("snapshot {}×{} pixels exceeds the largest render target ({})", w, h, max_side));
  const k7_gui::Color background = k7_gui::panel_fill_background(d.ctx->gui());
  auto image = d.renderer->render_pixels(d.last_output->draw_data, background, static_cast<int>(w),
                                         static_cast<int>(h));
  if (!image) return std::unexpected(image.error());
  // Four bytes a pixel, computed in 64 bits because the product of two 32-bit sides can overflow.
  const std::uint64_t want = std::uint64_t{w} * h * 4;
  if (image->rgba.size() < want) return std::unexpected(std::string("GPU readback size mismatch"));
  return SnapshotImage{w, h, std::move(image->rgba)};
}

std::expected<void, std::string> agent_write_file(const std::string& path, std::string_view bytes) {
  // The system would end the name at the NUL and write somewhere else.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulPathText));
  if (auto ok = make_parent(path); !ok) return ok;
  // An existing file is emptied at once, so an error later on leaves it empty or partly written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, platform::os_error_text(errno)));
  std::size_t done = 0;
  // One write may take only part of the bytes, so the loop goes on from `done`. Empty input skips
  // it and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close can overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", path, platform::os_error_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its error counts as a failure of the
  // whole write.
  if (::close(fd) != 0) return std::unexpected(fmt::format("{}: {}", path, platform::os_error_text(errno)));
  return {};
}

std::expected<void, std::string> agent_write_image(const std::string& path, const SnapshotImage& image) {
  // Checked here as well as in agent_write_file, so that a bad path is refused before any
  // encoding.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(kNulPathText));
  const std::string ext = lower_extension(path);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::string encoded;
  int ok = 0;
  if (ext == ".png") {
    // The last argument is the row stride: four bytes a pixel with no padding between rows.
    ok = stbi_write_png_to_func(append_to_string, &encoded, w, h, 4, image.rgba.data(), w * 4);
  } else if (ext == ".jpg" || ext == ".jpeg") {
    ok = stbi_write_jpg_to_func(append_to_string, &encoded, w, h, 4, image.rgba.data(), 90);
  } else if (ext == ".bmp") {
    ok = stbi_write_bmp_to_func(append_to_string, &encoded, w, h, 4, image.rgba.data());
  } else {
    return std::unexpected(fmt::format("{}: unsupported image format; use .png, .jpg, .jpeg or .bmp", path));
  }
  if (!ok) return std::unexpected(fmt::format("{}: the image encoder failed", path));
  // The image is complete in memory by now, so an unknown extension or a failed encoder creates no
  // folder and touches no file.
  return agent_write_file(path, encoded);
}

}  // namespace k7_agent
