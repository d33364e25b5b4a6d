// Row addressing of the render. Byte offsets are signed and pointer-sized, so a
// negative stride walks upward without wrap-around and no frame size overflows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vesperine {

template <class Element>
Element* RowAt(Element* first, ptrdiff_t stride, int32_t row) {
  using Byte = std::conditional_t<std::is_const_v<Element>, const char, char>;
  return reinterpret_cast<Element*>(reinterpret_cast<Byte*>(first) + ptrdiff_t(row) * stride);
}

// The neighbours beyond a row copy's ends are its end elements; the copy has room for one
// element on each side.
template <class Element>
void PadRowEnds(Element* row, int32_t width) {
  row[-1] = row[0];
  row[width] = row[width - 1];
}

}  // namespace vesperine
