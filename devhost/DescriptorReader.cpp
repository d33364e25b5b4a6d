/*
 * Turns a packed little-endian byte buffer into a list of properties and decodes their payloads on
 * request. ReadDescriptor makes one pass, checking each length before it copies, so the result
 * owns its data and outlives the buffer. The accessors report no errors: a payload too short for
 * what is asked gives zero or an empty string.
 */
#include "devhost/DescriptorReader.h"

#include <algorithm>
#include <cstring>

#include "resources/DescriptorBuilder.h"

namespace vesperine::devhost {
namespace {

// Built from single bytes, so neither alignment nor host byte order matters: 78 56 34 12 gives
// 0x12345678. The caller must already know that four bytes are there.
uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t DescriptorProperty::Number32() const {
  return data.size() >= 4 ? Read32(data.data()) : 0;
}

int16_t DescriptorProperty::Number16() const {
  return data.size() >= 2 ? int16_t(uint16_t(data[0] | data[1] << 8)) : 0;
}

std::string DescriptorProperty::CountedText() const {
  if (data.empty()) return {};
  // A count larger than the payload is cut to what follows it: 05 61 62 gives "ab".
  const size_t count = std::min<size_t>(data[0], data.size() - 1);
  return std::string(reinterpret_cast<const char*>(data.data() + 1), count);
}

std::string DescriptorProperty::ZeroTerminatedText() const {
  if (data.empty()) return {};
  const char* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, strnlen(text, data.size()));
}

const DescriptorProperty* Descriptor::Find(uint32_t key) const {
  // With duplicate keys the first one wins. The pointer is good until properties changes.
  for (const DescriptorProperty& p : properties)
    if (p.key == key) return &p;
  return nullptr;
}

bool ReadDescriptor(const uint8_t* bytes, size_t size, Descriptor* d, std::string* error) {
  *d = Descriptor();
  constexpr size_t kHeader = kDescriptorHeaderSize, kPropertyHeader = kDescriptorPropertyHeaderSize;
  if (size < kHeader) {
    *error = "descriptor of " + std::to_string(size) + " bytes has no room for its header";
    return false;
  }
  d->formatVersion = int16_t(uint16_t(bytes[0] | bytes[1] << 8));
  d->propertyCount = int32_t(Read32(bytes + 6));
  if (d->propertyCount < 0) {
    *error = "descriptor claims " + std::to_string(d->propertyCount) + " properties";
    return false;
  }
  size_t at = kHeader;
  for (int32_t i = 0; i < d->propertyCount; ++i) {
    // at never passes size, so this subtraction cannot wrap.
    if (size - at < kPropertyHeader) {
      *error = "property " + std::to_string(i + 1) + " at offset " + std::to_string(at) +
               " runs past the end";
      return false;
    }
    DescriptorProperty p;
    p.offset = at;
    p.vendorCode = Read32(bytes + at);
    p.key = Read32(bytes + at + 4);
    p.propertyId = int32_t(Read32(bytes + at + 8));
    const int32_t length = int32_t(Read32(bytes + at + 12));
    const size_t room = size - at - kPropertyHeader;
    // The sign test comes first because -1 as a size_t is huge and could wrap to a small number
    // when padded. A length of 5 needs 8 bytes of room, though only 5 are kept.
    if (length < 0 || DescriptorPadded(size_t(length)) > room) {
      *error = "property '" + CodeText(p.key) + "' at offset " + std::to_string(at) +
               " claims " + std::to_string(length) + " data bytes, " + std::to_string(room) +
               " remain";
      return false;
    }
    const uint8_t* data = bytes + at + kPropertyHeader;
    p.data.assign(data, data + length);
    at += kPropertyHeader + DescriptorPadded(size_t(length));
    d->properties.push_back(std::move(p));
  }
  d->end = at;
  if (at != size) {
    *error = std::to_string(size - at) + " bytes follow the last property";
    return false;
  }
  return true;
}

std::string CodeText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(code >> shift);
  return text;
}

}  // namespace vesperine::devhost
