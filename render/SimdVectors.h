// Vector types for the fast row kernels: one set of operations over SSE2 (the x86-64
// baseline), AVX2 and AVX-512 registers, so that each kernel is written once as a template.
//
// Everything here has internal linkage: this header is compiled once per instruction set, and
// no function built for AVX2 or AVX-512 may be merged with a copy that the baseline code calls.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vesperine {
namespace {

struct Sse2 {
  using V = __m128i;
  static constexpr int kBytes = 16;
  static constexpr const char* kName = "sse2";

  static V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
  static void Store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
  // Bypasses the caches; p must be aligned to kBytes, and Fence() orders such stores.
  static void StoreStreaming(void* p, V v) { _mm_stream_si128(static_cast<V*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static V Splat32(uint32_t v) { return _mm_set1_epi32(int32_t(v)); }
  static V Splat8(uint8_t v) { return _mm_set1_epi8(char(v)); }
  static V Zero() { return _mm_setzero_si128(); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V AndNot(V notThis, V b) { return _mm_andnot_si128(notThis, b); }
  static V Add8(V a, V b) { return _mm_add_epi8(a, b); }
  static V AddSat8(V a, V b) { return _mm_adds_epu8(a, b); }
  // (a + b + 1) / 2 in each byte, without overflow.
  static V Average8(V a, V b) { return _mm_avg_epu8(a, b); }
  // Of three vectors of pixels in a row, the one-pixel neighbours of the middle one's pixels,
  // taken from the registers rather than loaded again across a line: those on the left (the
  // last of `previous`, then all but the last of `current`) and those on the right.
  static V PixelsLeft(V previous, V current) {
    return _mm_or_si128(_mm_slli_si128(current, 4), _mm_srli_si128(previous, 12));
  }
  static V PixelsRight(V current, V next) {
    return _mm_or_si128(_mm_srli_si128(current, 4), _mm_slli_si128(next, 12));
  }
  static V SubSat8(V a, V b) { return _mm_subs_epu8(a, b); }
  static V Equal8(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  // Bytes taken as signed: all ones where a > b.
  static V GreaterSigned8(V a, V b) { return _mm_cmpgt_epi8(a, b); }
  static V Equal32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  static V ShiftRight16(V a) { return _mm_srli_epi16(a, 1); }
  // Where `select` is all ones take `chosen`, elsewhere `otherwise`.
  static V Select(V select, V chosen, V otherwise) {
    return _mm_or_si128(_mm_and_si128(select, chosen), _mm_andnot_si128(select, otherwise));
  }
  static bool AllZero(V a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, Zero())) == 0xFFFF; }
  static bool AllEqual8(V a, V b) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF; }
  // The highest byte of each 32-bit lane in all four of its bytes.
  static V SpreadHighByte(V a) {
    const V high = _mm_srli_epi32(a, 24);
    const V two = _mm_or_si128(high, _mm_slli_epi32(high, 8));
    return _mm_or_si128(two, _mm_slli_epi32(two, 16));
  }
  // Four registers of 32-bit lanes of 0 or -1 to one register of bytes, in pixel order.
  static V Narrow32(V a, V b, V c, V d) {
    return _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  }
  // Per pixel, `chosen` where its byte of `bytes` (each 0 or 0xFF) is set and `otherwise`
  // elsewhere: one vector of bytes goes with four of pixels, and `quarter` says which of them.
  static V SelectPixels(V bytes, int quarter, V chosen, V otherwise) {
    const V words = quarter < 2 ? _mm_unpacklo_epi8(bytes, bytes) : _mm_unpackhi_epi8(bytes, bytes);
    return Select(
        quarter % 2 == 0 ? _mm_unpacklo_epi16(words, words) : _mm_unpackhi_epi16(words, words),
        chosen, otherwise);
  }
  // Unsigned bytes and 16-bit lanes, for the matte rows.
  static V Min8(V a, V b) { return _mm_min_epu8(a, b); }
  static V Max8(V a, V b) { return _mm_max_epu8(a, b); }
  static V Splat16(uint16_t v) { return _mm_set1_epi16(int16_t(v)); }
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  static V MulLow16(V a, V b) { return _mm_mullo_epi16(a, b); }
  // The high half of each unsigned 16-bit product.
  static V MulHigh16(V a, V b) { return _mm_mulhi_epu16(a, b); }
  template <int kBits>
  static V ShiftRight16By(V a) { return _mm_srli_epi16(a, kBits); }
  // kBytes / 2 bytes from p, each widened to a 16-bit lane, in order.
  static V LoadWidened8(const void* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const V*>(p)), Zero());
  }
  // Two vectors of 16-bit lanes to one of bytes in order, each lane clamped to 0..255.
  static V NarrowUnsigned16(V low, V high) { return _mm_packus_epi16(low, high); }
  static V Min16(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max16(V a, V b) { return _mm_max_epi16(a, b); }
  // Products of signed 16-bit lanes, each adjacent pair added into a 32-bit lane.
  static V MultiplyAddPairs16(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  static V GreaterSigned32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  template <int kBits>
  static V ShiftRight32By(V a) { return _mm_srli_epi32(a, kBits); }
  static V ShiftRight32(V a, int bits) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V ShiftLeft32(V a, int bits) { return _mm_sll_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V Splat64(uint64_t v) { return _mm_set1_epi64x(int64_t(v)); }
  static V Add64(V a, V b) { return _mm_add_epi64(a, b); }
  static V Sub64(V a, V b) { return _mm_sub_epi64(a, b); }
  template <int kBits>
  static V ShiftRight64By(V a) { return _mm_srli_epi64(a, kBits); }
  template <int kBits>
  static V ShiftLeft64By(V a) { return _mm_slli_epi64(a, kBits); }
  // The unsigned 64-bit products of the low 32 bits of each 64-bit lane.
  static V MultiplyEven32(V a, V b) { return _mm_mul_epu32(a, b); }
  // kBytes / 4 bytes from p, each widened to a 32-bit lane, in order.
  static V LoadWidenedTo32(const void* p) {
    const V bytes = _mm_cvtsi32_si128(int32_t(LoadWord(p)));
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, Zero()), Zero());
  }
  static uint32_t LoadWord(const void* p) {
    uint32_t word;
    __builtin_memcpy(&word, p, sizeof word);
    return word;
  }
  // Two registers of 32-bit lanes to one of 16-bit lanes with signed saturation, in an order
  // that NarrowPacked16 puts right.
  static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
  // What Pack32 took from its first and from its second register, back in 32-bit lanes.
  static V UnpackFirst16(V ab) { return _mm_unpacklo_epi16(ab, Zero()); }
  static V UnpackSecond16(V ab) { return _mm_unpackhi_epi16(ab, Zero()); }
  // What Pack32 made of four registers, in two, to bytes in the four registers' lane order,
  // each clamped to 0..255.
  static V NarrowPacked16(V ab, V cd) { return _mm_packus_epi16(ab, cd); }
  // Each 16-bit lane plus all the lanes before it (wrapping round 2^16).
  static V PrefixSum16(V a) {
    a = _mm_add_epi16(a, _mm_slli_si128(a, 2));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
    return _mm_add_epi16(a, _mm_slli_si128(a, 8));
  }
  // The last 16-bit lane in every lane.
  static V BroadcastLast16(V a) {
    const V high = _mm_shufflehi_epi16(a, 0xFF);
    return _mm_unpackhi_epi64(high, high);
  }
  // Signed 32-bit extremes and the low half of 32-bit products, which SSE2 lacks as single
  // instructions.
  static V Max32(V a, V b) { return Select(_mm_cmpgt_epi32(a, b), a, b); }
  static V Min32(V a, V b) { return Select(_mm_cmpgt_epi32(a, b), b, a); }
  static V MulLow32(V a, V b) {
    const V even = _mm_mul_epu32(a, b);
    const V odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
  }
  template <int kBits>
  static V ShiftRightSigned32By(V a) { return _mm_srai_epi32(a, kBits); }
  // table[index] for the index in each 32-bit lane.
  static V Gather32(const uint32_t* table, V indices) {
    alignas(16) uint32_t at[4];
    _mm_store_si128(reinterpret_cast<V*>(at), indices);
    return _mm_setr_epi32(int32_t(table[at[0]]), int32_t(table[at[1]]), int32_t(table[at[2]]),
                          int32_t(table[at[3]]));
  }
};

// Only the file compiled for AVX2 sees these registers.
#if defined(__AVX2__)
struct Avx2 {
  using V = __m256i;
  static constexpr int kBytes = 32;
  static constexpr const char* kName = "avx2";

