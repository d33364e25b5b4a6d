/*
 * Takes the effect module through its life for the command: Open loads it, sets it up and copies
 * out the parameters it declares, MakeParams checks the user's options against those declarations,
 * and Render keys frames with the resulting values. Open does the setup and the declaration in
 * that order, so a session that a caller holds is ready to render. A render call works on its own
 * copies of the parameters, context and reply, while the host is shared.
 */
#include "cli/KeyerSession.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cli/Printable.h"
#include "effect/EffectIdentity.h"

namespace vesperine::cli {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Streams print six significant digits and no trailing zeros, so 0x00018000 gives 1.5.
std::string FixedPointText(int32_t fixed) {
  std::ostringstream text;
  text << double(fixed) / 65536.0;
  return text.str();
}

std::string EffectFailure(const char* what, int32_t code, const EffectReply& reply) {
  std::string text = std::string(what) + " failed with effect code " + std::to_string(code);
  // strnlen stops at the end of the array, so a message that fills it without a terminating zero
  // is not read past.
  const std::string message(reply.messageText, strnlen(reply.messageText, sizeof reply.messageText));
  if ((reply.replyFlags & kReplyFlagShowMessage) != 0 && !message.empty())
    text += ": " + message;
  return text;
}

std::unique_ptr<KeyerSession> KeyerSession::Open(const std::string& modulePath,
                                                 std::string* error) {
  std::unique_ptr<KeyerSession> session(new KeyerSession);
  session->module_ = devhost::EffectModule::Load(modulePath, error);
  if (session->module_ == nullptr) return nullptr;
  session->host_ = std::make_unique<devhost::DevHost>(session->module_->entry(), kHostAppKwel);
  session->host_->SetRecording(false);
  const int32_t setup = session->host_->Setup();
  // Copied now, because the declaration below reports through the same host reply.
  session->setupReply_ = session->host_->reply();
  if (setup != kErrNone) {
    *error = EffectFailure("global setup", setup, session->host_->reply());
    return nullptr;
  }
  const int32_t declared = session->host_->DeclareParams();
  if (declared != kErrNone) {
    *error = EffectFailure("parameter declaration", declared, session->host_->reply());
    return nullptr;
  }
  session->declared_ = session->host_->declaredParams();
  // MakeParams and SmoothingChoices dereference what Declared returns without a null test; they
  // lean on this check.
  for (int32_t id = kParamColorId; id <= kParamDropShadowId; ++id) {
    if (session->Declared(id) == nullptr) {
      *error = modulePath + ": the effect declared no parameter " + std::to_string(id);
      return nullptr;
    }
  }
  return session;
}

// Open can fail part way, leaving no host or no global handle to tear down. Members are destroyed
// in reverse order after this body, host_ before module_, so the module is still held during
// Teardown.
KeyerSession::~KeyerSession() {
  if (host_ != nullptr && host_->context().globalHandle != nullptr) host_->Teardown();
}

const devhost::DeclaredParam* KeyerSession::Declared(int32_t paramId) const {
  for (const devhost::DeclaredParam& p : declared_)
    if (p.definition.paramId == paramId) return &p;
  return nullptr;
}

std::vector<std::string> PopupChoices(const std::string& text) {
  std::vector<std::string> choices;
  std::stringstream stream(text);
  // None|Low|High gives three choices; empty text gives none, and a bar at the very end adds no
  // empty choice.
  for (std::string choice; std::getline(stream, choice, '|');) choices.push_back(choice);
  return choices;
}

std::vector<std::string> KeyerSession::SmoothingChoices() const {
  return PopupChoices(Declared(kParamSmoothingId)->choices);
}

bool KeyerSession::MakeParams(const KeyOptions& options, devhost::ParamSet* params,
                              std::string* error) const {
  devhost::ParamSet values(declared_);
  if (options.keyColor)
    values.SetColor(KeyRed(*options.keyColor), KeyGreen(*options.keyColor),
                    KeyBlue(*options.keyColor));
  if (options.similarity) {
    const devhost::DeclaredParam& slider = *Declared(kParamSimilarityId);
    const SliderParamValue& bounds = slider.definition.value.slider;
    char* end = nullptr;
    const double value = std::strtod(options.similarity->c_str(), &end);
    // In 16.16 fixed point 15.9 becomes 1042022. The bounds are compared as doubles, before the
    // cast to int32_t, which a huge number would overflow.
    const double fixed = std::round(value * 65536.0);
    // Empty text needs its own test, since strtod then stops at the terminating zero just as it
    // does after a good number. NaN would pass both comparisons, so isfinite has to catch it.
    if (options.similarity->empty() || *end != '\0' || !std::isfinite(value) ||
        fixed < bounds.allowedMin || fixed > bounds.allowedMax) {
      *error = "--similarity " + Printable(*options.similarity) + ": " + slider.label +
               " takes a number from " + FixedPointText(bounds.allowedMin) + " to " +
               FixedPointText(bounds.allowedMax);
      return false;
    }
    values.SetSimilarity(int32_t(fixed));
  }
  if (options.smoothing) {
    const std::vector<std::string> choices = SmoothingChoices();
    // Popup values count from 1, so 0 is free to mean no match: low in None|Low|High is chosen as
    // 2.
    int32_t chosen = 0;
    for (size_t i = 0; i < choices.size(); ++i)
      if (Lower(choices[i]) == Lower(*options.smoothing)) chosen = int32_t(i) + 1;
    if (chosen == 0) {
      std::string list;
      for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + Lower(c);
      *error = "--smoothing " + Printable(*options.smoothing) + ": choose one of " + list;
      return false;
    }
    values.SetSmoothing(chosen);
  }
  if (options.maskOnly) values.SetMaskOnly(1);
  if (options.dropShadow) values.SetDropShadow(1);
  *params = values;
  return true;
}

bool KeyerSession::Render(const devhost::ParamSet& params, const Pixel8* input,
                          int32_t inputStride, Pixel8* output, int32_t outputStride,
                          int32_t width, int32_t height, std::string* error) {
  // SetInput changes the set, so the call works on a copy and the caller's params can serve
  // several frames at once.
  devhost::ParamSet frameParams = params;
  ImageBuffer in{}, out{};
  in.pixels = const_cast<Pixel8*>(input);
  in.rowStride = inputStride;
  in.width = width;
  in.height = height;
  out = in;
  out.pixels = output;
  out.rowStride = outputStride;
  frameParams.SetInput(in);
  HostContext context = host_->context();
  EffectReply reply{};
  const int32_t code = host_->CallWith(kCmdRender, context, reply, frameParams.list(), &out);
  if (code != kErrNone) {
    *error = EffectFailure("render", code, reply);
    return false;
  }
  return true;
}

}  // namespace vesperine::cli
