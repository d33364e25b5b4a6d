// The property sets, the rectangles and the images of the OpenFX test host.
#include "ofxhost/OfxTestHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "devhost/SharedLibrary.h"
#include "ofxhost/HostObjects.h"

namespace vesperine::ofxhost {

// --- Properties and images ---

size_t Property::size() const {
  // The vector that matches type is the one counted; the setters below leave the other three
  // empty. The return after the switch serves a type value outside the four.
  switch (type) {
    case Type::kInt: return ints.size();
    case Type::kDouble: return doubles.size();
    case Type::kString: return strings.size();
    case Type::kPointer: return pointers.size();
  }
  return 0;
}

// Replaces the whole property, type included, so the host can retype a name here, which Settable
// refuses a plug-in.
void PropertySet::SetInts(const std::string& name, std::vector<int32_t> values) {
  properties[name] = Property{Type::kInt, std::move(values), {}, {}, {}};
}
void PropertySet::SetDoubles(const std::string& name, std::vector<double> values) {
  properties[name] = Property{Type::kDouble, {}, std::move(values), {}, {}};
}
void PropertySet::SetStrings(const std::string& name, std::vector<std::string> values) {
  properties[name] = Property{Type::kString, {}, {}, std::move(values), {}};
}
// Stores exactly one value, so the size is 1 even for a null pointer. The set does not own what it
// points to.
void PropertySet::SetPointer(const std::string& name, void* value) {
  properties[name] = Property{Type::kPointer, {}, {}, {}, {value}};
}
// A missing name, another type and a property without values all come back as an empty vector; the
// caller gets a copy.
std::vector<int32_t> PropertySet::Ints(const std::string& name) const {
  auto it = properties.find(name);
  return it != properties.end() && it->second.type == Type::kInt ? it->second.ints
                                                                 : std::vector<int32_t>{};
}
std::vector<double> PropertySet::Doubles(const std::string& name) const {
  auto it = properties.find(name);
  return it != properties.end() && it->second.type == Type::kDouble ? it->second.doubles
                                                                    : std::vector<double>{};
}
std::vector<std::string> PropertySet::Strings(const std::string& name) const {
  auto it = properties.find(name);
  return it != properties.end() && it->second.type == Type::kString ? it->second.strings
                                                                    : std::vector<std::string>{};
}
std::string PropertySet::String(const std::string& name) const {
  const std::vector<std::string> values = Strings(name);
  return values.empty() ? "" : values[0];
}

const char* DepthName(Depth depth) {
  switch (depth) {
    case Depth::kByte: return ofx::kBitDepthByte;
    case Depth::kShort: return ofx::kBitDepthShort;
    case Depth::kFloat: return ofx::kBitDepthFloat;
  }
  return "";
}

// Any depth other than byte and short counts as four bytes.
size_t SampleBytes(Depth depth) {
  return depth == Depth::kByte ? 1 : depth == Depth::kShort ? 2 : 4;
}

// The rectangles are half-open: {0,0,10,10} and {5,5,20,20} meet in {5,5,10,10}.
RectI Intersect(const RectI& a, const RectI& b) {
  RectI r = {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
             std::min(a.y2, b.y2)};
  // Without this, rectangles that lie apart would give a negative width or height. Those that
  // merely touch, as {0,0,4,4} and {4,0,8,4}, are empty too.
  if (r.x1 >= r.x2 || r.y1 >= r.y2) return {0, 0, 0, 0};
  return r;
}

bool Inside(const RectI& r, int32_t x, int32_t y) {
  return x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
}

// A negative amount shrinks that side. {0,0,10,10} grown by 1, 2, 3, 4 is {-1,-2,13,14}.
RectI Grown(const RectI& r, int32_t left, int32_t bottom, int32_t right, int32_t top) {
  return {r.x1 - left, r.y1 - bottom, r.x2 + right, r.y2 + top};
}

RgbaImage::RgbaImage(Depth depth, RectI bounds, int32_t padBytes, bool topRowFirst)
    : depth_(depth), bounds_(bounds) {
  // Inverted bounds count as empty; cast without the max, a negative width would become a huge
  // size_t.
  const size_t width = size_t(std::max(0, bounds.x2 - bounds.x1));
  const size_t height = size_t(std::max(0, bounds.y2 - bounds.y1));
  const size_t rowSize = width * pixelBytes() + size_t(padBytes);
  // An empty image still gets one byte, so the storage is never empty.
  storage_.assign(std::max<size_t>(1, rowSize * height), 0);
  rowBytes_ = int32_t(rowSize);
  // The lowest row goes last in memory and the stride turns negative. Three rows of 8 pixel bytes
  // with 4 of padding take 36 bytes, with originOffset_ 24 and rowBytes_ -12.
  if (topRowFirst && height > 0) {
    originOffset_ = ptrdiff_t(rowSize * (height - 1));
    rowBytes_ = -rowBytes_;
  }
}

bool RgbaImage::Holds(int32_t x, int32_t y) const { return Inside(bounds_, x, y); }

// Takes image coordinates, not offsets from the corner, and checks no bounds: ask Holds first.
unsigned char* RgbaImage::At(int32_t x, int32_t y) {
  return origin() + ptrdiff_t(y - bounds_.y1) * rowBytes_ +
         ptrdiff_t(x - bounds_.x1) * ptrdiff_t(pixelBytes());
}
const unsigned char* RgbaImage::At(int32_t x, int32_t y) const {
  return const_cast<RgbaImage*>(this)->At(x, y);
}

double RgbaImage::Sample(int32_t x, int32_t y, int c) const {
  const unsigned char* at = At(x, y) + size_t(c) * SampleBytes(depth_);
  switch (depth_) {
    case Depth::kByte: return *at;
    case Depth::kShort: {
      // Padding may put a row at an odd address, so the value is copied out, not read through a
      // cast pointer.
      uint16_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    case Depth::kFloat: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
  }
  return 0;
}

// Fractions are cut, not rounded: 127.9 is stored as 127 in a byte. Nothing is clamped, so the
// value must fit the depth.
void RgbaImage::SetSample(int32_t x, int32_t y, int c, double value) {
  unsigned char* at = At(x, y) + size_t(c) * SampleBytes(depth_);
  switch (depth_) {
    case Depth::kByte: *at = uint8_t(value); break;
    case Depth::kShort: {
      const auto v = uint16_t(value);
      std::memcpy(at, &v, sizeof v);
      break;
    }
    case Depth::kFloat: {
      const auto v = float(value);
      std::memcpy(at, &v, sizeof v);
      break;
    }
  }
}

// Covers the row padding too and sets bytes, not samples: 1 makes each short sample 257.
void RgbaImage::Fill(unsigned char byte) { std::fill(storage_.begin(), storage_.end(), byte); }

std::string StatusName(Status status) {
  static const char* const kNames[] = {
      "kOfxStatOK",           "kOfxStatFailed",        "kOfxStatErrFatal",
      "kOfxStatErrUnknown",   "kOfxStatErrMissingHostFeature", "kOfxStatErrUnsupported",
      "kOfxStatErrExists",    "kOfxStatErrFormat",     "kOfxStatErrMemory",
      "kOfxStatErrBadHandle", "kOfxStatErrBadIndex",   "kOfxStatErrValue",
      "kOfxStatReplyYes",     "kOfxStatReplyNo",       "kOfxStatReplyDefault"};
  // The names stand in the order of the status numbers, so 9 gives kOfxStatErrBadHandle; a name
  // put in the middle would shift the rest.
  if (status >= 0 && status <= ofx::kStatReplyDefault) return kNames[status];
  if (status == ofx::kStatErrImageFormat) return "kOfxStatErrImageFormat";
  return "status " + std::to_string(status);
}

}  // namespace vesperine::ofxhost