  static V Load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
  static void Store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
  static void StoreStreaming(void* p, V v) { _mm256_stream_si256(static_cast<V*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static V Splat32(uint32_t v) { return _mm256_set1_epi32(int32_t(v)); }
  static V Splat8(uint8_t v) { return _mm256_set1_epi8(char(v)); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V AndNot(V notThis, V b) { return _mm256_andnot_si256(notThis, b); }
  static V Add8(V a, V b) { return _mm256_add_epi8(a, b); }
  static V AddSat8(V a, V b) { return _mm256_adds_epu8(a, b); }
  static V Average8(V a, V b) { return _mm256_avg_epu8(a, b); }
  // The byte alignment works within 128-bit lanes; the permute brings each lane its neighbour.
  static V PixelsLeft(V previous, V current) {
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 12);
  }
  static V PixelsRight(V current, V next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(current, next, 0x21), current, 4);
  }
  static V SubSat8(V a, V b) { return _mm256_subs_epu8(a, b); }
  static V Equal8(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V GreaterSigned8(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
  static V Equal32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
  static V ShiftRight16(V a) { return _mm256_srli_epi16(a, 1); }
  // The blend reads only the top bit of each byte of `select`, which is all ones or zero.
  static V Select(V select, V chosen, V otherwise) {
    return _mm256_blendv_epi8(otherwise, chosen, select);
  }
  static bool AllZero(V a) { return _mm256_testz_si256(a, a) != 0; }
  static bool AllEqual8(V a, V b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)) == -1; }
  static V SpreadHighByte(V a) {
    const V highBytes = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                         3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_shuffle_epi8(a, highBytes);
  }
  // AVX2 packs work within 128-bit lanes; the permute puts the bytes back in order.
  static V Narrow32(V a, V b, V c, V d) {
    const V words = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    // After the in-lane packs the dwords hold pixels 0-3, 8-11, 16-19, 24-27, 4-7, ...
    return _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  static V SelectPixels(V bytes, int quarter, V chosen, V otherwise) {
    const __m128i eight = quarter < 2 ? _mm256_castsi256_si128(bytes)
                                      : _mm256_extracti128_si256(bytes, 1);
    const __m128i part = quarter % 2 == 0 ? eight : _mm_srli_si128(eight, 8);
    // Sign extension repeats a byte of 0 or 0xFF through its lane.
    return Select(_mm256_cvtepi8_epi32(part), chosen, otherwise);
  }
  static V Min8(V a, V b) { return _mm256_min_epu8(a, b); }
  static V Max8(V a, V b) { return _mm256_max_epu8(a, b); }
  static V Splat16(uint16_t v) { return _mm256_set1_epi16(int16_t(v)); }
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V MulLow16(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V MulHigh16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  template <int kBits>
  static V ShiftRight16By(V a) { return _mm256_srli_epi16(a, kBits); }
  static V LoadWidened8(const void* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  // The pack works within 128-bit lanes; the permute puts the quarters back in order.
  static V NarrowUnsigned16(V low, V high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
  }
  static V Min16(V a, V b) { return _mm256_min_epi16(a, b); }
  static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }
  static V MultiplyAddPairs16(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V GreaterSigned32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  template <int kBits>
  static V ShiftRight32By(V a) { return _mm256_srli_epi32(a, kBits); }
  static V ShiftRight32(V a, int bits) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V ShiftLeft32(V a, int bits) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V Splat64(uint64_t v) { return _mm256_set1_epi64x(int64_t(v)); }
  static V Add64(V a, V b) { return _mm256_add_epi64(a, b); }
  static V Sub64(V a, V b) { return _mm256_sub_epi64(a, b); }
  template <int kBits>
  static V ShiftRight64By(V a) { return _mm256_srli_epi64(a, kBits); }
  template <int kBits>
  static V ShiftLeft64By(V a) { return _mm256_slli_epi64(a, kBits); }
  static V MultiplyEven32(V a, V b) { return _mm256_mul_epu32(a, b); }
  static V LoadWidenedTo32(const void* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(p)));
  }
  static V Pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
  // What Pack32 took from its first and from its second register, back in 32-bit lanes.
  static V UnpackFirst16(V ab) { return _mm256_unpacklo_epi16(ab, Zero()); }
  static V UnpackSecond16(V ab) { return _mm256_unpackhi_epi16(ab, Zero()); }
  // The packs work within 128-bit lanes, as Narrow32's do; the same permute undoes them.
  static V NarrowPacked16(V ab, V cd) {
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd),
                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  // The shifts work within 128-bit lanes; the low lane's total then goes into the high lane.
  static V PrefixSum16(V a) {
    a = _mm256_add_epi16(a, _mm256_slli_si256(a, 2));
    a = _mm256_add_epi16(a, _mm256_slli_si256(a, 4));
    a = _mm256_add_epi16(a, _mm256_slli_si256(a, 8));
    return _mm256_add_epi16(a, _mm256_permute2x128_si256(LaneLast16(a), LaneLast16(a), 0x08));
  }
  static V BroadcastLast16(V a) { return _mm256_permute4x64_epi64(LaneLast16(a), 0xFF); }
  // Each 128-bit lane's last 16-bit lane through that lane.
  static V LaneLast16(V a) {
    const V high = _mm256_shufflehi_epi16(a, 0xFF);
    return _mm256_unpackhi_epi64(high, high);
  }
  static V Max32(V a, V b) { return _mm256_max_epi32(a, b); }
  static V Min32(V a, V b) { return _mm256_min_epi32(a, b); }
  static V MulLow32(V a, V b) { return _mm256_mullo_epi32(a, b); }
  template <int kBits>
  static V ShiftRightSigned32By(V a) { return _mm256_srai_epi32(a, kBits); }
  static V Gather32(const uint32_t* table, V indices) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), indices, 4);
  }
};
#endif

