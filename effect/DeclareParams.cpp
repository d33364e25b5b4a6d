#include "effect/DeclareParams.h"

#include <cstring>
#include <string>

#include "effect/EffectIdentity.h"
#include "effect/GlobalLifecycle.h"
#include "host/HostConstants.h"

namespace vesperine {
namespace {

// The checkbox texts beside the boxes; it must outlive the module's every declaration.
constexpr char kEmptyCheckLabel[] = "";

struct Declaration {
  HostContext* host;
  void* stringTable;
  ParamDefinition record;
  std::string labelText;
  std::string choiceText;  // referred to by the Smoothing definition until the handler returns

  std::string Fetch(int32_t index) const {
    const char* text = host->getString(stringTable, index, nullptr, nullptr);
    return text != nullptr ? std::string(text) : std::string();
  }

  // Writes the type code and the label last fetched into labelText.
  void WriteLabel(int32_t typeCode) {
    // The label field holds 31 characters and the zero; a longer translation is cut.
    if (labelText.size() >= kParamLabelSize) labelText.resize(kParamLabelSize - 1);
    record.typeCode = typeCode;
    host->utilityTable->copyText(record.label, labelText.c_str());
  }

  void Label(int32_t labelIndex, int32_t typeCode) {
    labelText = Fetch(labelIndex);
    WriteLabel(typeCode);
  }

  int32_t Add(int32_t paramId) {
    record.paramId = paramId;
    return host->addParam(host->effectToken, kAppendParam, &record);
  }

  void Clear() { std::memset(&record, 0, sizeof record); }
};

void DefineCheckbox(Declaration& d, int32_t labelIndex) {
  d.Clear();
  d.Label(labelIndex, kParamCheckbox);
  d.record.value.checkbox.checkValue = 0;
  d.record.value.checkbox.checkDefault = 0;
  d.record.value.checkbox.checkLabel = kEmptyCheckLabel;
}

}  // namespace

int32_t HandleDeclareParams(HostContext* host, EffectReply* reply, ParamList, ImageBuffer*) {
  Handle handle = host->globalHandle;
  if (handle == nullptr || *handle == nullptr) return kErrSuiteUnavailable;
  void* stringTable = static_cast<GlobalBlock*>(*handle)->stringTable;
  if (stringTable == nullptr) return kErrSuiteUnavailable;

  Declaration d{host, stringTable, {}, {}, {}};

  d.Clear();
  d.Label(kStrColorLabelText, kParamColor);
  d.record.value.color.currentColor = {255, 255, 255, 255};
  d.record.value.color.defaultColor = {255, 255, 255, 255};
  if (int32_t code = d.Add(kParamColorId)) return code;

  d.Clear();
  d.Label(kStrSimilarityLabelText, kParamFixedPointSlider);
  SliderParamValue& slider = d.record.value.slider;
  slider.sliderValue = 0;
  slider.allowedMin = 0;
  slider.allowedMax = kSimilarityMax;
  slider.trackMin = 0;
  slider.trackMax = kSimilarityMax;
  slider.sliderDefault = 0;
  slider.decimals = 1;
  slider.presentation = 1;
  if (int32_t code = d.Add(kParamSimilarityId)) return code;

  // Written over the Similarity definition: the bytes past the popup part keep its values.
  d.labelText = d.Fetch(kStrSmoothingLabelText);
  d.choiceText = d.Fetch(kStrSmoothingPopupText);
  d.WriteLabel(kParamPopup);
  PopupParamValue& popup = d.record.value.popup;
  popup.popupValue = kSmoothingNone;
  popup.choiceCount = kSmoothingChoiceCount;
  popup.popupDefault = kSmoothingNone;
  popup.choices = d.choiceText.c_str();
  if (int32_t code = d.Add(kParamSmoothingId)) return code;

  DefineCheckbox(d, kStrMaskOnlyLabelText);
  if (int32_t code = d.Add(kParamMaskOnlyId)) return code;

  DefineCheckbox(d, kStrDropShadowLabelText);
  if (int32_t code = d.Add(kParamDropShadowId)) return code;

  reply->paramCount = kParamListSize;
  return kErrNone;
}

}  // namespace vesperine
