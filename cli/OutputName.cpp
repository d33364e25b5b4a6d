/*
 * Refuses an output name whose extension promises a format other than the one about to be written.
 * CheckOutputName takes the lower-cased extension from LowerExtension and looks it up in a fixed
 * table; a name whose extension is not there passes. Only the text of the path is examined, not
 * the file system.
 */
#include "cli/OutputName.h"

#include <cctype>

namespace vesperine::cli {
namespace {

struct KnownExtension {
  // Lower case and without the dot, since LowerExtension's result is compared with it exactly.
  const char* extension;
  const char* format;
  bool video;
};

// What a reader of the name would take the file for. PNG and APNG are the command's own.
constexpr KnownExtension kKnownExtensions[] = {
    {"png", "PNG", false}, {"apng", "PNG", false},
    {"jpg", "JPEG", false}, {"jpeg", "JPEG", false}, {"jpe", "JPEG", false},
    {"jfif", "JPEG", false},
    {"jxl", "JPEG XL", false},
    {"jp2", "JPEG 2000", false}, {"j2k", "JPEG 2000", false},
    {"gif", "GIF", false},
    {"bmp", "BMP", false}, {"dib", "BMP", false},
    {"tif", "TIFF", false}, {"tiff", "TIFF", false},
    {"webp", "WebP", false},
    {"avif", "AVIF", false},
    {"heic", "HEIF", false}, {"heif", "HEIF", false},
    {"tga", "TGA", false},
    {"ppm", "Netpbm", false}, {"pgm", "Netpbm", false}, {"pbm", "Netpbm", false},
    {"pnm", "Netpbm", false}, {"pam", "Netpbm", false},
    {"exr", "OpenEXR", false},
    {"hdr", "Radiance HDR", false},
    {"dpx", "DPX", false},
    {"qoi", "QOI", false},
    {"ico", "ICO", false},
    {"psd", "Photoshop", false},
    {"svg", "SVG", false},
    {"mp4", "MP4", true}, {"m4v", "MP4", true},
    {"mov", "QuickTime", true},
    {"mkv", "Matroska", true},
    {"webm", "WebM", true},
    {"avi", "AVI", true},
    {"mxf", "MXF", true},
};

std::string LowerExtension(const std::string& path) {
  // Folders are cut off first, so that a dot in one is not taken for the name's: "v1.2/clip" gives
  // "", while "v1.2/clip.tar.MOV" gives "mov". A name ending in its dot also gives "".
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A name that starts with its only dot (".png") is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

bool CheckOutputName(const std::string& path, OutputFormat format, std::string* error) {
  const std::string extension = LowerExtension(path);
  for (const KnownExtension& known : kKnownExtensions) {
    if (extension != known.extension) continue;
    // Compared as a string because format is a pointer. Both png and apng carry "PNG", so either
    // suits PNG output; for raw frames every entry of the table is refused.
    const bool png = std::string(known.format) == "PNG";
    if (format == OutputFormat::kPng && png) return true;
    const std::string says =
        path + ": the name says " + known.format + (known.video ? " video" : "");
    if (format == OutputFormat::kPng) {
      *error = says + ", but the command writes PNG; name the output .png";
    } else {
      *error = says + ", but --raw writes raw BGRA frames with no header" +
               (known.video ? "; pipe them to ffmpeg to make a video" : "; name the output .raw");
    }
    return false;
  }
  return true;
}

}  // namespace vesperine::cli
