// Draws typed values from a fuzzer's bytes; past the end every value is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesperine::fuzzing {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  T Take() {
    T value{};
    const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value from lo to hi inclusive.
  int32_t Range(int32_t lo, int32_t hi) {
    return lo + int32_t(Take<uint16_t>() % uint32_t(hi - lo + 1));
  }
  const uint8_t* rest() const { return data_; }
  size_t remaining() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace vesperine::fuzzing
