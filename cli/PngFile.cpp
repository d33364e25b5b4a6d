#include <png.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <fcntl.h>

#include "cli/OutputFile.h"
#include "cli/Picture.h"

namespace vesperine::cli {
namespace {

// Where libpng's reads come from: a PNG in memory, or a descriptor read in blocks as libpng
// asks, so that a stream is decoded as it arrives and nothing after the image is waited for.
struct PngSource {
  const uint8_t* data = nullptr;  // in memory, or the block read last
  size_t size = 0;
  size_t offset = 0;
  int fd = -1;                    // -1: all of it is in memory
  int readFailure = 0;            // the errno of a failed read
  uint8_t block[65536];
};

// libpng reports errors by longjmp, reading and writing alike; what it said is kept in the
// message its error pointer names, and the functions that call it hold nothing that needs
// destroying.
struct PngMessage {
  char text[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(kept->text, sizeof kept->text, "%s", message);
  png_longjmp(png, 1);
}

struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource* source = nullptr;
  PngMessage message;
};

void IgnorePngWarning(png_structp, png_const_charp) {}

// Fills the source's block from its descriptor; false at the end or on an error.
bool Refill(PngSource& s) {
  for (;;) {
    const ssize_t n = s.fd < 0 ? 0 : read(s.fd, s.block, sizeof s.block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s.readFailure = errno;
    if (n <= 0) return false;
    s.data = s.block;
    s.size = size_t(n);
    s.offset = 0;
    return true;
  }
}

// Copies `count` bytes; false when the source ends or fails first.
bool TakeBytes(PngSource& s, uint8_t* into, size_t count) {
  while (count > 0) {
    if (s.offset == s.size && !Refill(s)) return false;
    const size_t n = std::min(count, s.size - s.offset);
    std::memcpy(into, s.data + s.offset, n);
    s.offset += n;
    into += n;
    count -= n;
  }
  return true;
}

void ReadFromSource(png_structp png, png_bytep into, size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (!TakeBytes(*reading->source, into, count)) png_error(png, "the file ends early");
}

// The chunks that change no value this command reads: colour spaces, texts, times and the
// rest. They are skipped as they are read, never held in memory, however long they say they
// are; so are chunks libpng does not know. What libpng keeps (a palette, a tRNS) is small.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "tEXt\0tIME\0zTXt";
constexpr int kSkippedChunkCount = int(sizeof kSkippedChunks / 5);
constexpr png_alloc_size_t kLargestHeldChunk = 64 * 1024;

// Reads the header and asks for 8-bit BGRA of the stored samples: no gamma or colour-space
// transform is set, so gAMA, cHRM, sRGB and iCCP change no value, as in video tools.
bool ReadHeader(PngReading& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
  png_set_chunk_malloc_max(r.png, kLargestHeldChunk);
  png_set_chunk_cache_max(r.png, 1);  // and no text or unknown chunk is kept, however many
  png_set_sig_bytes(r.png, 8);
  png_read_info(r.png, r.info);
  png_set_expand(r.png);    // palette to RGB, 1, 2 and 4-bit grey to 8, tRNS to alpha
  png_set_scale_16(r.png);  // 16 bits to 8 as round(v * 255 / 65535)
  png_set_gray_to_rgb(r.png);
  png_set_bgr(r.png);
  png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);  // opaque alpha where there is none
  png_read_update_info(r.png, r.info);
  return true;
}

// Makes room for one more row of `width` pixels, growing by half at a time up to `total`
// pixels: the memory follows the rows that arrive, not the size the header claims.
Pixel8* NextRow(std::vector<Pixel8>& pixels, size_t width, size_t total) {
  const size_t needed = pixels.size() + width;
  if (needed > pixels.capacity())
    pixels.reserve(std::min(total, std::max(needed, pixels.capacity() + pixels.capacity() / 2)));
  pixels.resize(needed);
  return &pixels[needed - width];
}

// The rows as libpng gives them: the picture's, or for an interlaced one each pass's own
// smaller picture, put together once all have arrived. Kept out of the function that libpng
// may leave by longjmp, which destroys nothing.
struct DecodedRows {
  std::vector<Pixel8> pixels;
  std::vector<Pixel8> passes[7];
  std::vector<Pixel8> passRow;  // libpng copies a picture row's bytes even for a shorter pass row
};

// Reads the image and the chunks after it up to IEND, where reading stops.
bool ReadRows(PngReading& r, png_uint_32 width, png_uint_32 height, bool interlaced,
              DecodedRows* rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  if (!interlaced) {
    for (png_uint_32 y = 0; y < height; ++y) {
      Pixel8* row = NextRow(rows->pixels, width, size_t(width) * height);
      png_read_row(r.png, reinterpret_cast<png_bytep>(row), nullptr);
    }
  } else {
    rows->passRow.resize(width);
    for (int pass = 0; pass < 7; ++pass) {
      const png_uint_32 columns = PNG_PASS_COLS(width, pass);
      const png_uint_32 passRows = PNG_PASS_ROWS(height, pass);
      if (columns == 0 || passRows == 0) continue;  // libpng skips an empty pass
      for (png_uint_32 y = 0; y < passRows; ++y) {
        png_read_row(r.png, reinterpret_cast<png_bytep>(rows->passRow.data()), nullptr);
        Pixel8* row = NextRow(rows->passes[pass], columns, size_t(columns) * passRows);
        std::copy_n(rows->passRow.data(), columns, row);
      }
    }
  }
  png_read_end(r.png, nullptr);
  return true;
}

// Puts the passes of an interlaced picture in their places.
void Deinterlace(DecodedRows& rows, Picture* picture) {
  picture->pixels.assign(size_t(picture->width) * size_t(picture->height), Pixel8{});
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 columns = PNG_PASS_COLS(png_uint_32(picture->width), pass);
    const std::vector<Pixel8>& sub = rows.passes[pass];
    for (size_t i = 0; i < sub.size(); ++i) {
      const png_uint_32 column = png_uint_32(i % columns), row = png_uint_32(i / columns);
      picture->at(int32_t(PNG_COL_FROM_PASS_COL(column, pass)),
                  int32_t(PNG_ROW_FROM_PASS_ROW(row, pass))) = sub[i];
    }
    std::vector<Pixel8>().swap(rows.passes[pass]);
  }
}

class PngReader {
 public:
  explicit PngReader(PngSource* source) {
    state_.source = source;
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_.message, OnPngError,
                                        IgnorePngWarning);
    if (state_.png != nullptr) state_.info = png_create_info_struct(state_.png);
    if (state_.info != nullptr) png_set_read_fn(state_.png, &state_, ReadFromSource);
  }
  ~PngReader() { png_destroy_read_struct(&state_.png, &state_.info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ready() const { return state_.info != nullptr; }
  PngReading& state() { return state_; }
  std::string reason() const {
    return state_.message.text[0] != '\0' ? state_.message.text : "unknown libpng error";
  }

 private:
  PngReading state_;
};

bool Decode(PngSource& source, const std::string& name, Picture* picture, std::string* error,
            uint64_t maxPixels) {
  const auto fail = [&](const std::string& what) {
    *error = name + (source.readFailure != 0
                         ? ": cannot read: " + std::string(std::strerror(source.readFailure))
                         : what);
    return false;
  };
  uint8_t signature[kPngSignatureBytes];
  if (!TakeBytes(source, signature, 1)) return fail(": empty input, not a PNG");
  if (!TakeBytes(source, signature + 1, sizeof signature - 1) ||
      !StartsWithPngSignature(signature, sizeof signature))
    return fail(": not a readable PNG: not a PNG file");
  PngReader reader(&source);
  if (!reader.ready()) return fail(": cannot start libpng");
  if (!ReadHeader(reader.state())) return fail(": not a readable PNG: " + reader.reason());
  const png_uint_32 width = png_get_image_width(reader.state().png, reader.state().info);
  const png_uint_32 height = png_get_image_height(reader.state().png, reader.state().info);
  // Sizes no real frame has are refused at once; smaller ones are allocated as rows arrive.
  const uint64_t pixels = uint64_t(width) * height;
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX ||
      pixels > kMaxPicturePixels) {
    *error = name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels is larger than this command reads (" + std::to_string(kMaxPicturePixels) +
             " pixels)";
    return false;
  }
  if (pixels > maxPixels) {
    *error = name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
             " is " + TooManyPixels(pixels, maxPixels);
    return false;
  }
  if (png_get_rowbytes(reader.state().png, reader.state().info) != size_t(width) * 4) {
    *error = name + ": not a readable PNG: unexpected sample layout";
    return false;
  }
  const bool interlaced =
      png_get_interlace_type(reader.state().png, reader.state().info) != PNG_INTERLACE_NONE;
  auto rows = std::make_unique<DecodedRows>();
  if (!ReadRows(reader.state(), width, height, interlaced, rows.get()))
    return fail(": damaged PNG: " + reader.reason());
  Picture result;
  result.width = static_cast<int32_t>(width);
  result.height = static_cast<int32_t>(height);
  if (interlaced)
    Deinterlace(*rows, &result);
  else
    result.pixels = std::move(rows->pixels);
  *picture = std::move(result);
  return true;
}

}  // namespace

bool StartsWithPngSignature(const uint8_t* data, size_t size) {
  return size >= kPngSignatureBytes && png_sig_cmp(data, 0, kPngSignatureBytes) == 0;
}

std::string TooManyPixels(uint64_t pixels, uint64_t maxPixels) {
  return std::to_string(pixels) + " pixels, more than --max-pixels allows (" +
         std::to_string(maxPixels) + ")";
}

bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error, uint64_t maxPixels) {
  auto source = std::make_unique<PngSource>();
  source->data = data;
  source->size = size;
  return Decode(*source, name, picture, error, maxPixels);
}

