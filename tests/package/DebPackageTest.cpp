// The Debian package as a user gets it: unpacked with dpkg-deb into a folder of its own and run
// from there, with a bare environment and nothing of the build tree in reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "ofxhost/OfxTestHost.h"
#include "params/Controls.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"

namespace vesperine {
namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::BuiltCommand;
using testing::Quote;
using testing::RunResult;

constexpr char kPackage[] = VESPERINE_DEB_PACKAGE;
constexpr char kSample[] = VESPERINE_SAMPLE;
constexpr char kOfxBundle[] = "OFX/Plugins/vesperine.ofx.bundle";
constexpr char kOfxBinary[] = "OFX/Plugins/vesperine.ofx.bundle/Contents/Linux-x86-64/vesperine.ofx";

// The sample's green screen, and how close a colour must be to it to be keyed.
constexpr char kScreenColor[] = "18B248";
constexpr int kSimilarity = 25;

class DebPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(folder_.Make("vesperine-deb"));
    const RunResult r = Shell("dpkg-deb -x " + Quote(kPackage) + " " + Quote(Unpacked()));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { folder_.Remove(); }

  static std::string Work(const std::string& name) { return folder_.Path(name); }
  static std::string Unpacked() { return Work("unpacked"); }
  static std::string Usr(const std::string& path) { return Unpacked() + "/usr/" + path; }

  static RunResult Shell(const std::string& line) { return testing::RunShell(line, folder_.path()); }

  // Runs the line in the unpacked folder with nothing in the environment but the system's PATH
  // (and the assignments the line starts with).
  static RunResult InPackage(const std::string& line) {
    return Shell("cd " + Quote(Unpacked()) + " && env -i PATH=/usr/bin:/bin " + line);
  }

  static cli::Picture ReadBack(const std::string& path) {
    cli::Picture p;
    std::string error;
    EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
    return p;
  }

  static testing::ScratchFolder folder_;
};

testing::ScratchFolder DebPackage::folder_;

TEST_F(DebPackage, ControlNamesTheVersionAndTheLibrariesTheBinariesLink) {
  const RunResult r = Shell("dpkg-deb -f " + Quote(kPackage) + " Package Version Architecture");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Package: vesperine\nVersion: " VESPERINE_VERSION "\nArchitecture: amd64\n");
  const RunResult depends = Shell("dpkg-deb -f " + Quote(kPackage) + " Depends");
  for (const char* library : {"libc6 (>=", "libpng16-16 (>=", "libstdc++6 (>="})
    EXPECT_THAT(depends.out, HasSubstr(library));
}

TEST_F(DebPackage, HoldsEveryFileWhereItsUsersLook) {
  std::vector<std::string> paths = {"bin/vesperine", "lib/vesperine/vesperine.so",
                                     "lib/vesperine/vesperine.pipl", "share/doc/vesperine/README.md",
                                     "share/doc/vesperine/changelog.gz",
                                     "share/doc/vesperine/copyright", "share/man/man1/vesperine.1.gz",
                                     "lib/frei0r-1/vesperine.so", kOfxBinary,
                                     "OFX/Plugins/vesperine.ofx.bundle/Contents/Resources/"
                                     "org.vesperine.keyer.png",
                                     "share/kdenlive/effects/frei0r_vesperine.xml",
                                     "share/kdenlive/effects/vesperine_green_key.xml",
                                     "share/kdenlive/effects/vesperine_blue_key.xml",
                                     "share/shotcut/qml/filters/vesperine/meta.qml",
                                     "share/shotcut/qml/filters/vesperine/ui.qml",
                                     "share/shotcut/qml/filters/vesperine/icon.png",
                                     "share/mlt-7/frei0r/filter_frei0r.vesperine.yml"};
  for (const std::string& path : paths) EXPECT_EQ(access(Usr(path).c_str(), R_OK), 0) << path;
  EXPECT_EQ(access(Usr("bin/vesperine").c_str(), X_OK), 0);
  const RunResult changelog = Shell("gzip -dc " + Quote(Usr("share/doc/vesperine/changelog.gz")));
  EXPECT_THAT(changelog.out, ::testing::StartsWith("vesperine (" VESPERINE_VERSION ") unstable;"));
}

