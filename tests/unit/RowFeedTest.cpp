// A band rendered through a row feed equals the same band rendered on the frame, byte for byte:
// with the input rows made only when the render asks for them (the rows not asked for yet hold
// another picture), and every output row taken from one shared row as soon as it is done, in
// order, exactly the band's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "devhost/HostImage.h"
#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "tests/unit/RenderSettingsTable.h"

namespace vesperine {
namespace {

using devhost::HostImage;

constexpr KeyColor kKey = MakeKeyColor(0, 255, 0);

// The feed's side of a band: input rows copied from the picture when asked for, output rows
// collected as they are done.
struct Feeder {
  const HostImage* picture;
  HostImage* input;       // holds another picture where no row was asked for yet
  std::vector<Pixel8>* sharedRow;
  HostImage* collected;
  int32_t made = 0;       // rows [0, made) copied in
  int32_t nextDone = 0;   // the output row expected next
  int32_t faults = 0;

  static void NeedInput(void* context, int32_t row) {
    auto& f = *static_cast<Feeder*>(context);
    if (row < 0 || row >= f.input->height()) ++f.faults;
    for (; f.made <= row && f.made < f.input->height(); ++f.made)
      for (int32_t x = 0; x < f.input->width(); ++x)
        f.input->at(x, f.made) = f.picture->at(x, f.made);
  }
  static void OutputDone(void* context, int32_t row) {
    auto& f = *static_cast<Feeder*>(context);
    if (row != f.nextDone++) ++f.faults;
    for (int32_t x = 0; x < f.collected->width(); ++x) f.collected->at(x, row) = (*f.sharedRow)[x];
  }
};

FrameImages Images(HostImage& in, HostImage& out) {
  return {in.buffer().pixels, in.stride(), out.buffer().pixels, out.stride(), in.width(),
          in.height()};
}

TEST(RowFeed, ABandFedRowByRowEqualsTheBandOnTheFrame) {
  const int32_t width = 29, height = 70;
  HostImage picture(width, height), whole(width, height), input(width, height),
      collected(width, height);
  testing::PaintKeyableScene(picture, kKey, 31);
  std::vector<RenderSettings> table = testing::EverySetting(kKey, 20, 0, 2);
  for (const RenderSettings& s : testing::RandomMatteSettings(kKey, 32, 24)) table.push_back(s);
  std::mt19937 rng(33);
  for (const PixelStages* stages : {&ReferenceStages(), &SelectedStages()}) {
    for (const RenderSettings& s : table) {
      SCOPED_TRACE(std::string(stages->name) + ", " + testing::Describe(s));
      ASSERT_EQ(RenderFrame(*stages, Images(picture, whole), s), RenderResult::kComplete);
      const int32_t first = int32_t(rng() % height);
      const int32_t rows = 1 + int32_t(rng() % 20);
      const int32_t end = std::min(first + rows, height);
      testing::PaintKeyableScene(input, kKey, rng());
      std::vector<Pixel8> sharedRow(static_cast<size_t>(width));
      Feeder feeder{&picture, &input, &sharedRow, &collected};
      feeder.nextDone = first;
      const FrameImages frame = {input.buffer().pixels, input.stride(), sharedRow.data(), 0,
                                 width, height};
      const RowFeed feed{&feeder, Feeder::NeedInput, Feeder::OutputDone};
      ASSERT_EQ(RenderBand(*stages, frame, s, first, rows, feed), RenderResult::kComplete);
      EXPECT_EQ(feeder.faults, 0);
      EXPECT_EQ(feeder.nextDone, end) << "rows from " << first;
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < width; ++x)
          ASSERT_EQ(collected.at(x, y), whole.at(x, y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vesperine
