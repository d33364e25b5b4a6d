// Writing a PNG streams the encoding into the output: no block the size of the picture (or of
// the largest encoding it could have) is made for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/OutputFile.h"
#include "cli/Picture.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"

namespace {

// The largest block asked of operator new while the watch is on, in this test program.
std::atomic<bool> gWatching{false};
std::atomic<size_t> gLargest{0};

}  // namespace

void* operator new(size_t size) {
  if (gWatching.load(std::memory_order_relaxed)) {
    size_t largest = gLargest.load(std::memory_order_relaxed);
    while (size > largest && !gLargest.compare_exchange_weak(largest, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC takes the free() in a replaced operator delete for a mismatch with the new above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vesperine {
namespace {

TEST(PngWrite, MakesNoPictureSizedBlock) {
  testing::ScratchFolder folder;
  ASSERT_TRUE(folder.Make("vesperine-png-write"));
  constexpr int32_t kSide = 1024;
  cli::Picture picture(kSide, kSide);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x)
      picture.at(x, y) = {uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3), uint8_t(x)};
  cli::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(folder.Path("out.png"), &error)) << error;
  gLargest = 0;
  gWatching = true;
  const bool written = cli::WritePng(out, picture, &error);
  gWatching = false;
  ASSERT_TRUE(written) << error;
  ASSERT_TRUE(out.Commit(&error)) << error;
  EXPECT_LT(gLargest.load(), picture.pixels.size() * sizeof(Pixel8) / 16);

  cli::Picture back;
  ASSERT_TRUE(cli::ReadPng(folder.Path("out.png"), &back, &error)) << error;
  EXPECT_TRUE(back.pixels == picture.pixels);
}

}  // namespace
}  // namespace vesperine
