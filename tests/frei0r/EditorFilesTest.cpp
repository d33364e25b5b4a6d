// The panels the editors built on MLT show of the frei0r module: Kdenlive's effect
// description and Shotcut's filter folder. MLT hands the values they store to the module by
// name, so a name or a value that the module reads otherwise silently sets nothing or the
// wrong stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "frei0r/Frei0rParams.h"
#include "params/Presets.h"
#include "tests/ShellCommand.h"

namespace vesperine::frei0r {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vesperine::testing::Quote;
using vesperine::testing::RunResult;

const std::string kDescription = VESPERINE_KDENLIVE_DESCRIPTION;
const std::string kKdenliveFolder = VESPERINE_KDENLIVE_FOLDER;
const std::string kShotcutFolder = VESPERINE_SHOTCUT_FOLDER;

class EditorFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-editors")); }

  RunResult Shell(const std::string& line) const {
    return vesperine::testing::RunShell(line, folder_.path());
  }

  // The text an XPath expression selects in a Kdenlive description, the keyer's by default.
  std::string Select(const std::string& xpath, const std::string& file = kDescription) const {
    const RunResult r =
        Shell("xmllint --xpath " + Quote("string(" + xpath + ")") + " " + Quote(file));
    EXPECT_EQ(r.status, 0) << xpath << ": " << r.err;
    std::string text = r.out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Attribute(const std::string& param, const std::string& attribute,
                        const std::string& file = kDescription) const {
    return Select("/effect/parameter[@name='" + param + "']/@" + attribute, file);
  }

  std::vector<std::string> ParameterNames(const std::string& file) const {
    std::vector<std::string> names;
    const int count = std::atoi(Select("count(/effect/parameter)", file).c_str());
    for (int i = 1; i <= count; ++i)
      names.push_back(Select("/effect/parameter[" + std::to_string(i) + "]/@name", file));
    return names;
  }

  // Each control's parameter in a Kdenlive description: its type, label and hint, and a
  // starting value that the module reads as `start` says.
  void ExpectParametersStartAs(const std::string& file,
                               const params::ControlValues& start) const;

  vesperine::testing::ScratchFolder folder_;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

std::vector<std::string> ModuleParamNames() {
  std::vector<std::string> names;
  f0r_param_info_t info;
  for (int i = 0; DescribeParam(i, &info); ++i) names.push_back(info.name);
  return names;
}

// The settings the module renders with when one value is set as the editor stores it and the
// others keep their defaults.
RenderSettings WithValue(int index, double value) {
  ParamValues values = DefaultParamValues();
  SetParamValue(&values, &value, index);
  return MakeRenderSettings(values);
}

TEST_F(EditorFiles, KdenliveDescriptionIsWellFormedAndForTheModule) {
  const RunResult lint = Shell("xmllint --noout " + Quote(kDescription));
  ASSERT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(Select("/effect/@tag"), "frei0r.vesperine");
  EXPECT_EQ(Select("/effect/@id"), "frei0r.vesperine");
  EXPECT_NE(Select("/effect/description"), "");
}

// Text as Kdenlive's effect search compares it: letters, digits and spaces only, in one case.
std::string KdenliveSearchText(const std::string& text) {
  std::string kept;
  for (unsigned char c : text)
    if (std::isalnum(c) || std::isspace(c)) kept += char(std::tolower(c));
  return kept;
}

// Kdenlive 22.12 finds an effect whose name or id (which saved projects fix) holds the typed
// text; at its first layout its effect stack's header shows nine letters of the name whole.
TEST_F(EditorFiles, KdenliveSearchFindsTheKeyerAndTheHeaderShowsItsNameWhole) {
  const std::string name = KdenliveSearchText(Select("/effect/name"));
  const std::string id = KdenliveSearchText(Select("/effect/@id"));
  for (const char* typed : {"color", "KEY", "Color Key", "vesperine", "frei0r"}) {
    const std::string word = KdenliveSearchText(typed);
    EXPECT_TRUE(name.find(word) != std::string::npos || id.find(word) != std::string::npos)
        << typed;
  }
  EXPECT_LE(Select("/effect/name").size(), 9u);
}

TEST_F(EditorFiles, KdenliveParameterNamesAreExactlyTheModulesInItsOrder) {
  EXPECT_EQ(ParameterNames(kDescription), ModuleParamNames());
}

struct KdenliveParam {
  const char* name;
  const char* type;
};

void EditorFiles::ExpectParametersStartAs(const std::string& file,
                                          const params::ControlValues& start) const {
  const KdenliveParam params[params::kControlCount] = {
      {"Color", "color"},       {"Similarity", "animated"}, {"Smoothing", "list"},
      {"Mask Only", "bool"},    {"Drop Shadow", "bool"},    {"Key Mode", "list"},
      {"Balance", "animated"},  {"Clip Black", "animated"}, {"Clip White", "animated"},
      {"Softness", "animated"}, {"Spill", "animated"},      {"Shrink/Grow", "list"},
      {"Feather", "animated"},  {"Mix Strength", "animated"}, {"Local Screen", "animated"},
  };
  for (int i = 0; i < params::kControlCount; ++i) {
    const KdenliveParam& p = params[i];
    const params::Control& c = params::kControls[i];
    SCOPED_TRACE(p.name);
    const std::string param = "/effect/parameter[@name='" + std::string(p.name) + "']";
    EXPECT_EQ(Attribute(p.name, "type", file), p.type);
    EXPECT_EQ(Select(param + "/name", file), c.label);
    EXPECT_EQ(Select(param + "/comment", file), c.hint);
    // The default is the value stored, as the module reads it.
    const std::string shown = Attribute(p.name, "default", file);
    switch (c.kind) {
      case params::ControlKind::kColor:
        EXPECT_EQ(std::strtol(shown.substr(2, 6).c_str(), nullptr, 16), start.at[i]);
        break;
      case params::ControlKind::kNumber:
      case params::ControlKind::kChoice:
      case params::ControlKind::kToggle:
        EXPECT_EQ(params::FromUnit(params::ControlIndex(i), std::atof(shown.c_str())), start.at[i]);
        break;
    }
  }
}

// What Kdenlive shows of each control, and a starting state of the keyer that is the Green
// screen preset as far as the five reach, value for value as the module reads it. Kdenlive
// gives a saved project's missing controls these values too, so every matte control starts at
// the module's default: a project saved before them keeps its pixels.
TEST_F(EditorFiles, KdenliveParametersAreTheTablesAndStartAsGreenScreen) {
  const params::ControlValues start = params::StartOfTheFive(params::Presets()[0]);
  EXPECT_STREQ(params::Presets()[0].name, "Green screen");
  for (int i = params::kFirstMatteControl; i < params::kControlCount; ++i)
    EXPECT_EQ(start.at[i], params::kControls[i].defaultValue) << params::kControls[i].name;
  ExpectParametersStartAs(kDescription, start);
}

// Each preset is one more Kdenlive effect over the module, under an id of its own that no
// project saved before it holds: found by its screen's colour and the words the keyer's short
// name cannot carry, its name whole in the header, starting as the whole preset.
TEST_F(EditorFiles, KdenlivePresetsAreEffectsOfTheirOwnThatStartAsThePreset) {
  struct PresetEffect {
    const char* file;
    const char* id;
    const char* name;
    const char* screen;
  };
  const PresetEffect effects[] = {
      {"vesperine_green_key.xml", "vesperine_green_screen_chroma_key_colour_spill", "Green Key",
       "green"},
      {"vesperine_blue_key.xml", "vesperine_blue_screen_chroma_key_colour_spill", "Blue Key",
       "blue"},
  };
  ASSERT_EQ(std::size(effects), params::Presets().size());
  for (size_t i = 0; i < std::size(effects); ++i) {
    const PresetEffect& e = effects[i];
    SCOPED_TRACE(e.file);
    const std::string file = kKdenliveFolder + "/" + e.file;
    const RunResult lint = Shell("xmllint --noout " + Quote(file));
    ASSERT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(Select("/effect/@tag", file), "frei0r.vesperine");
    EXPECT_EQ(Select("/effect/@id", file), e.id);
    EXPECT_EQ(Select("/effect/name", file), e.name);
    EXPECT_EQ(ParameterNames(file), ModuleParamNames());
    EXPECT_LE(std::strlen(e.name), 9u);
    const std::string name = KdenliveSearchText(e.name);
    const std::string id = KdenliveSearchText(e.id);
    for (const char* typed : {e.screen, "key", "chroma", "colour", "spill"}) {
      const std::string word = KdenliveSearchText(typed);
      EXPECT_TRUE(name.find(word) != std::string::npos || id.find(word) != std::string::npos)
          << typed;
    }
    ExpectParametersStartAs(file, params::Presets()[i].values);
  }
}

// Kdenlive shows the stored value times the factor: the module must see every whole value
// shown as that value, and the range shown must be the control's. A range below 0, which
// Kdenlive 22.12 cannot shift, is a list of every whole value.
TEST_F(EditorFiles, KdenliveNumbersShowTheModulesValues) {
  for (int i = 0; i < params::kControlCount; ++i) {
    const params::Control& c = params::kControls[i];
    if (c.kind != params::ControlKind::kNumber) continue;
    SCOPED_TRACE(c.name);
    if (c.minimum < 0) {
      const std::vector<std::string> shown = Split(
          Select("/effect/parameter[@name='" + std::string(c.name) + "']/paramlistdisplay"), ',');
      const std::vector<std::string> values = Split(Attribute(c.name, "paramlist"), ';');
      ASSERT_EQ(shown.size(), size_t(c.maximum - c.minimum + 1));
      ASSERT_EQ(values.size(), shown.size());
      for (size_t n = 0; n < values.size(); ++n) {
        const int32_t value = c.minimum + int32_t(n);
        EXPECT_EQ(shown[n], std::to_string(value) + " " + c.unit);
        EXPECT_EQ(params::FromUnit(params::ControlIndex(i), std::atof(values[n].c_str())), value);
      }
      continue;
    }
    EXPECT_EQ(Attribute(c.name, "min"), std::to_string(c.minimum));
    EXPECT_EQ(Attribute(c.name, "max"), std::to_string(c.maximum));
    const double factor = std::atof(Attribute(c.name, "factor").c_str());
    ASSERT_GT(factor, 0);
    const int32_t scale = i == params::kSimilarityControl ? params::kSimilarityOne : 1;
    for (int32_t shown = c.minimum; shown <= c.maximum; ++shown)
      EXPECT_EQ(params::FromUnit(params::ControlIndex(i), shown / factor), shown * scale) << shown;
  }
}

TEST_F(EditorFiles, KdenliveListsMapToTheChoices) {
  for (int i = 0; i < params::kControlCount; ++i) {
    const params::Control& c = params::kControls[i];
    if (c.kind != params::ControlKind::kChoice) continue;
    SCOPED_TRACE(c.name);
    const std::vector<std::string> shown = Split(
        Select("/effect/parameter[@name='" + std::string(c.name) + "']/paramlistdisplay"), ',');
    const std::vector<std::string> values = Split(Attribute(c.name, "paramlist"), ';');
    ASSERT_EQ(shown.size(), size_t(c.choiceCount));
    ASSERT_EQ(values.size(), shown.size());
    for (size_t n = 0; n < values.size(); ++n) {
      EXPECT_EQ(shown[n], c.choices[n].label);
      EXPECT_EQ(params::FromUnit(params::ControlIndex(i), std::atof(values[n].c_str())), int(n));
    }
  }
  // The effect's own words for the Smoothing choices.
  EXPECT_EQ(Split(Select("/effect/parameter[@name='Smoothing']/paramlistdisplay"), ','),
            (std::vector<std::string>{"None", "Low", "High"}));
}

TEST_F(EditorFiles, KdenliveSwitchesTurnTheStagesOn) {
  EXPECT_TRUE(WithValue(kMaskOnlyParam, 1).maskOnly);
  EXPECT_TRUE(WithValue(kDropShadowParam, 1).dropShadow);
  EXPECT_FALSE(WithValue(kMaskOnlyParam, 0).maskOnly);
  EXPECT_FALSE(WithValue(kDropShadowParam, 0).dropShadow);
}

TEST_F(EditorFiles, ShotcutFilterIsForTheModuleAndFoundByKey) {
  const std::string meta = vesperine::testing::ReadText(kShotcutFolder + "/meta.qml");
  EXPECT_THAT(meta, HasSubstr("mlt_service: 'frei0r.vesperine'"));
  EXPECT_THAT(meta, HasSubstr("qml: 'ui.qml'"));
  EXPECT_THAT(meta, ::testing::ContainsRegex("keywords: qsTr\\('[^']*\\bkey\\b"));
}

// MLT's description of the filter lists the module's parameters by number, in the module's
// units, with the module's own defaults (not the editors' starting state).
TEST_F(EditorFiles, MltDescriptionIsTheModulesParameters) {
  const std::string yaml = VESPERINE_MLT_DESCRIPTION;
  const RunResult r = Shell(
      "python3 -c " +
      Quote("import sys, yaml\n"
            "d = yaml.safe_load(open(sys.argv[1]))\n"
            "assert d['identifier'] == 'frei0r.vesperine', d['identifier']\n"
            "for p in d['parameters']: print(p['identifier'], p['title'].strip(), p['default'], sep='|')\n") +
      " " + Quote(yaml));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Split(r.out, '\n');
  lines.pop_back();
  ASSERT_EQ(lines.size(), size_t(params::kControlCount));
  const ParamValues defaults = DefaultParamValues();
  for (int i = 0; i < params::kControlCount; ++i) {
    const std::vector<std::string> fields = Split(lines[size_t(i)], '|');
    ASSERT_EQ(fields.size(), 3u) << lines[size_t(i)];
    EXPECT_EQ(fields[0], std::to_string(i));
    EXPECT_EQ(fields[1], params::kControls[i].label);
    if (i == kColorParam) {
      EXPECT_EQ(fields[2], "#ffffff");
    } else {
      EXPECT_EQ(std::atof(fields[2].c_str()), defaults.values[i]) << fields[1];
    }
  }
}

TEST_F(EditorFiles, ShotcutFilterHasItsIcon) {
  const std::string meta = vesperine::testing::ReadText(kShotcutFolder + "/meta.qml");
  EXPECT_THAT(meta, HasSubstr("icon: 'icon.png'"));
  const std::string icon = vesperine::testing::ReadText(kShotcutFolder + "/icon.png");
  EXPECT_EQ(icon.substr(1, 3), "PNG");
}

// Each editor knows the filter again in a saved project by an identifier of its own: Kdenlive
// by the description's id, Shotcut by the filter's objectName. The committed projects, saved
// by the editors, must carry the ones the files give.
TEST_F(EditorFiles, SavedProjectsNameTheFilterAsTheEditorFilesDo) {
  const std::string kdenlive = vesperine::testing::ReadText(VESPERINE_KDENLIVE_PROJECT);
  EXPECT_THAT(kdenlive,
              HasSubstr("<property name=\"kdenlive_id\">" + Select("/effect/@id") + "</property>"));
  const std::string meta = vesperine::testing::ReadText(kShotcutFolder + "/meta.qml");
  const RunResult objectName =
      Shell("sed -n \"s/^ *objectName: '\\(.*\\)'$/\\1/p\" " + Quote(kShotcutFolder + "/meta.qml"));
  ASSERT_NE(objectName.out, "") << meta;
  const std::string shotcut = vesperine::testing::ReadText(VESPERINE_SHOTCUT_PROJECT);
  EXPECT_THAT(shotcut,
              HasSubstr("<property name=\"shotcut:filter\">" +
                        objectName.out.substr(0, objectName.out.size() - 1) + "</property>"));
}

// The panel stores values under the module's names only, and never asks MLT for slices: the
// shadow and the smoothing read the rows beside each slice's edge.
TEST_F(EditorFiles, ShotcutPanelSetsOnlyTheModulesNamesAndNoThreads) {
  const std::string ui = vesperine::testing::ReadText(kShotcutFolder + "/ui.qml");
  ASSERT_FALSE(ui.empty());
  EXPECT_THAT(ui, Not(HasSubstr("set('threads'")));
  const RunResult sets =
      Shell("grep -o \"filter\\.set('[^']*'\" " + Quote(kShotcutFolder + "/ui.qml") +
            " | LC_ALL=C sort -u | sed \"s/filter.set('//; s/'$//\"");
  std::vector<std::string> names = ModuleParamNames();
  names.push_back("disable");  // off while the eyedropper picks from the unkeyed picture
  std::vector<std::string> set = Split(sets.out, '\n');
  set.pop_back();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(set, names);
}

}  // namespace
}  // namespace vesperine::frei0r