// The editors' files the package installs are the ones the build wrote from the table of
// controls, which the editor files tests hold to the module.
TEST_F(DebPackage, InstallsTheEditorFilesWrittenFromTheTable) {
  const std::string built = VESPERINE_EDITORS_DIR;
  const std::pair<std::string, std::string> files[] = {
      {"kdenlive/frei0r_vesperine.xml", "share/kdenlive/effects/frei0r_vesperine.xml"},
      {"kdenlive/vesperine_green_key.xml", "share/kdenlive/effects/vesperine_green_key.xml"},
      {"kdenlive/vesperine_blue_key.xml", "share/kdenlive/effects/vesperine_blue_key.xml"},
      {"shotcut/vesperine/meta.qml", "share/shotcut/qml/filters/vesperine/meta.qml"},
      {"shotcut/vesperine/ui.qml", "share/shotcut/qml/filters/vesperine/ui.qml"},
      {"shotcut/vesperine/icon.png", "share/shotcut/qml/filters/vesperine/icon.png"},
      {"mlt/filter_frei0r.vesperine.yml", "share/mlt-7/frei0r/filter_frei0r.vesperine.yml"},
  };
  for (const auto& [source, installed] : files) {
    const RunResult same = Shell("cmp " + Quote(built + "/" + source) + " " + Quote(Usr(installed)));
    EXPECT_EQ(same.status, 0) << installed << ": " << same.out << same.err;
  }
}

// Removing the package leaves nothing, not even dpkg's "rc" state, which any postrm script (an
// ldconfig call, say) would keep. It goes into a dpkg root of its own, not the system's.
TEST_F(DebPackage, RemovalLeavesNoStateAndNoFiles) {
  const RunResult control = Shell("dpkg-deb -I " + Quote(kPackage));
  ASSERT_EQ(control.status, 0) << control.err;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm", "triggers", "shlibs"})
    EXPECT_THAT(control.out, Not(HasSubstr(script)));

  const std::string root = Work("dpkg-root");
  ASSERT_EQ(Shell("mkdir -p " + Quote(root + "/var/lib/dpkg/info") + " " +
                  Quote(root + "/var/lib/dpkg/updates") + " && : > " +
                  Quote(root + "/var/lib/dpkg/status")).status, 0);
  // The libraries it depends on are the system's, which this database does not list.
  const std::string dpkg = "dpkg --root=" + Quote(root) + " --force-not-root --force-depends ";
  const std::string status =
      "dpkg-query --root=" + Quote(root) + " -W -f='${db:Status-Abbrev}' vesperine";
  RunResult r = Shell(dpkg + "-i " + Quote(kPackage));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Shell(status).out, "ii ");
  r = Shell(dpkg + "-r vesperine");
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult removed = Shell(status);
  EXPECT_NE(removed.status, 0);
  EXPECT_THAT(removed.err, HasSubstr("no packages found matching vesperine")) << removed.out;
  EXPECT_EQ(access((root + "/usr").c_str(), F_OK), -1) << "files left behind";
}

// The anchors of a Markdown file's headings, as GitHub makes them: lower case, spaces as dashes,
// punctuation other than dashes and underscores dropped.
std::set<std::string> HeadingAnchors(const std::string& markdown) {
  std::set<std::string> anchors;
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '#') continue;
    const std::string title = line.substr(line.find_first_not_of("# "));
    std::string anchor;
    for (const char c : title) {
      if (c == ' ') {
        anchor += '-';
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    anchors.insert(anchor);
  }
  return anchors;
}

