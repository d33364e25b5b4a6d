#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/OutputFile.h"
#include "cli/Picture.h"

namespace vesperine::cli {
namespace {

std::string LibpngReason(const png_image& image) {
  return image.message[0] != '\0' ? image.message : "unknown libpng error";
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    *error = name + ": not a readable PNG: " + LibpngReason(image);
    return false;
  }
  // The header alone decides the allocation: refuse sizes no real frame has before making it.
  const uint64_t pixels = uint64_t(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 ||
      image.height > INT32_MAX || pixels > kMaxPicturePixels) {
    *error = name + ": a picture of " + std::to_string(image.width) + "x" +
             std::to_string(image.height) + " pixels is larger than this command reads (" +
             std::to_string(kMaxPicturePixels) + " pixels)";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  Picture result(int32_t(image.width), int32_t(image.height));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), result.stride(), nullptr)) {
    *error = name + ": damaged PNG: " + LibpngReason(image);
    png_image_free(&image);
    return false;
  }
  *picture = std::move(result);
  return true;
}

bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return DecodePng(bytes.data(), bytes.size(), path, picture, error);
}

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_BGRA;  // written as an RGBA PNG
  if (!png_image_write_to_stdio(&image, out.stream(), 0, picture.pixels.data(), picture.stride(),
                                nullptr)) {
    *error = path + ": cannot encode PNG: " + LibpngReason(image);
    return false;
  }
  return out.Commit(error);
}

}  // namespace vesperine::cli
