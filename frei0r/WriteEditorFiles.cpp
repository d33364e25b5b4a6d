// Writes what the hosts built on MLT read of the frei0r module, from the table of controls:
// Kdenlive's effect descriptions (the keyer and one for each preset), Shotcut's filter folder
// (its metadata and panel) and MLT's own description of the filter. Run at build time; the
// files it writes are the ones installed.
// Usage: write-editor-files KDENLIVE_FOLDER SHOTCUT_FOLDER MLT_YAML
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>

#include "params/Controls.h"
#include "params/Labels.h"
#include "params/Presets.h"

namespace vesperine::frei0r {
namespace {

using params::Control;
using params::ControlIndex;
using params::ControlKind;
using params::kControlCount;
using params::kControls;

// The title of the keyer in Shotcut's filter list and MLT's description.
constexpr char kTitle[] = "Color Key (Vesperine)";
// Kdenlive's. Its search matches the typed text within the name or the id (frei0r.vesperine),
// ignoring case and everything but letters, digits and spaces; it reads no description or
// keywords. Its effect stack's header shows about nine letters of the name before it cuts it,
// so the name holds only the words Kdenlive's interface says: "Chroma Key" is already cut.
constexpr char kKdenliveTitle[] = "Color Key";
// Kdenlive reads presets from each user's own folder alone, but takes any number of effect
// descriptions of one MLT service, each under an id of its own (as its own fade_from_black and
// fade_to_black describe brightness): each preset is one more effect, found by its screen's
// colour, that starts as the whole preset. Its id is new, so no saved project has it, and
// Kdenlive searches ids as well as names: it carries the words users type for a keyer that the
// short name cannot ("chroma", "colour", "spill").
struct KdenlivePresetEntry {
  const char* file;
  const char* id;
  const char* name;
};
constexpr KdenlivePresetEntry kKdenlivePresets[] = {
    {"vesperine_green_key.xml", "vesperine_green_screen_chroma_key_colour_spill", "Green Key"},
    {"vesperine_blue_key.xml", "vesperine_blue_screen_chroma_key_colour_spill", "Blue Key"},
};
static_assert(std::size(kKdenlivePresets) ==
                  std::tuple_size_v<std::remove_reference_t<decltype(params::Presets())>>,
              "one Kdenlive effect for each preset");
// What Shotcut's filter search matches besides the name.
constexpr char kKeywords[] =
    "color colour chroma key keyer green blue screen spill matte transparent vesperine";

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A string literal for QML: single quotes, with the inner ones escaped.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A YAML scalar as MLT's reader takes it: a folded block on the lines after the key, which
// needs no quoting of colons or quotes.
std::string Folded(const std::string& text, const std::string& indent) {
  return ">\n" + indent + text;
}

std::string Hex(int32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", unsigned(rgb) & 0xffffffu);
  return text;
}

// What a value shows in the panels: Similarity's whole part, any other whole value itself.
double Shown(ControlIndex index, int32_t value) {
  return index == params::kSimilarityControl ? value / params::kSimilarityOne : value;
}

std::string Unit(const Control& c) { return *c.unit == '\0' ? "" : std::string(" ") + c.unit; }

// The starting state of a keyer newly added in Kdenlive, which also gives a saved project's
// missing controls these values: the first preset as far as the five reach.
const params::ControlValues& KdenliveStart() {
  static const params::ControlValues start = params::StartOfTheFive(params::Presets()[0]);
  return start;
}
// Shotcut sets the starting state on a new filter alone: the whole first preset.
const params::ControlValues& Start() { return params::Presets()[0].values; }

std::string KdenliveDescription(const char* id, const char* name,
                                const params::ControlValues& startValues) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
    << "<!-- Written by write-editor-files from the table of controls; do not edit. -->\n"
    << "<effect LC_NUMERIC=\"C\" tag=\"frei0r.vesperine\" id=\"" << id << "\">\n"
    << "    <name>" << Xml(name) << "</name>\n"
    << "    <description>" << Xml(params::kDescription) << "</description>\n"
    << "    <author>" << VESPERINE_AUTHOR << "</author>\n";
  for (int32_t i = 0; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    const ControlIndex index = ControlIndex(i);
    const int32_t start = startValues.at[i];
    x << "    <parameter name=\"" << Xml(c.name) << "\" ";
    switch (c.kind) {
      case ControlKind::kColor:
        x << "type=\"color\" default=\"0x" << Hex(start) << "ff\">\n";
        break;
      case ControlKind::kToggle:
        x << "type=\"bool\" default=\"" << start << "\">\n";
        break;
      case ControlKind::kChoice: {
        std::string values, shown;
        for (int32_t n = 0; n < c.choiceCount; ++n) {
          values += (n == 0 ? "" : ";") + Number(params::ToUnit(index, n));
          shown += std::string(n == 0 ? "" : ",") + c.choices[n].label;
        }
        x << "type=\"list\" default=\"" << Number(params::ToUnit(index, start))
          << "\" paramlist=\"" << values << "\">\n"
          << "        <paramlistdisplay>" << Xml(shown) << "</paramlistdisplay>\n";
        break;
      }
      case ControlKind::kNumber:
        if (c.minimum < 0) {
          // Kdenlive 22.12 takes no offset: a slider would show 0 to 40 for -20 to 20. A list
          // of every whole value shows each one as it is.
          std::string values, shown;
          for (int32_t v = c.minimum; v <= c.maximum; ++v) {
            values += (v == c.minimum ? "" : ";") + Number(params::ToUnit(index, v));
            shown += (v == c.minimum ? "" : ",") + std::to_string(v) + Unit(c);
          }
          x << "type=\"list\" default=\"" << Number(params::ToUnit(index, start))
            << "\" paramlist=\"" << values << "\">\n"
            << "        <paramlistdisplay>" << Xml(shown) << "</paramlistdisplay>\n";
          break;
        }
        // Kdenlive shows the stored 0 to 1 times the factor; the default is a stored value, as
        // in Kdenlive's own descriptions.
        x << "type=\"animated\" default=\"" << Number(params::ToUnit(index, start)) << "\" min=\""
          << c.minimum << "\" max=\"" << c.maximum << "\" factor=\"" << c.maximum - c.minimum
          << "\"";
        if (*c.unit != '\0') x << " suffix=\"" << Xml(Unit(c)) << "\"";
        x << ">\n";
        break;
    }
    x << "        <name>" << Xml(c.label) << "</name>\n"
      << "        <comment>" << Xml(c.hint) << "</comment>\n"
      << "    </parameter>\n";
  }
  x << "</effect>\n";
  return x.str();
}

std::string ShotcutMetadata() {
  std::ostringstream q;
  q << "// Written by write-editor-files from the table of controls; do not edit.\n"
    << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
    << "// Shotcut searches the name and the keywords, and knows the filter again in a project by\n"
    << "// its objectName, saved as shotcut:filter.\n"
    << "Metadata {\n"
    << "    type: Metadata.Filter\n"
    << "    name: qsTr(" << Quoted(kTitle) << ")\n"
    << "    keywords: qsTr(" << Quoted(kKeywords) << ")\n"
    << "    mlt_service: 'frei0r.vesperine'\n"
    << "    objectName: 'vesperine'\n"
    << "    qml: 'ui.qml'\n"
    << "    icon: 'icon.png'\n"
    << "}\n";
  return q.str();
}

// The QML id of a control's widget.
std::string WidgetId(const Control& c) { return std::string(c.scriptName) + "Control"; }

// The statement that shows the stored value of control i in its widget. A project saved
// before a control existed does not store it, and the module renders it at its default: the
// panel shows that default, or it would store what it shows.
std::string ShowStatement(int32_t i) {
  const Control& c = kControls[i];
  const std::string id = WidgetId(c);
  const std::string name = c.kind == ControlKind::kColor
                               ? Quoted(c.name)
                               : Quoted(c.name) + ", " +
                                     Number(params::ToUnit(ControlIndex(i), params::DefaultValues().at[i]));
  switch (c.kind) {
    case ControlKind::kColor:
      return id + ".value = filter.get(" + name + ");";
    case ControlKind::kToggle:
      return id + ".checked = stored(" + name + ") >= 0.5;";
    case ControlKind::kChoice:
      return id + ".currentIndex = Math.min(Math.floor(stored(" + name + ") * " +
             std::to_string(c.choiceCount) + "), " + std::to_string(c.choiceCount - 1) + ");";
    case ControlKind::kNumber:
      break;
  }
  return id + ".value = Math.round(" + Number(c.minimum) + " + stored(" + name + ") * " +
         Number(c.maximum - c.minimum) + ");";
}

// The statement that stores `value`, in the units shown, as the module reads it.
std::string StoreExpression(const Control& c, const std::string& value) {
  return "filter.set(" + Quoted(c.name) + ", (" + value + " - " + Number(c.minimum) + ") / " +
         Number(c.maximum - c.minimum) + ")";
}

// The statements that set every control to a preset's values, in the module's units.
std::string SetStatements(const params::ControlValues& values, const std::string& indent) {
  std::string out;
  for (int32_t i = 0; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    const std::string name = Quoted(c.name);
    out += indent + "filter.set(" + name + ", ";
    if (c.kind == ControlKind::kColor)
      out += Quoted("#" + Hex(values.at[i]));
    else
      out += Number(params::ToUnit(ControlIndex(i), values.at[i]));
    out += ");\n";
  }
  return out;
}

std::string ShotcutPanel() {
  const std::string i1 = "    ", i2 = i1 + i1, i3 = i2 + i1, i4 = i3 + i1;
  std::ostringstream q;
  std::string names;
  for (int32_t i = 0; i < kControlCount; ++i)
    names += std::string(i == 0 ? "" : ", ") + Quoted(kControls[i].name);
  q << "// Written by write-editor-files from the table of controls; do not edit.\n"
    << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
    << "import Shotcut.Controls 1.0 as Shotcut\n\n"
    << "// The panel of the keyer. The values are stored under the module's own parameter names,\n"
    << "// in the module's units: each range mapped onto 0 to 1, n choices as i / (n - 1). The\n"
    << "// filter is never given a 'threads' property: MLT would cut the frame into slices, and\n"
    << "// the stages that look at neighbouring pixels read the rows beside each slice's edge.\n"
    << "Item {\n"
    << i1 << "id: panel\n\n"
    << i1 << "readonly property var parameterNames: [" << names << "]\n"
    << i1 << "// While the eyedropper picks, the filter is off and the colour shown is this one,\n"
    << i1 << "// which no pick gives: any picked colour, the one already set too, is a change\n"
    << i1 << "// that stores it and turns the filter on again.\n"
    << i1 << "readonly property string picking: '#00000000'\n\n"
    << i1 << "// A stored value, or the module's default where the project stores none.\n"
    << i1 << "function stored(name, moduleDefault) {\n"
    << i2 << "return filter.get(name) === '' ? moduleDefault : filter.getDouble(name);\n"
    << i1 << "}\n\n"
    << i1 << "function showValues() {\n";
  for (int32_t i = 0; i < kControlCount; ++i) q << i2 << ShowStatement(i) << "\n";
  q << i2 << "showMode();\n" << i1 << "}\n\n";
  // Which controls act in the chosen mode.
  q << i1 << "function showMode() {\n"
    << i2 << "var screen = " << WidgetId(kControls[params::kKeyModeControl])
    << ".currentIndex === 1;\n";
  for (int32_t i = 0; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    if (c.modes == params::kInEveryMode) continue;
    q << i2 << WidgetId(c) << ".enabled = "
      << (c.modes == params::kInScreenDifference ? "screen" : "!screen") << ";\n";
  }
  q << i1 << "}\n\n"
    << i1 << "width: 350\n"
    << i1 << "height: " << 60 + 32 * kControlCount << "\n"
    << i1 << "Component.onCompleted: {\n"
    << i2 << "presets.parameters = parameterNames;\n"
    << i2 << "if (filter.isNew) {\n";
  const auto& presets = params::Presets();
  for (size_t p = presets.size(); p-- > 0;) {
    q << SetStatements(presets[p].values, i3)
      << i3 << "filter.savePreset(parameterNames, qsTr(" << Quoted(presets[p].name) << "));\n";
  }
  q << i3 << "// A new keyer starts as " << presets[0].name << " does.\n"
    << i3 << "filter.savePreset(parameterNames);\n"
    << i2 << "}\n"
    << i2 << "showValues();\n"
    << i1 << "}\n\n"
    << i1 << "GridLayout {\n"
    << i2 << "anchors.fill: parent\n" << i2 << "anchors.margins: 8\n" << i2 << "columns: 3\n\n"
    << i2 << "Label {\n" << i3 << "text: qsTr('Preset')\n"
    << i3 << "Layout.alignment: Qt.AlignRight\n" << i2 << "}\n\n"
    << i2 << "Shotcut.Preset {\n" << i3 << "id: presets\n\n" << i3 << "Layout.columnSpan: 2\n"
    << i3 << "onPresetSelected: showValues()\n" << i2 << "}\n\n";
  for (int32_t i = 0; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    const ControlIndex index = ControlIndex(i);
    const std::string id = WidgetId(c), name = Quoted(c.name), hint = Quoted(c.hint);
    const int32_t start = Start().at[i];
    const bool toggle = c.kind == ControlKind::kToggle;
    if (c.matte && i == params::kFirstMatteControl)
      q << i2 << "Label {\n" << i3 << "text: qsTr('Matte')\n" << i3 << "font.bold: true\n"
        << i3 << "Layout.columnSpan: 3\n" << i2 << "}\n\n";
    q << i2 << "Label {\n" << i3 << "text: " << (toggle ? "''" : "qsTr(" + Quoted(c.label) + ")")
      << "\n" << i3 << "Layout.alignment: Qt.AlignRight\n" << i2 << "}\n\n";
    std::string reset;
    switch (c.kind) {
      case ControlKind::kColor:
        q << i2 << "Shotcut.ColorPicker {\n" << i3 << "id: " << id << "\n\n"
          << i3 << "onValueChanged: {\n"
          << i4 << "if (value === picking)\n" << i4 << i1 << "return;\n"
          << i4 << "filter.set(" << name << ", value);\n"
          << i4 << "filter.set('disable', 0);\n" << i3 << "}\n"
          << i3 << "// The eyedropper must see the picture as it is, not as keyed.\n"
          << i3 << "onPickStarted: {\n" << i4 << "filter.set('disable', 1);\n"
          << i4 << "value = picking;\n" << i3 << "}\n"
          << i3 << "onPickCancelled: value = filter.get(" << name << ")\n" << i2 << "}\n\n";
        reset = id + ".value = " + Quoted("#" + Hex(start));
        break;
      case ControlKind::kNumber:
        q << i2 << "Shotcut.SliderSpinner {\n" << i3 << "id: " << id << "\n\n"
          << i3 << "minimumValue: " << Number(c.minimum) << "\n"
          << i3 << "maximumValue: " << Number(c.maximum) << "\n"
          << i3 << "decimals: 0\n";
        if (*c.unit != '\0') q << i3 << "suffix: " << Quoted(Unit(c)) << "\n";
        // A slider with its spin box is a row of controls, with no hover of its own to show a
        // tip on, as in Shotcut's own panels.
        q << i3 << "onValueChanged: " << StoreExpression(c, "value") << "\n" << i2 << "}\n\n";
        reset = id + ".value = " + Number(Shown(index, start));
        break;
      case ControlKind::kChoice: {
        q << i2 << "Shotcut.ComboBox {\n" << i3 << "id: " << id << "\n\n"
          << i3 << "implicitWidth: 180\n"
          << i3 << "model: [";
        for (int32_t n = 0; n < c.choiceCount; ++n)
          q << (n == 0 ? "" : ", ") << "qsTr(" << Quoted(c.choices[n].label) << ")";
        q << "]\n" << i3 << "ToolTip.text: qsTr(" << hint << ")\n"
          << i3 << "ToolTip.visible: hovered\n"
          << i3 << "onActivated: {\n"
          << i4 << "filter.set(" << name << ", currentIndex / " << c.choiceCount - 1 << ");\n";
        if (i == params::kKeyModeControl) q << i4 << "showMode();\n";
        q << i3 << "}\n" << i2 << "}\n\n";
        reset = id + ".currentIndex = " + std::to_string(start) + "; filter.set(" + name + ", " +
                Number(params::ToUnit(index, start)) + ")";
        if (i == params::kKeyModeControl) reset += "; showMode()";
        break;
      }
      case ControlKind::kToggle:
        q << i2 << "CheckBox {\n" << i3 << "id: " << id << "\n\n"
          << i3 << "text: qsTr(" << Quoted(c.label) << ")\n"
          << i3 << "ToolTip.text: qsTr(" << hint << ")\n" << i3 << "ToolTip.visible: hovered\n"
          << i3 << "onToggled: filter.set(" << name << ", checked ? 1 : 0)\n" << i2 << "}\n\n";
        reset = id + ".checked = " + (start != 0 ? "true" : "false") + "; filter.set(" + name +
                ", " + std::to_string(start) + ")";
        break;
    }
    q << i2 << "Shotcut.UndoButton {\n" << i3 << "onClicked: { " << reset << "; }\n" << i2
      << "}\n\n";
  }
  q << i2 << "Item {\n" << i3 << "Layout.fillHeight: true\n" << i2 << "}\n" << i1 << "}\n}\n";
  return q.str();
}

std::string MltDescription() {
  std::ostringstream y;
  y << "# What MLT reports of frei0r.vesperine (melt -query filter=frei0r.vesperine), written by\n"
    << "# write-editor-files from the table of controls. MLT reads this file in place of the\n"
    << "# module's own parameter info, so the identifiers stay the module's parameter numbers and\n"
    << "# the values its frei0r units.\n"
    << "schema_version: 7.0\ntype: filter\nidentifier: frei0r.vesperine\n"
    << "title: " << Folded(kTitle, "  ") << "\nversion: 1\ncreator: " << VESPERINE_AUTHOR << "\n"
    << "license: GPLv2+\nlanguage: en\ntags:\n  - Video\n"
    << "description: " << Folded(params::kDescription, "  ") << "\n"
    << "notes: >\n"
    << "  MLT must not render this filter in slices (its threads property): the drop shadow, the\n"
    << "  smoothing, Shrink/Grow and Feather read the rows next to each pixel.\n"
    << "parameters:\n";
  for (int32_t i = 0; i < kControlCount; ++i) {
    const Control& c = kControls[i];
    const ControlIndex index = ControlIndex(i);
    const params::ControlValues defaults = params::DefaultValues();
    std::string description = c.hint;
    y << "  - identifier: " << i << "\n    title: " << Folded(c.label, "      ") << "\n";
    switch (c.kind) {
      case ControlKind::kColor:
        y << "    description: " << Folded(description, "      ") << "\n    type: color\n"
          << "    default: \"#" << Hex(defaults.at[i]) << "\"\n    mutable: yes\n    widget: color\n";
        break;
      case ControlKind::kToggle:
        y << "    description: " << Folded(description, "      ") << "\n    type: boolean\n"
          << "    default: " << defaults.at[i] << "\n    mutable: yes\n    widget: checkbox\n";
        break;
      case ControlKind::kChoice: {
        description += " 0 to 1:";
        for (int32_t n = 0; n < c.choiceCount; ++n)
          description += std::string(n == 0 ? " " : ", ") + Number(params::ToUnit(index, n)) +
                         " " + c.choices[n].label;
        y << "    description: " << Folded(description + ".", "      ") << "\n    type: float\n"
          << "    minimum: 0\n    maximum: 1\n"
          << "    default: " << Number(params::ToUnit(index, defaults.at[i])) << "\n"
          << "    mutable: yes\n    widget: spinner\n";
        break;
      }
      case ControlKind::kNumber:
        description += " 0 to 1 for " + Number(c.minimum) + " to " + Number(c.maximum) +
                       Unit(c) + ".";
        y << "    description: " << Folded(description, "      ") << "\n    type: float\n"
          << "    minimum: 0\n    maximum: 1\n"
          << "    default: " << Number(params::ToUnit(index, defaults.at[i])) << "\n"
          << "    mutable: yes\n    animation: yes\n    widget: slider\n";
        break;
    }
  }
  return y.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::cerr << "write-editor-files: cannot write " << path << "\n";
  return bool(out);
}

}  // namespace
}  // namespace vesperine::frei0r

int main(int argc, char** argv) {
  using namespace vesperine::frei0r;
  if (argc != 4) {
    std::cerr << "usage: write-editor-files KDENLIVE_FOLDER SHOTCUT_FOLDER MLT_YAML\n";
    return 2;
  }
  const std::string kdenlive = argv[1];
  const std::string shotcut = argv[2];
  bool written = Write(kdenlive + "/frei0r_vesperine.xml",
                       KdenliveDescription("frei0r.vesperine", kKdenliveTitle, KdenliveStart()));
  for (size_t i = 0; i < std::size(kKdenlivePresets); ++i) {
    const KdenlivePresetEntry& e = kKdenlivePresets[i];
    const vesperine::params::ControlValues& preset = vesperine::params::Presets()[i].values;
    written =
        written && Write(kdenlive + "/" + e.file, KdenliveDescription(e.id, e.name, preset));
  }
  written = written && Write(shotcut + "/meta.qml", ShotcutMetadata()) &&
            Write(shotcut + "/ui.qml", ShotcutPanel()) && Write(argv[3], MltDescription());
  return written ? 0 : 1;
}