// The README reads as installed: every picture and file it links is in the package, and none of
// the source tree's own commands or markers is left in it.
TEST_F(DebPackage, ReadmeLinksOnlyToWhatThePackageHolds) {
  const std::string docs = Usr("share/doc/vesperine/");
  const std::string readme = testing::ReadText(docs + "README.md");
  ASSERT_THAT(readme, ::testing::StartsWith("# Vesperine\n"));
  const std::regex link("\\]\\(([^)]+)\\)");
  int links = 0;
  for (auto m = std::sregex_iterator(readme.begin(), readme.end(), link);
       m != std::sregex_iterator(); ++m) {
    const std::string target = (*m)[1];
    if (target.rfind("http", 0) == 0) continue;
    ++links;
    if (target[0] == '#') {
      EXPECT_THAT(HeadingAnchors(readme), Contains(target.substr(1))) << target;
      continue;
    }
    EXPECT_EQ(access((docs + target).c_str(), R_OK), 0) << target;
  }
  EXPECT_GT(links, 0);
  for (const char* text : {"tools/", "<!--"}) EXPECT_THAT(readme, Not(HasSubstr(text)));
}

TEST_F(DebPackage, BinariesAreStrippedAndTheModulesStillExportOnlyTheirEntryPoints) {
  const std::vector<std::string> binaries = {"bin/vesperine", "lib/vesperine/vesperine.so",
                                             "lib/frei0r-1/vesperine.so", kOfxBinary};
  for (const std::string& binary : binaries) {
    // readelf itself must succeed: a missing or unreadable binary fails here.
    const RunResult sections = Shell("readelf -S -W " + Quote(Usr(binary)));
    ASSERT_EQ(sections.status, 0) << binary << ": " << sections.err;
    ASSERT_THAT(sections.out, HasSubstr("Section Headers:")) << binary;
    EXPECT_THAT(sections.out, Not(ContainsRegex("\\.symtab|\\.debug_"))) << binary << " is not stripped";
  }
  const RunResult exports =
      Shell("nm -D --defined-only " + Quote(Usr("lib/vesperine/vesperine.so")));
  EXPECT_THAT(exports.out, ::testing::MatchesRegex("[0-9a-f]+ T EffectMain\n"));
  const RunResult ofxExports = Shell("nm -D --defined-only " + Quote(Usr(kOfxBinary)));
  EXPECT_THAT(ofxExports.out,
              ::testing::MatchesRegex("[0-9a-f]+ T OfxGetNumberOfPlugins\n[0-9a-f]+ T OfxGetPlugin\n"));
}

TEST_F(DebPackage, OpenFxHostsLoadTheInstalledBundle) {
  std::string error;
  auto host = ofxhost::OfxTestHost::Open(Usr(kOfxBundle), {}, &error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_STREQ(host->plugin().pluginIdentifier, "org.vesperine.keyer");
  EXPECT_EQ(host->Load(), ofx::kStatOK);
  EXPECT_EQ(host->Describe(), ofx::kStatOK);
  EXPECT_EQ(host->descriptor().String(ofx::kPropVersionLabel), VESPERINE_VERSION);
  EXPECT_EQ(host->Unload(), ofx::kStatOK);
  EXPECT_EQ(host->faults(), std::vector<std::string>{});
}

TEST_F(DebPackage, CommandPrintsThePackageVersionAndFindsItsModule) {
  const RunResult r = InPackage("usr/bin/vesperine --version");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vesperine " VESPERINE_VERSION "\neffect version 0x00080000 from " +
                       Usr("lib/vesperine/vesperine.so") + "\n");
}