bool ReadPng(const std::string& path, Picture* picture, std::string* error, uint64_t maxPixels) {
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
  auto source = std::make_unique<PngSource>();
  source->fd = fd;
  const bool decoded = Decode(*source, name, picture, error, maxPixels);
  if (!standardInput) close(fd);
  return decoded;
}

namespace {

// libpng's writes go straight to the output; the first failure is kept and ends the encoding.
struct PngWriting {
  OutputFile* out = nullptr;
  std::string error;
  PngMessage message;
};

void WriteToOutput(png_structp png, png_bytep data, size_t size) {
  auto* writing = static_cast<PngWriting*>(png_get_io_ptr(png));
  if (!writing->out->Write(data, size, &writing->error)) png_error(png, "write failed");
}

void FlushNothing(png_structp) {}

bool Encode(png_structp png, png_infop info, const Picture& picture, PngCompression compression,
            png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (compression == PngCompression::kFast) {
    // Filtered video rows hold few repeats that are not runs: level 1's general matching costs
    // more than it finds, and trying five filters on every row costs as much as compressing it.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    // zlib's largest blocks: fewer code tables to build and send, faster and smaller both.
    png_set_compression_mem_level(png, 9);
  }
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_set_bgr(png);  // the rows are BGRA in memory
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(OutputFile& out, const Picture& picture, std::string* error,
              PngCompression compression) {
  PngWriting writing;
  writing.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing.message, OnPngError,
                                            IgnorePngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "cannot start libpng";
    return false;
  }
  png_set_write_fn(png, &writing, WriteToOutput, FlushNothing);
  std::vector<png_bytep> rows(size_t(picture.height));
  for (int32_t y = 0; y < picture.height; ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<Pixel8*>(&picture.at(0, y)));
  const bool encoded = Encode(png, info, picture, compression, rows.data());
  png_destroy_write_struct(&png, &info);
  if (encoded) return true;
  *error = !writing.error.empty() ? writing.error
                                  : std::string("cannot encode PNG: ") + writing.message.text;
  return false;
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error,
              PngCompression compression) {
  OutputFile out;
  return out.Open(path, error) && WritePng(out, picture, error, compression) && out.Commit(error);
}

}  // namespace vesperine::cli
