#include "ofx/WindowRender.h"

#include <algorithm>
#include <cstring>

namespace vesperine::ofx {
namespace {

// Rows [first, first + count) of `total` split into bandCount nearly equal bands.
struct RowRange {
  int32_t first;
  int32_t count;
};

RowRange Band(int32_t total, uint32_t band, uint32_t bandCount) {
  if (bandCount == 0 || band >= bandCount) return {0, 0};
  const auto begin = int32_t(int64_t(total) * band / bandCount);
  const auto end = int32_t(int64_t(total) * (band + 1) / bandCount);
  return {begin, end - begin};
}

int32_t Width(const PixelRect& r) { return r.x2 - r.x1; }
int32_t Height(const PixelRect& r) { return r.y2 - r.y1; }

unsigned char* PixelAddress(const ImageView& image, int32_t x, int32_t y) {
  return static_cast<unsigned char*>(image.data) +
         ptrdiff_t(y - image.bounds.y1) * image.rowBytes +
         ptrdiff_t(x - image.bounds.x1) * ptrdiff_t(PixelBytes(image.depth));
}

// The part of row y from x1 to x2 that the image holds, as a pointer to x1 and a count; both
// zero where the image holds none of it.
struct RowSpan {
  const unsigned char* at;
  int32_t first;  // offset of the held part from x1
  int32_t count;
};

RowSpan HeldSpan(const ImageView& image, int32_t y, int32_t x1, int32_t x2) {
  if (image.data == nullptr || y < image.bounds.y1 || y >= image.bounds.y2) return {nullptr, 0, 0};
  const int32_t from = std::max(x1, image.bounds.x1), to = std::min(x2, image.bounds.x2);
  if (from >= to) return {nullptr, 0, 0};
  return {PixelAddress(image, from, y), from - x1, to - from};
}

// A top-first view of the rows of `image` from `top` down, from column x: what the stages
// take as a frame.
struct TopFirstRows {
  unsigned char* first;
  ptrdiff_t stride;
};

TopFirstRows RowsDown(const ImageView& image, int32_t x, int32_t top) {
  return {PixelAddress(image, x, top), -image.rowBytes};
}

bool Holds(const PixelRect& outer, const PixelRect& inner) {
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && inner.x2 <= outer.x2 &&
         inner.y2 <= outer.y2;
}

// Outputs of more bytes than this are written past the caches: with its source, more than a
// large processor's last-level cache holds, so that little of the output would still be there
// when the host reads it.
constexpr uint64_t kStreamedOutputBytes = uint64_t(16) << 20;

OutputStores StoresFor(const WindowJob& job) {
  const uint64_t bytes =
      uint64_t(Width(job.active)) * uint64_t(Height(job.active)) * PixelBytes(job.output.depth);
  return bytes > kStreamedOutputBytes ? OutputStores::kStreamed : OutputStores::kCached;
}

// The rows of one scratch band with the input rows its stages read above and below them.
int32_t ScratchBandHeight(const WindowJob& job) {
  return kScratchBandRows + kBandReachAbove + kBandReachBelow + 2 * job.matteReach;
}

// One scratch band of rows [first, first + count) of the input region, counted from its top,
// fed to the stages a row at a time: each input row read at 8 bits just before the stages first
// read it, and each rendered row written to the output as soon as it is final, from the one
// row of scratch all output rows share, while the row's source is still in the caches.
struct ScratchBand {
  const WindowJob& job;
  int32_t from, to;   // the input rows the band reads
  Pixel8* keyedInput;  // rows from..to - 1 at 8 bits, as read
  Pixel8* keyedOutput;  // one row
  OutputStores stores;
  int32_t read;  // rows from..from + read - 1 are in keyedInput

  // Makes the band's rows up to `row`, counted from its first, that are not made yet.
  static void NeedInput(void* context, int32_t row) {
    auto& band = *static_cast<ScratchBand*>(context);
    const PixelRect& in = band.job.input;
    const int32_t width = Width(in);
    for (; band.read <= row && band.read < band.to - band.from; ++band.read) {
      const int32_t y = in.y2 - 1 - (band.from + band.read);
      Pixel8* pixels = band.keyedInput + ptrdiff_t(band.read) * width;
      const RowSpan held = HeldSpan(band.job.source, y, in.x1, in.x2);
      // Frame pixels the source does not hold are transparent black.
      const int32_t tail = held.first + held.count;
      std::memset(pixels, 0, size_t(held.first) * sizeof(Pixel8));
      ReadPixels(held.at, band.job.source.depth, held.count, pixels + held.first);
      std::memset(pixels + tail, 0, size_t(width - tail) * sizeof(Pixel8));
    }
  }

