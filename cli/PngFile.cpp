#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>

#include "cli/OutputFile.h"
#include "cli/Picture.h"

namespace vesperine::cli {
namespace {

// libpng reports errors by longjmp; what it said is kept here, and the functions that call it
// hold nothing that needs destroying.
struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  char message[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
  std::snprintf(reading->message, sizeof reading->message, "%s", message);
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep into, size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (reading->size - reading->offset < count) png_error(png, "the file ends early");
  std::memcpy(into, reading->data + reading->offset, count);
  reading->offset += count;
}

// Reads the header and asks for 8-bit BGRA of the stored samples: no gamma or colour-space
// transform is set, so gAMA, cHRM, sRGB and iCCP change no value, as in video tools.
bool ReadHeader(PngReading& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_info(r.png, r.info);
  png_set_expand(r.png);    // palette to RGB, 1, 2 and 4-bit grey to 8, tRNS to alpha
  png_set_scale_16(r.png);  // 16 bits to 8 as round(v * 255 / 65535)
  png_set_gray_to_rgb(r.png);
  png_set_bgr(r.png);
  png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);  // opaque alpha where there is none
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  return true;
}

bool ReadRows(PngReading& r, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  png_read_end(r.png, nullptr);
  return true;
}

class PngReader {
 public:
  PngReader(const uint8_t* data, size_t size) {
    state_.data = data;
    state_.size = size;
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, OnPngError,
                                        IgnorePngWarning);
    if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
    if (state_.info != nullptr) png_set_read_fn(state_.png, &state_, ReadFromMemory);
  }
  ~PngReader() { png_destroy_read_struct(&state_.png, &state_.info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ready() const { return state_.info != nullptr; }
  PngReading& state() { return state_; }
  std::string reason() const {
    return state_.message[0] != '\0' ? state_.message : "unknown libpng error";
  }

 private:
  PngReading state_;
};

bool ReadAll(int fd, std::vector<uint8_t>* bytes) {
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->insert(bytes->end(), block, block + n);
  }
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    *error = name + ": not a readable PNG: not a PNG file";
    return false;
  }
  PngReader reader(data, size);
  if (!reader.ready()) {
    *error = name + ": cannot start libpng";
    return false;
  }
  if (!ReadHeader(reader.state())) {
    *error = name + ": not a readable PNG: " + reader.reason();
    return false;
  }
  const png_uint_32 width = png_get_image_width(reader.state().png, reader.state().info);
  const png_uint_32 height = png_get_image_height(reader.state().png, reader.state().info);
  // The header alone decides the allocation: refuse sizes no real frame has before making it.
  const uint64_t pixels = uint64_t(width) * height;
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX ||
      pixels > kMaxPicturePixels) {
    *error = name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels is larger than this command reads (" + std::to_string(kMaxPicturePixels) +
             " pixels)";
    return false;
  }
  if (png_get_rowbytes(reader.state().png, reader.state().info) != size_t(width) * 4) {
    *error = name + ": not a readable PNG: unexpected sample layout";
    return false;
  }
  Picture result(static_cast<int32_t>(width), static_cast<int32_t>(height));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(&result.at(0, int32_t(y)));
  if (!ReadRows(reader.state(), rows.data())) {
    *error = name + ": damaged PNG: " + reader.reason();
    return false;
  }
  *picture = std::move(result);
  return true;
}

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  struct stat info;
  if (!standardInput && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  const bool read = ReadAll(fd, &bytes);
  const int reason = errno;
  if (!standardInput) close(fd);
  if (!read) {
    *error = name + ": cannot read: " + std::strerror(reason);
    return false;
  }
  return DecodePng(bytes.data(), bytes.size(), name, picture, error);
}

bool WritePng(OutputFile& out, const Picture& picture, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_BGRA;  // written as an RGBA PNG
  // The largest the encoding can be, so that it is made in one pass.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, picture.pixels.data(),
                                 picture.stride(), nullptr)) {
    *error = std::string("cannot encode PNG: ") + image.message;
    return false;
  }
  return out.Write(encoded.data(), size, error);
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  OutputFile out;
  return out.Open(path, error) && WritePng(out, picture, error) && out.Commit(error);
}

}  // namespace vesperine::cli
