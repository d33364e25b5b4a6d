// The panels the editors built on MLT show of the frei0r module: Kdenlive's effect
// description and Shotcut's filter folder. MLT hands the values they store to the module by
// name, so a name or a value that the module reads otherwise silently sets nothing or the
// wrong stage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frei0r/Frei0rParams.h"
#include "tests/ShellCommand.h"

namespace vesperine::frei0r {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vesperine::testing::Quote;
using vesperine::testing::RunResult;

const std::string kDescription = VESPERINE_KDENLIVE_DESCRIPTION;
const std::string kShotcutFolder = VESPERINE_SHOTCUT_FOLDER;

class EditorFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-editors")); }

  RunResult Shell(const std::string& line) const {
    return vesperine::testing::RunShell(line, folder_.path());
  }

  // The text an XPath expression selects in the Kdenlive description.
  std::string Select(const std::string& xpath) const {
    const RunResult r =
        Shell("xmllint --xpath " + Quote("string(" + xpath + ")") + " " + Quote(kDescription));
    EXPECT_EQ(r.status, 0) << xpath << ": " << r.err;
    std::string text = r.out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Attribute(const std::string& param, const std::string& attribute) const {
    return Select("/effect/parameter[@name='" + param + "']/@" + attribute);
  }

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

// Kdenlive's search looks at the names.
TEST_F(EditorFiles, KdenliveNameIsFoundByKeyAndColourKey) {
  const std::string name = Select("/effect/name");
  EXPECT_THAT(name, HasSubstr("Key"));
  EXPECT_THAT(name, HasSubstr("Colour Key"));
}

TEST_F(EditorFiles, KdenliveParameterNamesAreExactlyTheModulesInItsOrder) {
  std::vector<std::string> names;
  const int count = std::atoi(Select("count(/effect/parameter)").c_str());
  for (int i = 1; i <= count; ++i)
    names.push_back(Select("/effect/parameter[" + std::to_string(i) + "]/@name"));
  EXPECT_EQ(names, ModuleParamNames());
}

struct KdenliveParam {
  const char* name;
  const char* type;
  const char* defaultValue;
};

TEST_F(EditorFiles, KdenliveParameterTypesAndDefaultsAreTheEffects) {
  const KdenliveParam params[] = {
      {"Color", "color", "0xffffffff"}, {"Similarity", "animated", "0"}, {"Smoothing", "list", "0"},
      {"Mask Only", "bool", "0"},       {"Drop Shadow", "bool", "0"},
  };
  for (const KdenliveParam& p : params) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Attribute(p.name, "type"), p.type);
    EXPECT_EQ(Attribute(p.name, "default"), p.defaultValue);
  }
  // Each default renders as the module's own default does.
  const RenderSettings defaults = MakeRenderSettings(DefaultParamValues());
  EXPECT_EQ(defaults.keyColor, MakeKeyColor(255, 255, 255));
  EXPECT_EQ(defaults.similarity, 0);
  EXPECT_EQ(defaults.smoothingPasses, 0);
  EXPECT_FALSE(defaults.maskOnly);
  EXPECT_FALSE(defaults.dropShadow);
}

// Kdenlive shows the stored value times the factor: the module must see the shown value.
TEST_F(EditorFiles, KdenliveSimilarityShowsTheEffectsZeroToHundred) {
  EXPECT_EQ(Attribute("Similarity", "min"), "0");
  EXPECT_EQ(Attribute("Similarity", "max"), "100");
  const double factor = std::atof(Attribute("Similarity", "factor").c_str());
  ASSERT_GT(factor, 0);
  for (int shown : {0, 1, 20, 29, 99, 100}) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(WithValue(kSimilarityParam, shown / factor).similarity, shown);
  }
}

TEST_F(EditorFiles, KdenliveSmoothingListMapsToNoneLowAndHigh) {
  const std::vector<std::string> shown =
      Split(Select("/effect/parameter[@name='Smoothing']/paramlistdisplay"), ',');
  const std::vector<std::string> values = Split(Attribute("Smoothing", "paramlist"), ';');
  ASSERT_EQ(shown, (std::vector<std::string>{"None", "Low", "High"}));
  ASSERT_EQ(values.size(), shown.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(shown[i]);
    EXPECT_EQ(WithValue(kSmoothingParam, std::atof(values[i].c_str())).smoothingPasses, int(i));
  }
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