  // Writes the active columns of the band's row `row` to the output.
  static void OutputDone(void* context, int32_t row) {
    auto& band = *static_cast<ScratchBand*>(context);
    const WindowJob& job = band.job;
    const PixelRect& act = job.active;
    const int32_t y = job.input.y2 - 1 - (band.from + row);
    const int32_t column = act.x1 - job.input.x1;
    const Pixel8* before = band.keyedInput + ptrdiff_t(row) * Width(job.input) + column;
    const Pixel8* after = band.keyedOutput + column;
    unsigned char* out = PixelAddress(job.output, act.x1, y);
    const size_t pixelBytes = PixelBytes(job.output.depth);
    // Where the source lacks part of the row, that part's input samples are zeros.
    const RowSpan held = HeldSpan(job.source, y, act.x1, act.x2);
    WritePixels(nullptr, before, after, job.output.depth, held.first, out, band.stores);
    WritePixels(held.at, before + held.first, after + held.first, job.output.depth, held.count,
                out + size_t(held.first) * pixelBytes, band.stores);
    const int32_t tail = held.first + held.count;
    WritePixels(nullptr, before + tail, after + tail, job.output.depth, Width(act) - tail,
                out + size_t(tail) * pixelBytes, band.stores);
  }
};

RenderResult RenderThroughScratch(const WindowJob& job, int32_t first, int32_t count,
                                  Pixel8* scratch) {
  const PixelRect& in = job.input;
  const int32_t width = Width(in);
  const int32_t from = std::max(0, first - kBandReachAbove - job.matteReach);
  const int32_t to = std::min(Height(in), first + count + kBandReachBelow + job.matteReach);
  ScratchBand band{job, from, to, scratch, scratch + ptrdiff_t(ScratchBandHeight(job)) * width,
                   StoresFor(job), 0};
  const ptrdiff_t stride = ptrdiff_t(width) * ptrdiff_t(sizeof(Pixel8));
  const FrameImages images = {band.keyedInput, stride, band.keyedOutput, 0, width, to - from};
  return RenderBand(*job.stages, images, job.settings, first - from, count,
                    RowFeed{&band, ScratchBand::NeedInput, ScratchBand::OutputDone});
}

}  // namespace

PixelRect Intersection(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

bool IsEmpty(const PixelRect& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

PixelRect InputRegion(const PixelRect& window, const PixelRect& frame, int32_t matteReach) {
  // Grown in 64 bits: a window at the edge of the coordinate range must not wrap around.
  auto clampTo = [](int64_t v, int32_t low, int32_t high) {
    return int32_t(std::clamp<int64_t>(v, low, high));
  };
  return {clampTo(int64_t(window.x1) - kBandReachLeft - matteReach, frame.x1, frame.x2),
          clampTo(int64_t(window.y1) - kBandReachBelow - matteReach, frame.y1, frame.y2),
          clampTo(int64_t(window.x2) + kBandReachRight + matteReach, frame.x1, frame.x2),
          clampTo(int64_t(window.y2) + kBandReachAbove + matteReach, frame.y1, frame.y2)};
}

WindowJob PlanWindow(const PixelStages& stages, const RenderSettings& settings,
                     const ImageView& source, const ImageView& output, const PixelRect& frame,
                     const PixelRect& renderWindow) {
  WindowJob job{};
  job.stages = &stages;
  job.settings = settings;
  job.source = source;
  job.output = output;
  job.frame = frame;
  job.window = Intersection(renderWindow, output.bounds);
  job.active = Intersection(job.window, frame);
  job.matteReach = MatteControlsOn(settings.matte) ? MatteReach(settings.matte) : 0;
  job.input = IsEmpty(job.active) ? PixelRect{0, 0, 0, 0}
                                  : InputRegion(job.active, frame, job.matteReach);
  return job;
}

bool RendersInPlace(const WindowJob& job) {
  const PixelRect& in = job.input;
  return !IsEmpty(job.active) && job.output.depth == SampleDepth::kByte &&
         job.source.data != nullptr && Holds(job.source.bounds, in) && Holds(job.active, in);
}

size_t BandScratchBytes(const WindowJob& job) {
  if (IsEmpty(job.active) || RendersInPlace(job)) return 0;
  // Row offsets are signed; the stages take the row stride as a signed byte count.
  const auto width = uint64_t(Width(job.input));
  if (width * sizeof(Pixel8) > uint64_t(INT32_MAX)) return SIZE_MAX;
  return size_t(width * (uint64_t(ScratchBandHeight(job)) + 1) * sizeof(Pixel8));
}

void ClearOutsideFrame(const WindowJob& job) {
  const PixelRect& w = job.window;
  if (IsEmpty(w)) return;
  const size_t pixelBytes = PixelBytes(job.output.depth);
  for (int32_t y = w.y1; y < w.y2; ++y) {
    unsigned char* row = PixelAddress(job.output, w.x1, y);
    if (IsEmpty(job.active) || y < job.active.y1 || y >= job.active.y2) {
      std::memset(row, 0, size_t(Width(w)) * pixelBytes);
      continue;
    }
    std::memset(row, 0, size_t(job.active.x1 - w.x1) * pixelBytes);
    std::memset(row + size_t(job.active.x2 - w.x1) * pixelBytes, 0,
                size_t(w.x2 - job.active.x2) * pixelBytes);
  }
}

RenderResult RenderWindowBand(const WindowJob& job, uint32_t band, uint32_t bandCount,
                              void* scratch) {
  const PixelRect& in = job.input;
  const PixelRect& act = job.active;
  const RowRange rows = Band(Height(act), band, bandCount);
  if (rows.count == 0) return RenderResult::kComplete;
  // The band's rows counted from the input region's top row.
  const int32_t first = in.y2 - act.y2 + rows.first;
  if (RendersInPlace(job)) {
    // The output holds the input region too: it is the active region.
    const TopFirstRows source = RowsDown(job.source, in.x1, in.y2 - 1);
    const TopFirstRows output = RowsDown(job.output, in.x1, in.y2 - 1);
    const FrameImages frame = {reinterpret_cast<const Pixel8*>(source.first), source.stride,
                               reinterpret_cast<Pixel8*>(output.first), output.stride,
                               Width(in), Height(in)};
    return RenderBand(*job.stages, frame, job.settings, first, rows.count);
  }
  RenderResult result = RenderResult::kComplete;
  for (int32_t done = 0; done < rows.count; done += kScratchBandRows) {
    const int32_t count = std::min(kScratchBandRows, rows.count - done);
    if (RenderThroughScratch(job, first + done, count, static_cast<Pixel8*>(scratch)) !=
        RenderResult::kComplete)
      result = RenderResult::kScratchRefused;
  }
  return result;
}

}  // namespace vesperine::ofx
