// What the command and the development host read from outside: PNG files, raw frame streams,
// the text of option values, and effect descriptors.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/FramePattern.h"
#include "cli/FrameRange.h"
#include "cli/MatteOptions.h"
#include "cli/OptionText.h"
#include "cli/Picture.h"
#include "cli/RawFrames.h"
#include "devhost/DescriptorReader.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesperine;
  using namespace vesperine::cli;
  fuzzing::FuzzInput in(data, size);
  const uint8_t kind = in.Byte() % 4;
  std::string error;
  if (kind == 0) {
    Picture picture;
    if (DecodePng(in.rest(), in.remaining(), "fuzz", &picture, &error) &&
        picture.pixels.size() != size_t(picture.width) * size_t(picture.height))
      abort();
  } else if (kind == 1) {
    const size_t frameBytes = size_t(in.Range(1, 64)) * 4;
    const int fd = memfd_create("frames", 0);
    if (fd < 0) return 0;
    if (write(fd, in.rest(), in.remaining()) != ssize_t(in.remaining())) abort();
    lseek(fd, 0, SEEK_SET);
    FrameReader reader(fd, frameBytes);
    std::vector<uint8_t> frame(frameBytes);
    long long n;
    while ((n = reader.Read(frame.data(), &error)) > 0)
      if (size_t(n) != frameBytes) abort();
    if (frameBytes >= kPngSignatureBytes && StartsWithPngSignature(in.rest(), in.remaining())) {
      // A PNG is refused at its first frame.
      if (n >= 0 || reader.framesRead() != 0) abort();
    } else {
      // The stream is consumed to the end, and a partial frame is always reported.
      if ((in.remaining() % frameBytes != 0) != (n < 0)) abort();
      if (reader.framesRead() != in.remaining() / frameBytes) abort();
    }
    close(fd);
  } else if (kind == 3) {
    devhost::Descriptor descriptor;
    if (devhost::ReadDescriptor(in.rest(), in.remaining(), &descriptor, &error)) {
      if (descriptor.end != in.remaining() ||
          descriptor.properties.size() != size_t(descriptor.propertyCount))
        abort();
      for (const devhost::DescriptorProperty& p : descriptor.properties) {
        if (p.CountedText().size() > p.data.size() || p.ZeroTerminatedText().size() > p.data.size())
          abort();
        p.Number16();
        p.Number32();
      }
    }
  } else {
    const std::string text(reinterpret_cast<const char*>(in.rest()), in.remaining());
    KeyColor key;
    if (ParseHexColor(text, &key) && key > MakeKeyColor(255, 255, 255)) abort();
    int32_t x, y;
    if (ParsePick(text, &x, &y) && (x < 0 || y < 0)) abort();
    int32_t w, h;
    if (ParseFrameSize(text, &w, &h) &&
        (w < 1 || h < 1 || uint64_t(w) * uint64_t(h) > kMaxPicturePixels))
      abort();
    FrameRange range;
    if (ParseFrameRange(text, &range) &&
        (range.step < 1 || (range.first && (*range.first < 0 || *range.first > kLastFrameNumber)) ||
         (range.last && *range.last > kLastFrameNumber) ||
         (range.first && range.last && *range.last < *range.first)))
      abort();
    // A matte option's text is refused or gives a value in its range, for every option.
    for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
      MatteOptions options;
      options.typed[i] = text;
      std::optional<MatteSettings> matte;
      std::string why;
      if (ResolveMatteOptions(options, StartingValues(true), &matte, &why)) {
        if (matte) {
          const int32_t shown[] = {int32_t(matte->mode), matte->balance, matte->clipBlack,
                                   matte->clipWhite, matte->softness, matte->spill, matte->grow,
                                   matte->feather, matte->mixStrength,
                                   matte->localScreen};
          for (int32_t c = params::kFirstMatteControl; c < params::kControlCount; ++c) {
            const int32_t v = shown[c - params::kFirstMatteControl];
            if (v < params::kControls[c].minimum || v > params::kControls[c].maximum) abort();
          }
        }
      } else if (why.empty() || why.find('\n') != std::string::npos) {
        abort();
      }
    }
    // A frame pattern names each frame by one name, which it reads back as that frame.
    FramePattern pattern;
    if (ParseFramePattern(text, &pattern, &error)) {
      if (pattern.digits < 1 || pattern.digits > 9) abort();
      for (const int64_t frame : {int64_t(0), int64_t(7), kLastFrameNumber}) {
        const std::string path = pattern.PathOf(frame);
        const size_t slash = path.find_last_of('/');
        int64_t back = -1;
        if (!pattern.FrameOf(slash == std::string::npos ? path : path.substr(slash + 1), &back) ||
            back != frame)
          abort();
      }
    }
  }
  return 0;
}
