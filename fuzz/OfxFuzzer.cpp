// The OpenFX plug-in driven by a host through any sequence of actions a host may send (load
// and unload again, instances made and destroyed, renders between parameter changes), with
// suites withheld, threads and memory refused, and every image geometry: frames anywhere,
// windows inside and beyond them, at any render scale, source images larger and smaller than
// asked for, output rows in either direction. Nothing may crash, the host must see no misuse,
// a render writes only its window, and window pixels outside the frame are transparent black.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "ofx/OfxInterface.h"
#include "ofxhost/OfxTestHost.h"

extern "C" int32_t OfxGetNumberOfPlugins();
extern "C" vesperine::ofx::Plugin* OfxGetPlugin(int32_t nth);

namespace {

using namespace vesperine;
using ofx::RectI;
using ofxhost::Depth;
using ofxhost::Grown;
using ofxhost::Inside;
using ofxhost::RgbaImage;

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

RectI RandomRect(fuzzing::FuzzInput& in, int32_t span, int32_t most) {
  const int32_t x = in.Range(-span, span), y = in.Range(-span, span);
  return {x, y, x + in.Range(0, most), y + in.Range(0, most)};
}

void FillRandom(RgbaImage& image, fuzzing::FuzzInput& in) {
  const RectI& b = image.bounds();
  for (int32_t y = b.y1; y < b.y2; ++y)
    for (int32_t x = b.x1; x < b.x2; ++x)
      for (int c = 0; c < 4; ++c) {
        const uint8_t v = in.Byte();
        // Float samples reach below 0 and above 1.
        image.SetSample(x, y, c, image.depth() == Depth::kByte    ? double(v)
                                 : image.depth() == Depth::kShort ? v * 257.0
                                                                  : (v - 32) / 191.0);
      }
}

void CheckRender(const ofxhost::RenderRequest& r, const RgbaImage& output) {
  const RectI& b = output.bounds();
  for (int32_t y = b.y1; y < b.y2; ++y)
    for (int32_t x = b.x1; x < b.x2; ++x) {
      const unsigned char* p = output.At(x, y);
      for (size_t i = 0; i < output.pixelBytes(); ++i) {
        if (!Inside(r.window, x, y) && p[i] != ofxhost::kNoiseByte)
          Fail("the render writes outside its window");
        if (Inside(r.window, x, y) && !Inside(r.frame, x, y) && p[i] != 0)
          Fail("a window pixel outside the frame is not transparent black");
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput in(data, size);
  ofxhost::HostOptions options;
  const uint8_t setup = in.Byte();
  // Rarely a suite is missing: then the plug-in refuses the host and nothing else happens.
  if ((setup & 0x1F) == 0) {
    const char* suites[] = {ofx::kPropertySuite,  ofx::kImageEffectSuite,  ofx::kParameterSuite,
                            ofx::kMemorySuite,    ofx::kMultiThreadSuite, ofx::kMessageSuite};
    options.withheldSuites.insert(suites[in.Byte() % 6]);
  }
  options.cpus = uint32_t(in.Range(1, 9));
  options.refuseThreads = (setup & 0x20) != 0;
  if (setup & 0x40) options.allocationsAllowed = in.Byte() % 8;

  std::string error;
  auto host = ofxhost::OfxTestHost::ForFunctions(OfxGetNumberOfPlugins, OfxGetPlugin, options,
                                                 &error);
  if (host == nullptr) Fail(error);

  bool loaded = false, described = false, instance = false;
  Depth depth = Depth::kByte;
  for (int step = 0; step < 24 && in.remaining() > 0; ++step) {
    switch (in.Byte() % 10) {
      case 0:
        if (!loaded) loaded = host->Load() == ofx::kStatOK;
        break;
      case 1:
        if (loaded && !instance) {
          host->Unload();
          loaded = described = false;
        }
        break;
      case 2:
        if (loaded) host->Describe();
        break;
      case 3: {
        const char* contexts[] = {ofx::kContextFilter, ofx::kContextGeneral,
                                  "OfxImageEffectContextGenerator"};
        if (loaded && !instance) {
          const ofx::Status s = host->DescribeInContext(contexts[in.Byte() % 3]);
          described = s == ofx::kStatOK;
        }
        break;
      }
      case 4:
        if (described && !instance) {
          depth = Depth(in.Byte() % 3);
          host->CreateInstance(depth);
          instance = true;
        }
        break;
      case 5:
        if (instance) {
          host->DestroyInstance();
          instance = false;
        }
        break;
      case 6:
        if (instance) {
          host->SetParam("color", {in.Byte() / 200.0, in.Byte() / 200.0, in.Byte() / 200.0});
          if (in.Bool()) {
            host->SetParamKey("similarity", in.Range(-4, 4), {double(in.Range(-10, 120))});
            host->SetParamKey("similarity", in.Range(5, 9), {double(in.Range(-10, 120))});
          } else {
            host->SetParam("similarity", {in.Range(-10, 120) + in.Byte() / 256.0});
          }
          host->SetParam("smoothing", {double(in.Range(-1, 3))});
          host->SetParam("maskOnly", {double(in.Byte() % 2)});
          host->SetParam("dropShadow", {double(in.Byte() % 2)});
        }
        break;
      case 7:
        if (instance) {
          ofxhost::PropertySet prefs;
          host->ClipPreferences(&prefs);
        }
        break;
      case 8:
        if (instance) {
          ofxhost::RenderRequest r;
          r.time = in.Range(-2, 12);
          const double scales[] = {1, 0.5, 0.25, 2};
          r.renderScale = scales[in.Byte() % 4];
          r.frame = RandomRect(in, 20, 28);
          r.window = in.Bool() ? r.frame : RandomRect(in, 30, 36);
          r.depth = depth;
          // The picture need not cover the frame.
          RgbaImage picture(depth, Grown(r.frame, in.Range(-3, 3), in.Range(-3, 3),
                                         in.Range(-3, 3), in.Range(-3, 3)));
          FillRandom(picture, in);
          r.source = in.Byte() % 16 == 0 ? nullptr : &picture;
          const int32_t sl = in.Range(-6, 6), sb = in.Range(-6, 6), sr = in.Range(-6, 6),
                        st = in.Range(-6, 6);
          if (in.Bool())
            r.sourceBounds = [=](const RectI& roi) { return Grown(roi, sl, sb, sr, st); };
          const int32_t grow = in.Range(0, 3);
          r.outputBounds = [=](const RectI& w) { return Grown(w, grow, 0, 0, grow); };
          r.outputPadBytes = in.Range(0, 9);
          r.outputTopRowFirst = in.Bool();
          RgbaImage output;
          if (host->Render(r, &output) == ofx::kStatOK) CheckRender(r, output);
        }
        break;
      case 9: {
        const char* others[] = {"OfxActionInstanceChanged", "OfxImageEffectActionIsIdentity",
                                "OfxActionPurgeCaches", "NoSuchAction"};
        if (loaded) host->Call(others[in.Byte() % 4]);
        break;
      }
    }
    for (const std::string& fault : host->faults()) Fail(fault);
  }
  if (instance) host->DestroyInstance();
  if (loaded) host->Unload();
  for (const std::string& fault : host->faults()) Fail(fault);
  return 0;
}
