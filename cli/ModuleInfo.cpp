/*
 * Writes a plain text report on a loaded effect module: its descriptor and properties, then the
 * entry point, the setup reply and the declared parameters. PrintModuleInfo asks the session for
 * everything it prints, and the helpers above it turn type codes and property data into text.
 * Codes they do not know fall back to numbers, so an unfamiliar module still gets a full listing.
 */
#include "cli/ModuleInfo.h"

#include <string>
#include <vector>

#include "devhost/DescriptorReader.h"
#include "resources/DescriptorBuilder.h"

namespace vesperine::cli {
namespace {

std::string TypeName(int32_t typeCode) {
  switch (typeCode) {
    case kParamColor: return "color";
    case kParamFixedPointSlider: return "slider";
    case kParamPopup: return "popup";
    case kParamCheckbox: return "checkbox";
    default: return "type " + std::to_string(typeCode);
  }
}

// The key decides how the property's bytes are read: as counted text, zero-terminated text, a
// four-character code or a 16-bit number. Any other key is shown as a 32-bit number in decimal and
// hex, so 16 prints as "16 (0x00000010)".
std::string DescribeProperty(const devhost::DescriptorProperty& p) {
  switch (p.key) {
    case kPropName:
    case kPropCategory:
    case kPropMatchName: return "\"" + p.CountedText() + "\"";
    case kPropEntryPointX64: return "\"" + p.ZeroTerminatedText() + "\"";
    case kPropKind: return "'" + devhost::CodeText(p.Number32()) + "'";
    case kPropInfoFlags: return std::to_string(p.Number16());
    default: {
      // The text takes 11 bytes: "0x", eight digits and the terminating zero.
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", p.Number32());
      return std::to_string(p.Number32()) + " (" + hex + ")";
    }
  }
}

}  // namespace

void PrintModuleInfo(const KeyerSession& session, std::FILE* out) {
  const devhost::EffectModule& module = session.module();
  const devhost::Descriptor& d = module.descriptor();
  std::fprintf(out, "module      %s\n", module.path().c_str());
  std::fprintf(out, "descriptor  %zu bytes from %s, format %d, %d properties\n",
              module.descriptorBytes().size(), module.descriptorSource().c_str(),
              d.formatVersion, d.propertyCount);
  for (const devhost::DescriptorProperty& p : d.properties)
    std::fprintf(out, "  %-4s  offset %3zu  %2zu bytes  %s\n", devhost::CodeText(p.key).c_str(),
                p.offset, p.data.size(), DescribeProperty(p).c_str());
  std::fprintf(out, "entry point %s\n", module.entryName().c_str());
  const EffectReply& reply = session.setupReply();
  std::fprintf(out, "version     0x%08X\n", reply.effectVersion);
  std::fprintf(out, "setup flags 0x%08X\n", reply.replyFlags);
  std::fprintf(out, "parameters  %zu\n", session.declared().size());
  for (const devhost::DeclaredParam& p : session.declared()) {
    const ParamDefinition& def = p.definition;
    // The quotes are added before padding so that they count towards the column's 12 characters.
    std::fprintf(out, "  %d %-12s %-8s", def.paramId, ("\"" + p.label + "\"").c_str(),
                TypeName(def.typeCode).c_str());
    // The type code says which member of def.value to read. A type without a branch here prints
    // only its id, label and type.
    if (def.typeCode == kParamColor) {
      const ColorValue c = def.value.color.defaultColor;
      std::fprintf(out, " default #%02X%02X%02X", c.red, c.green, c.blue);
    } else if (def.typeCode == kParamFixedPointSlider) {
      // Bit 0 of presentation only adds the word "(percent)"; the printed numbers are not
      // rescaled.
      const SliderParamValue& s = def.value.slider;
      std::fprintf(out, " range %s to %s, default %s%s", FixedPointText(s.allowedMin).c_str(),
                  FixedPointText(s.allowedMax).c_str(), FixedPointText(s.sliderDefault).c_str(),
                  (s.presentation & 1) != 0 ? " (percent)" : "");
    } else if (def.typeCode == kParamPopup) {
      // By name, as the options take it; a default beyond the choices shows as its number.
      const std::vector<std::string> choices = PopupChoices(p.choices);
      // Popup values count from 1: with three choices, 1 names choices[0] and 3 names choices[2],
      // while 0 or 4 prints as a number.
      const int32_t chosen = def.value.popup.popupDefault;
      const std::string name = chosen >= 1 && size_t(chosen) <= choices.size()
                                   ? choices[size_t(chosen) - 1]
                                   : std::to_string(chosen);
      std::fprintf(out, " choices %s, default %s", p.choices.c_str(), name.c_str());
    } else if (def.typeCode == kParamCheckbox) {
      std::fprintf(out, " default %s", def.value.checkbox.checkDefault != 0 ? "on" : "off");
    }
    // The branches leave the line open, so it ends here for every type.
    std::fprintf(out, "\n");
  }
}

}  // namespace vesperine::cli
