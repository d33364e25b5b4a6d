// The limit of a pass that reads a frame and writes a frame: the faster of two copies between
// plain buffers of the frame's size, glibc's memcpy and a copy with streaming stores, which
// write past the caches and so spare the processor reading each destination line first. Every
// benchmark divides by the faster one measured in the same run.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vesperine::bench {

// A buffer aligned to a cache line, written once so that its pages are there before timing.
struct PlainBuffer {
  explicit PlainBuffer(size_t size)
      : bytes(size),
        data(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)), &std::free) {
    std::memset(data.get(), 0x5A, bytes);
  }
  size_t bytes;
  std::unique_ptr<uint8_t, decltype(&std::free)> data;
};

// The two copies of the limit, with one signature. glibc's memcpy:
inline void PlainCopy(const uint8_t* from, uint8_t* to, size_t bytes) {
  std::memcpy(to, from, bytes);
}

// Copies with 16-byte streaming stores, four a step, and fences them, so that `to` may be read
// when it returns; `to` and `from` are aligned to 16 bytes.
inline void StreamingCopy(const uint8_t* from, uint8_t* to, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
  }
  std::memcpy(to + i, from + i, bytes - i);
  _mm_sfence();
}

}  // namespace vesperine::bench
