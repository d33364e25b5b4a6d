// Renders frames of any geometry and parameters. Every buffer holds exactly the bytes its
// geometry needs, so that AddressSanitizer sees any access past it, and the one-pass render
// on every variant must render what the whole-frame oracle renders.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "devhost/DevHost.h"
#include "effect/EffectMain.h"
#include "fuzz/FuzzInput.h"
#include "effect/RenderCommand.h"
#include "render/StageVariants.h"
#include "testkit/Oracle.h"

namespace vesperine::fuzzing {
namespace {

// An image in a buffer of exactly (height - 1) * |stride| + 4 * width bytes.
struct ExactImage {
  ExactImage(int32_t width, int32_t height, int32_t padding, bool bottomUp) {
    const ptrdiff_t rowBytes = ptrdiff_t(width) * 4 + padding;
    const size_t bytes = height == 0 ? 0 : size_t(ptrdiff_t(height - 1) * rowBytes) + size_t(width) * 4;
    storage.reset(new uint8_t[bytes]);
    size = bytes;
    buffer.width = width;
    buffer.height = height;
    buffer.rowStride = int32_t(bottomUp ? -rowBytes : rowBytes);
    const ptrdiff_t first = bottomUp && height > 0 ? ptrdiff_t(height - 1) * rowBytes : 0;
    buffer.pixels = reinterpret_cast<Pixel8*>(storage.get() + first);
  }
  void FillFrom(FuzzInput& in) {
    for (size_t i = 0; i < size; ++i) storage[i] = in.remaining() > 0 ? in.Byte() : uint8_t(i * 37);
  }
  std::unique_ptr<uint8_t[]> storage;
  size_t size = 0;
  ImageBuffer buffer{};
};

ExactImage MakeImage(FuzzInput& in) {
  const int32_t width = in.Range(0, 80), height = in.Range(0, 24);
  const int32_t padding = in.Range(0, 9);
  return ExactImage(width, height, padding, in.Bool());
}

// The matte controls from the bytes after the image, so that the inputs written before they
// existed keep their meaning: zeros give the defaults. Values run somewhat past each range,
// which the render clamps.
MatteSettings TakeMatte(FuzzInput& in) {
  MatteSettings m;
  m.mode = in.Bool() ? KeyMode::kScreenDifference : KeyMode::kColourMatch;
  m.balance = int16_t(50 + in.Take<int8_t>());
  m.clipBlack = in.Take<int8_t>();
  m.clipWhite = int16_t(100 - in.Take<int8_t>());
  m.softness = in.Take<int8_t>();
  m.spill = in.Take<int8_t>();
  m.grow = int16_t(in.Take<int8_t>() % (kMaxGrowRadius + 4));
  m.feather = int16_t(in.Take<int8_t>() % (kMaxFeatherRadius + 6));
  m.mixStrength = int16_t(100 - in.Take<int8_t>());
  m.localScreen = int16_t(in.Take<int8_t>() % (kMaxLocalScreenRadius + 6));
  return m;
}

}  // namespace
}  // namespace vesperine::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesperine;
  using namespace vesperine::fuzzing;
  FuzzInput in(data, size);
  ExactImage input = MakeImage(in), output = MakeImage(in);
  const uint32_t hostCodes[] = {kHostAppKwel, kHostAppTrun, HostAppCode("Edit")};
  const uint32_t hostCode = hostCodes[in.Byte() % 3];
  const auto answer = devhost::FormatAnswer(in.Byte() % 3);
  devhost::ParamSet params;
  params.entry(kParamColorId).value.color.currentColor = in.Take<ColorValue>();
  params.SetSimilarity(in.Take<int32_t>());
  params.SetSmoothing(in.Take<int32_t>());
  params.SetMaskOnly(in.Take<int32_t>());
  params.SetDropShadow(in.Take<int32_t>());
  input.FillFrom(in);
  params.SetInput(input.buffer);

  // The whole render through the entry point, as a host calls it.
  devhost::DevHost host(&EffectMain, hostCode);
  host.faults().formatAnswer = answer;
  const int32_t code = host.Call(kCmdRender, params.list(), &output.buffer);
  if (code != kErrNone && code != kErrUnsupportedFormat && code != kErrSuiteUnavailable) abort();
  if (!host.violations().empty()) abort();

  // The render with each variant renders the oracle's bytes, whole and in bands.
  RenderSettings settings = ReadRenderSettings(params.list());
  settings.matte = TakeMatte(in);
  const int32_t rowsPerBand = 1 + in.Byte() % 8;
  const FrameImages frame = {input.buffer.pixels, input.buffer.rowStride, output.buffer.pixels,
                             output.buffer.rowStride,
                             std::min(input.buffer.width, output.buffer.width),
                             std::min(input.buffer.height, output.buffer.height)};
  std::memset(output.storage.get(), 0x5A, output.size);
  oracle::RenderFrameStaged(frame, settings);
  const std::vector<uint8_t> expected(output.storage.get(), output.storage.get() + output.size);
  for (const PixelStages* stages : AvailableStages()) {
    std::memset(output.storage.get(), 0x5A, output.size);
    RenderFrame(*stages, frame, settings);
    if (output.size != 0 && std::memcmp(expected.data(), output.storage.get(), output.size) != 0)
      abort();
  }
  std::memset(output.storage.get(), 0x5A, output.size);
  for (int32_t first = 0; first < frame.height; first += rowsPerBand)
    RenderBand(SelectedStages(), frame, settings, first, rowsPerBand);
  if (output.size != 0 && std::memcmp(expected.data(), output.storage.get(), output.size) != 0)
    abort();
  return 0;
}
