#include "resources/DescriptorBuilder.h"

#include <cstring>
#include <string>

#include "effect/EffectIdentity.h"

namespace vesperine {
namespace {

constexpr int32_t kPluginVersion = 2;
constexpr int32_t kSupportVersion = 13;
constexpr int16_t kInfoFlags = 0;
constexpr int32_t kFilterFlags = 8;

class DescriptorWriter {
 public:
  DescriptorWriter() {
    Put16(kDescriptorFormatVersion);
    Put32(0);
    propertyCountAt_ = bytes_.size();
    Put32(0);
  }

  void Number32(uint32_t key, uint32_t value) {
    Property(key, 4);
    Put32(value);
  }
  // dataLength counts the two bytes of the number, not the padding after it.
  void Number16(uint32_t key, int16_t value) {
    Property(key, 2);
    Put16(value);
    Pad();
  }
  // A count byte, the characters, zero bytes to a multiple of 4, all counted in dataLength.
  void CountedText(uint32_t key, const std::string& text) {
    Property(key, int32_t(DescriptorPadded(text.size() + 1)));
    bytes_.push_back(uint8_t(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    Pad();
  }
  // A zero-terminated name padded to a multiple of 4, the padding counted.
  void ZeroTerminatedText(uint32_t key, const std::string& text) {
    Property(key, int32_t(DescriptorPadded(text.size() + 1)));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    Pad();
  }

  std::vector<uint8_t> Finish() {
    std::memcpy(&bytes_[propertyCountAt_], &propertyCount_, sizeof propertyCount_);
    return bytes_;
  }

 private:
  void Property(uint32_t key, int32_t dataLength) {
    Put32(kDescriptorVendor);
    Put32(key);
    Put32(0);  // propertyId
    Put32(uint32_t(dataLength));
    dataStart_ = bytes_.size();
    ++propertyCount_;
  }
  // Alignment counts from the start of the property's data, not from the start of the resource.
  void Pad() {
    while ((bytes_.size() - dataStart_) % 4 != 0) bytes_.push_back(0);
  }
  void Put16(int16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(uint16_t(v) >> 8));
  }
  void Put32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(uint8_t(v >> shift));
  }

  std::vector<uint8_t> bytes_;
  size_t propertyCountAt_ = 0;
  size_t dataStart_ = 0;
  int32_t propertyCount_ = 0;
};

}  // namespace

std::vector<uint8_t> BuildEffectDescriptor() {
  DescriptorWriter w;
  w.Number32(kPropKind, kKindEffect);
  w.CountedText(kPropName, kDisplayNameKey);
  w.CountedText(kPropCategory, kCategoryName);
  w.ZeroTerminatedText(kPropEntryPointX64, kEntryPointName);
  w.Number32(kPropPluginVersion, kPluginVersion);
  w.Number32(kPropSupportVersion, kSupportVersion);
  w.Number32(kPropEffectVersion, kEffectVersion);
  w.Number16(kPropInfoFlags, kInfoFlags);
  w.Number32(kPropGlobalFlags, kDescriptorGlobalFlags);
  w.CountedText(kPropMatchName, kMatchName);
  w.Number32(kPropFilterFlags, kFilterFlags);
  return w.Finish();
}

}  // namespace vesperine
