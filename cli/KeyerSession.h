// The effect as the command drives it: loaded through the development host, set up, its
// parameters declared, then any number of frames rendered, and torn down at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/EffectModule.h"
#include "render/PixelStages.h"

namespace vesperine::cli {

// What the user asked for; unset values keep the defaults the effect declared.
struct KeyOptions {
  std::optional<KeyColor> keyColor;
  std::optional<std::string> similarity;  // decimal text, as typed
  std::optional<std::string> smoothing;   // a choice name
  bool maskOnly = false;
  bool dropShadow = false;
};

class KeyerSession {
 public:
  // Loads the module, runs global setup and the parameter declaration. Returns null with the
  // reason in *error.
  static std::unique_ptr<KeyerSession> Open(const std::string& modulePath, std::string* error);
  ~KeyerSession();

  const devhost::EffectModule& module() const { return *module_; }
  const std::vector<devhost::DeclaredParam>& declared() const { return declared_; }
  const EffectReply& setupReply() const { return setupReply_; }

  // The parameter values for the options, starting from the declared defaults; checks each
  // value against what the effect declared.
  bool MakeParams(const KeyOptions& options, devhost::ParamSet* params, std::string* error) const;

  // Renders one frame; safe to call from several threads at once. Returns false with the
  // effect's code and message in *error.
  bool Render(const devhost::ParamSet& params, const Pixel8* input, int32_t inputStride,
              Pixel8* output, int32_t outputStride, int32_t width, int32_t height,
              std::string* error);

  // The declared choices of the Smoothing popup, in order.
  std::vector<std::string> SmoothingChoices() const;

 private:
  KeyerSession() = default;
  const devhost::DeclaredParam* Declared(int32_t paramId) const;

  std::unique_ptr<devhost::EffectModule> module_;
  std::unique_ptr<devhost::DevHost> host_;
  std::vector<devhost::DeclaredParam> declared_;
  EffectReply setupReply_{};
};

// The choices of a popup, in order, from its '|'-separated text; the value n selects the nth.
std::vector<std::string> PopupChoices(const std::string& text);

// A 16.16 fixed-point value as a decimal number: 0x00640000 is "100".
std::string FixedPointText(int32_t fixed);

// The effect's code with the message it wrote, for the user.
std::string EffectFailure(const char* what, int32_t code, const EffectReply& reply);

}  // namespace vesperine::cli