TEST_F(DebPackage, CommandKeysTheSampleAsTheBuildDoes) {
  const std::string options = " --pick 4,160 --similarity 10 --smoothing high --drop-shadow";
  const RunResult packaged =
      InPackage("usr/bin/vesperine key " + Quote(kSample) + " " + Quote(Work("packaged.png")) +
                options + " --stats");
  ASSERT_EQ(packaged.status, 0) << packaged.err;
  int keyed = 0;
  ASSERT_EQ(std::sscanf(packaged.out.c_str(), "keyed %d", &keyed), 1) << packaged.out;
  EXPECT_GT(keyed, 10000);

  const RunResult built = Shell(Quote(BuiltCommand()) + " key " +
                                Quote(kSample) + " " + Quote(Work("built.png")) + options);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(ReadBack(Work("packaged.png")).pixels == ReadBack(Work("built.png")).pixels);
}

TEST_F(DebPackage, FfmpegRendersTheSamePixelsWithTheFrei0rModule) {
  // Color, Similarity (0 to 1 for 0 to 100), Smoothing, Mask Only, Drop Shadow. The sample is
  // 480 pixels wide, a width whose rows ffmpeg hands over unpadded.
  const std::string params = std::string("0x") + kScreenColor + "|" +
                             std::to_string(kSimilarity / 100.0) + "|0|n|n";

  // As the README has it, with ffmpeg's warnings shown: the command draws none.
  const RunResult ffmpeg = InPackage(
      "FREI0R_PATH=" + Quote(Usr("lib/frei0r-1")) + " timeout 120 ffmpeg -v warning -i " +
      Quote(kSample) +
      " -vf " + Quote("frei0r=filter_name=vesperine:filter_params=" + params) +
      " -pix_fmt rgba -update 1 " + Quote(Work("ffmpeg.png")));
  ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err << "\nfilter_params=" << params;
  EXPECT_EQ(ffmpeg.err, "");
  const RunResult command =
      InPackage("usr/bin/vesperine key " + Quote(kSample) + " " + Quote(Work("command.png")) +
                " --color " + kScreenColor + " --similarity " + std::to_string(kSimilarity));
  ASSERT_EQ(command.status, 0) << command.err;

  const cli::Picture rendered = ReadBack(Work("ffmpeg.png")), keyed = ReadBack(Work("command.png"));
  ASSERT_EQ(rendered.width, keyed.width);
  ASSERT_EQ(rendered.height, keyed.height);
  EXPECT_TRUE(rendered.pixels == keyed.pixels) << "filter_params=" << params;
}

// MLT reads the filter's metadata from its data folder; here a copy of Debian's with the
// package's file added, so that the system's own folder stays as it is.
TEST_F(DebPackage, MeltReportsTheFilterFromThePackagesMetadata) {
  const std::string data = Work("mlt-data");
  const RunResult farm = Shell(
      "mkdir -p " + Quote(data + "/frei0r") + " && for entry in /usr/share/mlt-7/*; do [ \"${entry##*/}\" = frei0r ] || ln -s \"$entry\" " +
      Quote(data) + "/; done && ln -s /usr/share/mlt-7/frei0r/* " + Quote(data + "/frei0r/") +
      " && ln -s " + Quote(Usr("share/mlt-7/frei0r/filter_frei0r.vesperine.yml")) + " " +
      Quote(data + "/frei0r/"));
  ASSERT_EQ(farm.status, 0) << farm.err;
  const RunResult query =
      InPackage("MLT_DATA=" + Quote(data) + " FREI0R_PATH=" + Quote(Usr("lib/frei0r-1")) +
                " timeout 60 melt -query filter=frei0r.vesperine");
  ASSERT_EQ(query.status, 0) << query.err;
  EXPECT_THAT(query.out, HasSubstr("identifier: frei0r.vesperine\ntitle: Color Key (Vesperine)\n"));
  for (const params::Control& control : params::kControls)
    EXPECT_THAT(query.out, HasSubstr(std::string("title: ") + control.label + "\n")) << query.out;
  EXPECT_THAT(query.out, HasSubstr("0 to 1: 0 None, 0.5 Low, 1 High."));
  EXPECT_THAT(query.out, HasSubstr("default: \"#ffffff\""));
}

}  // namespace
}  // namespace vesperine
