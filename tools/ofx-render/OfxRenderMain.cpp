// Renders a PNG through an OpenFX image effect bundle loaded in our test host, once for each
// line of settings read from standard input (each from the defaults), so that a parameter
// grid costs one load:
//
//   vesperine-ofx-render [--depth short|float] [--context filter|general] [--input CLIP]
//                        BUNDLE INPUT.png
//   each line:  OUTPUT.raw NAME=VALUE[,VALUE...] ...
//
// Each output is the rendered frame as 32-bit floats, RGBA, top row first, as the plug-in left
// it; a line "OUTPUT premultiplied|unpremultiplied" on standard output says which. With --list
// in place of the lines, the plug-in's parameters are printed with their types and defaults.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Picture.h"
#include "ofxhost/OfxTestHost.h"

namespace vesperine {
namespace {

using ofxhost::Depth;
using ofxhost::OfxTestHost;
using ofxhost::PropertySet;
using ofxhost::RgbaImage;

struct Options {
  Depth depth = Depth::kFloat;
  std::string context = ofx::kContextFilter;
  bool list = false;
  std::string sourceClip = ofx::kSourceClipName;
  std::string bundle, input;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      o->list = true;
    } else if (a == "--input" && i + 1 < argc) {
      o->sourceClip = argv[++i];
    } else if ((a == "--depth" || a == "--context") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--context" && v == "filter") o->context = ofx::kContextFilter;
      else if (a == "--context" && v == "general") o->context = ofx::kContextGeneral;
      else if (a == "--depth" && v == "short") o->depth = Depth::kShort;
      else if (a == "--depth" && v == "float") o->depth = Depth::kFloat;
      else return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return false;
  o->bundle = positional[0];
  o->input = positional[1];
  return true;
}

// The picture as an image of the host's depth, y growing upwards, values scaled to 0..1 for
// floats and 0..65535 for shorts.
RgbaImage ToImage(const cli::Picture& p, Depth depth) {
  RgbaImage image(depth, {0, 0, p.width, p.height});
  const double scale = depth == Depth::kFloat ? 1.0 / 255 : 65535.0 / 255;
  for (int32_t row = 0; row < p.height; ++row)
    for (int32_t x = 0; x < p.width; ++x) {
      const Pixel8& px = p.at(x, row);
      const int32_t y = p.height - 1 - row;
      image.SetSample(x, y, 0, px.red * scale);
      image.SetSample(x, y, 1, px.green * scale);
      image.SetSample(x, y, 2, px.blue * scale);
      image.SetSample(x, y, 3, px.alpha * scale);
    }
  return image;
}

bool WriteRaw(const std::string& path, const RgbaImage& image) {
  const ofx::RectI b = image.bounds();
  const double scale = image.depth() == Depth::kFloat ? 1.0 : 1.0 / 65535;
  std::vector<float> samples;
  samples.reserve(size_t(b.x2 - b.x1) * size_t(b.y2 - b.y1) * 4);
  for (int32_t y = b.y2 - 1; y >= b.y1; --y)
    for (int32_t x = b.x1; x < b.x2; ++x)
      for (int c = 0; c < 4; ++c) samples.push_back(float(image.Sample(x, y, c) * scale));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            std::streamsize(samples.size() * sizeof(float)));
  return bool(out);
}

void List(OfxTestHost& host) {
  for (const std::string& name : host.paramNames()) {
    std::cout << name << " " << host.paramType(name);
    const PropertySet* d = host.paramDefinition(name);
    for (double v : d->Doubles(ofx::kParamPropDefault)) std::cout << " " << v;
    for (int32_t v : d->Ints(ofx::kParamPropDefault)) std::cout << " " << v;
    for (const std::string& option : d->Strings(ofx::kParamPropChoiceOption))
      std::cout << " [" << option << "]";
    std::cout << "\n";
  }
}

// Every parameter that holds a value back at its default, so that each line of settings
// stands alone.
void ResetToDefaults(OfxTestHost& host) {
  for (const std::string& name : host.paramNames()) {
    const PropertySet* d = host.paramDefinition(name);
    std::vector<double> value = d->Doubles(ofx::kParamPropDefault);
    for (int32_t v : d->Ints(ofx::kParamPropDefault)) value.push_back(v);
    if (!value.empty()) host.SetParam(name, value);
  }
}

// "NAME=V,V,V" into the parameter; false, with the reason, when it is not one.
bool SetFromText(OfxTestHost& host, const std::string& setting, std::string* error) {
  const size_t equals = setting.find('=');
  if (equals == std::string::npos) {
    *error = "not NAME=VALUE: " + setting;
    return false;
  }
  std::vector<double> values;
  std::stringstream list(setting.substr(equals + 1));
  for (std::string v; std::getline(list, v, ',');) values.push_back(std::stod(v));
  try {
    host.SetParam(setting.substr(0, equals), values);
  } catch (const std::invalid_argument& e) {
    *error = e.what();
    return false;
  }
  return true;
}

int Run(const Options& o) {
  cli::Picture picture;
  std::string error;
  if (!cli::ReadPng(o.input, &picture, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  ofxhost::HostOptions options;
  options.foreignPlugin = true;
  options.cpus = 1;
  options.sourceClip = o.sourceClip;
  std::unique_ptr<OfxTestHost> host = OfxTestHost::Open(o.bundle, options, &error);
  if (host == nullptr) {
    std::cerr << error << "\n";
    return 1;
  }
  const std::pair<const char*, std::function<ofx::Status()>> steps[] = {
      {"load", [&] { return host->Load(); }},
      {"describe", [&] { return host->Describe(); }},
      {"describe in context", [&] { return host->DescribeInContext(o.context); }},
      {"create instance", [&] { return host->CreateInstance(o.depth); }}};
  for (const auto& [action, step] : steps) {
    const ofx::Status s = step();
    if (s != ofx::kStatOK && s != ofx::kStatReplyDefault) {
      for (const std::string& f : host->faults()) std::cerr << f << "\n";
      for (const std::string& m : host->messages()) std::cerr << m << "\n";
      std::cerr << "the plug-in's " << action << " gives " << ofxhost::StatusName(s) << "\n";
      return 1;
    }
  }
  if (o.list) {
    List(*host);
    return 0;
  }
  const RgbaImage source = ToImage(picture, o.depth);
  for (std::string line; std::getline(std::cin, line);) {
    std::stringstream words(line);
    std::string output, setting;
    if (!(words >> output)) continue;
    ResetToDefaults(*host);
    while (words >> setting)
      if (!SetFromText(*host, setting, &error)) {
        std::cerr << error << "\n";
        return 1;
      }
    PropertySet preferences;
    host->ClipPreferences(&preferences);
    ofxhost::RenderRequest r;
    r.window = r.frame = source.bounds();
    r.source = &source;
    r.depth = o.depth;
    RgbaImage rendered;
    if (host->Render(r, &rendered) != ofx::kStatOK || !WriteRaw(output, rendered)) {
      for (const std::string& f : host->faults()) std::cerr << f << "\n";
      for (const std::string& m : host->messages()) std::cerr << m << "\n";
      std::cerr << output << ": the render fails\n";
      return 1;
    }
    for (const std::string& f : host->faults()) std::cerr << output << ": " << f << "\n";
    const bool premultiplied =
        preferences.String(ofx::kEffectPropPreMultiplication) != ofx::kImageUnPreMultiplied;
    std::cout << output << (premultiplied ? " premultiplied" : " unpremultiplied") << std::endl;
  }
  host->DestroyInstance();
  host->Unload();
  return 0;
}

}  // namespace
}  // namespace vesperine

int main(int argc, char** argv) {
  vesperine::Options options;
  if (!vesperine::ParseOptions(argc, argv, &options)) {
    std::fputs("usage: vesperine-ofx-render [--depth short|float] [--context filter|general] "
               "[--input CLIP] [--list] BUNDLE INPUT.png < settings\n",
               stderr);
    return 2;
  }
  return vesperine::Run(options);
}