// Only the file compiled for AVX-512 (F, BW and VL) sees these registers. Comparisons give
// opmask registers here; the kernels' interface wants byte masks, so the opmasks are widened
// back into vectors, and Select and SelectPixels read them without a blend of bytes.
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__)
struct Avx512 {
  using V = __m512i;
  static constexpr int kBytes = 64;
  static constexpr const char* kName = "avx512";

  static V Load(const void* p) { return _mm512_loadu_si512(p); }
  static void Store(void* p, V v) { _mm512_storeu_si512(p, v); }
  static void StoreStreaming(void* p, V v) { _mm512_stream_si512(static_cast<V*>(p), v); }
  static void Fence() { _mm_sfence(); }
  static V Splat32(uint32_t v) { return _mm512_set1_epi32(int32_t(v)); }
  static V Splat8(uint8_t v) { return _mm512_set1_epi8(char(v)); }
  static V Zero() { return _mm512_setzero_si512(); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  static V Or(V a, V b) { return _mm512_or_si512(a, b); }
  static V AndNot(V notThis, V b) { return _mm512_andnot_si512(notThis, b); }
  static V Add8(V a, V b) { return _mm512_add_epi8(a, b); }
  static V AddSat8(V a, V b) { return _mm512_adds_epu8(a, b); }
  static V Average8(V a, V b) { return _mm512_avg_epu8(a, b); }
  static V PixelsLeft(V previous, V current) {
    return _mm512_alignr_epi32(current, previous, 15);
  }
  static V PixelsRight(V current, V next) { return _mm512_alignr_epi32(next, current, 1); }
  static V SubSat8(V a, V b) { return _mm512_subs_epu8(a, b); }
  static V Equal8(V a, V b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
  static V GreaterSigned8(V a, V b) { return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b)); }
  // movm_epi32 would need AVX-512DQ; a zero-masked move of all ones does the same.
  static V Equal32(V a, V b) {
    return _mm512_maskz_mov_epi32(_mm512_cmpeq_epi32_mask(a, b), _mm512_set1_epi32(-1));
  }
  static V ShiftRight16(V a) { return _mm512_srli_epi16(a, 1); }
  // Bitwise select ? chosen : otherwise, one instruction for any mask.
  static V Select(V select, V chosen, V otherwise) {
    return _mm512_ternarylogic_epi32(select, chosen, otherwise, 0xCA);
  }
  static bool AllZero(V a) { return _mm512_test_epi64_mask(a, a) == 0; }
  static bool AllEqual8(V a, V b) { return _mm512_cmpneq_epi8_mask(a, b) == 0; }
  static V SpreadHighByte(V a) {
    const V highBytes = _mm512_set4_epi32(0x0F0F0F0F, 0x0B0B0B0B, 0x07070707, 0x03030303);
    return _mm512_shuffle_epi8(a, highBytes);
  }
  // The in-lane packs leave in dword j of 128-bit lane l the pixels 4l..4l+3 of register j.
  static V Narrow32(V a, V b, V c, V d) {
    const V words = _mm512_packs_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d));
    const V order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_permutexvar_epi32(order, words);
  }
  // A blend through an opmask, which a run-time quarter can shift.
  static V SelectPixels(V bytes, int quarter, V chosen, V otherwise) {
    const __mmask16 lanes = __mmask16(_mm512_movepi8_mask(bytes) >> (16 * quarter));
    return _mm512_mask_blend_epi32(lanes, otherwise, chosen);
  }
  static V Min8(V a, V b) { return _mm512_min_epu8(a, b); }
  static V Max8(V a, V b) { return _mm512_max_epu8(a, b); }
  static V Splat16(uint16_t v) { return _mm512_set1_epi16(int16_t(v)); }
  static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V MulLow16(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V MulHigh16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  template <int kBits>
  static V ShiftRight16By(V a) { return _mm512_srli_epi16(a, kBits); }
  static V LoadWidened8(const void* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(static_cast<const __m256i*>(p)));
  }
  static V NarrowUnsigned16(V low, V high) {
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                    _mm512_packus_epi16(low, high));
  }
  static V Min16(V a, V b) { return _mm512_min_epi16(a, b); }
  static V Max16(V a, V b) { return _mm512_max_epi16(a, b); }
  static V MultiplyAddPairs16(V a, V b) { return _mm512_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm512_sub_epi32(a, b); }
  static V GreaterSigned32(V a, V b) {
    return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(a, b), _mm512_set1_epi32(-1));
  }
  template <int kBits>
  static V ShiftRight32By(V a) { return _mm512_srli_epi32(a, kBits); }
  static V ShiftRight32(V a, int bits) { return _mm512_srl_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V ShiftLeft32(V a, int bits) { return _mm512_sll_epi32(a, _mm_cvtsi32_si128(bits)); }
  static V Splat64(uint64_t v) { return _mm512_set1_epi64(int64_t(v)); }
  static V Add64(V a, V b) { return _mm512_add_epi64(a, b); }
  static V Sub64(V a, V b) { return _mm512_sub_epi64(a, b); }
  template <int kBits>
  static V ShiftRight64By(V a) { return _mm512_srli_epi64(a, kBits); }
  template <int kBits>
  static V ShiftLeft64By(V a) { return _mm512_slli_epi64(a, kBits); }
  static V MultiplyEven32(V a, V b) { return _mm512_mul_epu32(a, b); }
  static V LoadWidenedTo32(const void* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  static V Pack32(V a, V b) { return _mm512_packs_epi32(a, b); }
  // What Pack32 took from its first and from its second register, back in 32-bit lanes.
  static V UnpackFirst16(V ab) { return _mm512_unpacklo_epi16(ab, Zero()); }
  static V UnpackSecond16(V ab) { return _mm512_unpackhi_epi16(ab, Zero()); }
  static V NarrowPacked16(V ab, V cd) {
    const V order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_permutexvar_epi32(order, _mm512_packus_epi16(ab, cd));
  }
  // The shifts work within 128-bit lanes; two steps then carry each lane's total into the
  // lanes after it.
  static V PrefixSum16(V a) {
    a = _mm512_add_epi16(a, _mm512_bslli_epi128(a, 2));
    a = _mm512_add_epi16(a, _mm512_bslli_epi128(a, 4));
    a = _mm512_add_epi16(a, _mm512_bslli_epi128(a, 8));
    V last = LaneLast16(a);
    a = _mm512_add_epi16(a, _mm512_maskz_shuffle_i32x4(0xFFF0, last, last, 0x90));
    last = LaneLast16(a);
    return _mm512_add_epi16(a, _mm512_maskz_shuffle_i32x4(0xFF00, last, last, 0x40));
  }
  static V BroadcastLast16(V a) {
    const V last = LaneLast16(a);
    return _mm512_shuffle_i32x4(last, last, 0xFF);
  }
  static V LaneLast16(V a) {
    const V high = _mm512_shufflehi_epi16(a, 0xFF);
    return _mm512_unpackhi_epi64(high, high);
  }
  static V Max32(V a, V b) { return _mm512_max_epi32(a, b); }
  static V Min32(V a, V b) { return _mm512_min_epi32(a, b); }
  static V MulLow32(V a, V b) { return _mm512_mullo_epi32(a, b); }
  template <int kBits>
  static V ShiftRightSigned32By(V a) { return _mm512_srai_epi32(a, kBits); }
  static V Gather32(const uint32_t* table, V indices) {
    return _mm512_i32gather_epi32(indices, table, 4);
  }
};
#endif

}  // namespace
}  // namespace vesperine
