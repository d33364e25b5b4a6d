// Reads an effect descriptor as a host does: header, then properties each padded to 4 bytes
// of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesperine::devhost {

struct DescriptorProperty {
  size_t offset;  // from the start of the descriptor
  uint32_t vendorCode;
  uint32_t key;
  int32_t propertyId;
  std::vector<uint8_t> data;  // dataLength bytes

  uint32_t Number32() const;
  int16_t Number16() const;
  // A count byte then that many characters.
  std::string CountedText() const;
  // Characters up to the first zero.
  std::string ZeroTerminatedText() const;
};

struct Descriptor {
  int16_t formatVersion = 0;
  int32_t propertyCount = 0;
  std::vector<DescriptorProperty> properties;
  size_t end = 0;  // offset just past the last property and its padding

  const DescriptorProperty* Find(uint32_t key) const;
};

// Returns false, with the reason in *error, when the bytes are not a well-formed descriptor:
// too short, a property running past the end, or bytes left over after the last property.
bool ReadDescriptor(const uint8_t* bytes, size_t size, Descriptor* descriptor,
                    std::string* error);

// The code as its four characters, first character first.
std::string CodeText(uint32_t code);

}  // namespace vesperine::devhost
