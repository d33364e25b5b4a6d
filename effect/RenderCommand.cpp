/*
 * Renders one frame: checks the records, negotiates the pixel format, fills the output white, then
 * runs the keying pipeline over the area input and output share. The order matters, because a
 * rejected record or format must return before the output is touched. A negotiation code that does
 * not stop the frame is kept and returned at the end.
 */
#include "effect/RenderCommand.h"

#include <algorithm>

#include "effect/EffectIdentity.h"
#include "effect/HostSuites.h"
#include "host/HostConstants.h"

namespace vesperine {
namespace {

// A format the host reports as anything but kFormatBgra8 yields kErrUnsupportedFormat;
// otherwise the code of the negotiation, which the frame carries back.
int32_t NegotiateFormat(HostContext* host, EffectReply* reply, ImageBuffer* output,
                        bool* supported) {
  *supported = true;
  if (!HostNegotiatesFormats(host->hostAppCode)) return kErrNone;
  const void* suite = nullptr;
  const int32_t acquired =
      AcquireHostSuite(host, reply, kPixelFormatSuiteName, kPixelFormatSuiteVersion, &suite);
  // *supported is still true here, so the caller renders and then returns this code.
  if (suite == nullptr) return acquired;  // rendered unchecked
  uint32_t format = kFormatUnanswered;
  static_cast<const PixelFormatSuite*>(suite)->getImageFormat(output, &format);
  // Released before the format is judged, so both outcomes give the suite back. An unsupported
  // format outranks a failed release.
  const int32_t released =
      ReleaseHostSuite(host, reply, kPixelFormatSuiteName, kPixelFormatSuiteVersion);
  if (format != kFormatBgra8) {
    *supported = false;
    return kErrUnsupportedFormat;
  }
  return released;
}

int32_t SmoothingPasses(int32_t popupValue) {
  // Choices beyond the declared three ask for the strongest one.
  if (popupValue <= kSmoothingNone) return 0;
  // Low (2) gives 1 pass and High (3) gives 2; a value of 7 would give 6 and is held at 2.
  return std::min(popupValue - kSmoothingNone, kSmoothingHigh - kSmoothingNone);
}

// A non-empty image must have its pixels.
bool ImageUsable(const ImageBuffer& image) {
  return image.pixels != nullptr || image.width <= 0 || image.height <= 0;
}

// Pointers are tested before anything behind them is read: the input image is looked at only after
// the loop has found its entry non-null.
bool RenderRecordsUsable(ParamList params, const ImageBuffer* output) {
  if (params == nullptr || output == nullptr || !ImageUsable(*output)) return false;
  for (int32_t position = 0; position < kParamListSize; ++position)
    if (params[position] == nullptr) return false;
  return ImageUsable(params[kParamInput]->value.inputImage);
}

}  // namespace

RenderSettings ReadRenderSettings(ParamList params) {
  const ColorValue color = params[kParamColorId]->value.color.currentColor;
  RenderSettings settings;
  settings.keyColor = MakeKeyColor(color.red, color.green, color.blue);
  settings.similarity = FixedIntegerPart(params[kParamSimilarityId]->value.slider.sliderValue);
  settings.smoothingPasses = SmoothingPasses(params[kParamSmoothingId]->value.popup.popupValue);
  settings.maskOnly = params[kParamMaskOnlyId]->value.checkbox.checkValue != 0;
  settings.dropShadow = params[kParamDropShadowId]->value.checkbox.checkValue != 0;
  return settings;
}

int32_t HandleRender(HostContext* host, EffectReply* reply, ParamList params,
                     ImageBuffer* output) {
  if (!RenderRecordsUsable(params, output)) return kErrCannotProceed;
  bool supported = false;
  // The flag, not the code, decides whether to stop, since a nonzero result can still mean that
  // the frame is to be rendered.
  int32_t result = NegotiateFormat(host, reply, output, &supported);
  if (!supported) return result;

  const ColorValue opaqueWhite = {255, 255, 255, 255};
  host->utilityTable->fillImage(host->effectToken, &opaqueWhite, nullptr, output);

  const ImageBuffer& input = params[kParamInput]->value.inputImage;
  // The pipeline gets the smaller of each dimension: a 1920x1080 input and a 1280x1200 output give
  // 1280x1080, and the output rows below keep the white fill. Each image keeps its own stride, so
  // their row layouts may differ.
  const FrameImages frame = {input.pixels,   input.rowStride,
                             output->pixels, output->rowStride,
                             std::min(input.width, output->width),
                             std::min(input.height, output->height)};
  // Refused scratch memory replaces whatever code the negotiation left.
  if (RenderFrame(SelectedStages(), frame, ReadRenderSettings(params)) ==
      RenderResult::kScratchRefused)
    return kErrOutOfMemory;
  return result;
}

}  // namespace vesperine
