// The effect descriptor that the host reads from the module's resources before any code runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesperine {

// The resource's type name, identifier and language.
constexpr const char kDescriptorResourceType[] = "PIPL";
constexpr int32_t kDescriptorResourceId = 16000;

// Descriptor four-character codes put the first character in the most significant byte and are
// stored little-endian, so their bytes read backwards in the resource.
constexpr uint32_t DescriptorCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

constexpr uint32_t kDescriptorVendor = DescriptorCode("4TVX");
constexpr uint32_t kPropKind = DescriptorCode("kind");
constexpr uint32_t kPropName = DescriptorCode("name");
constexpr uint32_t kPropCategory = DescriptorCode("catg");
constexpr uint32_t kPropEntryPointX64 = DescriptorCode("8664");
constexpr uint32_t kPropPluginVersion = DescriptorCode("ePVR");
constexpr uint32_t kPropSupportVersion = DescriptorCode("eSVR");
constexpr uint32_t kPropEffectVersion = DescriptorCode("eVER");
constexpr uint32_t kPropInfoFlags = DescriptorCode("eINF");
constexpr uint32_t kPropGlobalFlags = DescriptorCode("eGLO");
constexpr uint32_t kPropMatchName = DescriptorCode("eMNA");
constexpr uint32_t kPropFilterFlags = DescriptorCode("qyFL");
constexpr uint32_t kKindEffect = DescriptorCode("eFKT");

constexpr int16_t kDescriptorFormatVersion = 1;
constexpr size_t kDescriptorHeaderSize = 10;
constexpr size_t kDescriptorPropertyHeaderSize = 16;

// A property's data occupies its length rounded up to a multiple of 4.
constexpr size_t DescriptorPadded(size_t dataLength) { return (dataLength + 3) & ~size_t(3); }

// The descriptor of this effect, byte for byte.
std::vector<uint8_t> BuildEffectDescriptor();

}  // namespace vesperine
