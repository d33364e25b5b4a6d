// The effect descriptor as a host reads it from the module, property by property.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devhost/DescriptorReader.h"
#include "devhost/DevHost.h"
#include "effect/EffectIdentity.h"
#include "resources/DescriptorBuilder.h"
#include "tests/TestCases.h"
#include "tests/conformance/LoadedModule.h"

namespace vesperine {
namespace {

using devhost::Descriptor;
using devhost::DescriptorProperty;
using testing::operator<<;

Descriptor ReadModuleDescriptor() {
  const std::vector<uint8_t>& bytes = testing::LoadedModule().descriptorBytes();
  Descriptor d;
  std::string error;
  EXPECT_TRUE(devhost::ReadDescriptor(bytes.data(), bytes.size(), &d, &error)) << error;
  return d;
}

TEST(Descriptor, HeaderAndWalkVisitElevenPropertiesToTheLastByte) {
  const std::vector<uint8_t>& bytes = testing::LoadedModule().descriptorBytes();
  ASSERT_EQ(bytes.size(), 318u);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 1);  // format version
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  const Descriptor d = ReadModuleDescriptor();
  EXPECT_EQ(d.formatVersion, 1);
  EXPECT_EQ(d.propertyCount, 11);
  EXPECT_EQ(d.properties.size(), 11u);
  EXPECT_EQ(d.end, 318u);
}

struct PropertyCase {
  const char* name;
  const char* storedKey;  // the key's bytes as they stand in the resource
  size_t offset;
  int32_t dataLength;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Counted(const std::string& text, size_t padding) {
  std::vector<uint8_t> data{uint8_t(text.size())};
  for (char c : text) data.push_back(uint8_t(c));
  data.insert(data.end(), padding, 0);
  return data;
}

class DescriptorProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(DescriptorProperties, StandAtTheirOffsetsWithTheirData) {
  const PropertyCase& c = GetParam();
  const std::vector<uint8_t>& bytes = testing::LoadedModule().descriptorBytes();
  ASSERT_GE(bytes.size(), c.offset + 16);
  const uint8_t* p = bytes.data() + c.offset;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "XVT4");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4), 4), c.storedKey);
  int32_t id, length;
  std::memcpy(&id, p + 8, 4);
  std::memcpy(&length, p + 12, 4);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(length, c.dataLength);
  ASSERT_GE(bytes.size(), c.offset + 16 + c.data.size());
  EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 16 + c.data.size()), c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Resource, DescriptorProperties,
    ::testing::Values(
        PropertyCase{"kind", "dnik", 10, 4, Bytes("TKFe")},
        PropertyCase{"name", "eman", 30, 52,
                     Counted("$$$/Vantrel/QyFilters/QyVesperine/Name=Vesperine", 3)},
        PropertyCase{"catg", "gtac", 98, 12, Counted("Obsolete", 3)},
        PropertyCase{"entry", "4668", 126, 12, Bytes(std::string("EffectMain\0\0", 12))},
        PropertyCase{"ePVR", "RVPe", 154, 4, {2, 0, 0, 0}},
        PropertyCase{"eSVR", "RVSe", 174, 4, {13, 0, 0, 0}},
        PropertyCase{"eVER", "REVe", 194, 4, {0, 0, 8, 0}},
        // Two data bytes counted, two padding bytes after them that are not.
        PropertyCase{"eINF", "FNIe", 214, 2, {0, 0, 0, 0}},
        PropertyCase{"eGLO", "OLGe", 234, 4, {0x40, 0x80, 0, 0}},
        PropertyCase{"eMNA", "ANMe", 254, 28, Counted("ZELK Legacy Key Vesperine", 2)},
        PropertyCase{"qyFL", "LFyq", 298, 4, {8, 0, 0, 0}}),
    testing::CaseName());

TEST(Descriptor, ValuesTiedToTheCode) {
  const Descriptor d = ReadModuleDescriptor();
  const DescriptorProperty* entry = d.Find(kPropEntryPointX64);
  const DescriptorProperty* version = d.Find(kPropEffectVersion);
  const DescriptorProperty* info = d.Find(kPropInfoFlags);
  ASSERT_TRUE(entry && version && info);
  EXPECT_EQ(entry->ZeroTerminatedText(), testing::LoadedModule().entryName());
  EXPECT_EQ(info->data.size(), 2u);
  EXPECT_EQ(d.properties[8].offset - d.properties[7].offset, 20u);  // eINF to eGLO

  // The version word equals the one setup writes into the reply.
  devhost::DevHost host(testing::LoadedModule().entry(), kHostAppKwel);
  ASSERT_EQ(host.Setup(), kErrNone);
  EXPECT_EQ(version->Number32(), host.reply().effectVersion);
  host.Teardown();

  for (const DescriptorProperty& p : d.properties) {
    EXPECT_EQ(p.vendorCode, DescriptorCode("4TVX")) << devhost::CodeText(p.key);
    EXPECT_EQ(p.propertyId, 0) << devhost::CodeText(p.key);
  }
  EXPECT_EQ(d.Find(kPropName)->CountedText().size(), 48u);
  EXPECT_EQ(d.Find(kPropCategory)->CountedText(), "Obsolete");
  EXPECT_EQ(d.Find(kPropMatchName)->CountedText().size(), 25u);
}

struct MalformedCase {
  const char* name;
  size_t keep;           // bytes of the real descriptor kept
  size_t lengthAt;       // offset of a dataLength to overwrite, or 0
  int32_t length;
  const char* reason;
};

class MalformedDescriptor : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptor, IsRefusedWithAReason) {
  const MalformedCase& c = GetParam();
  std::vector<uint8_t> bytes = BuildEffectDescriptor();
  if (c.lengthAt != 0) std::memcpy(&bytes[c.lengthAt], &c.length, 4);
  bytes.resize(c.keep);
  Descriptor d;
  std::string error;
  EXPECT_FALSE(devhost::ReadDescriptor(bytes.data(), bytes.size(), &d, &error));
  EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, MalformedDescriptor,
    ::testing::Values(MalformedCase{"NoHeader", 9, 0, 0, "no room for its header"},
                      MalformedCase{"CutInsideAProperty", 300, 0, 0, "runs past the end"},
                      MalformedCase{"LengthPastTheEnd", 318, 22, 4000, "claims 4000 data bytes"},
                      MalformedCase{"NegativeLength", 318, 22, -4, "claims -4 data bytes"}),
    testing::CaseName());

TEST(Descriptor, TrailingBytesAreRefused) {
  std::vector<uint8_t> bytes = BuildEffectDescriptor();
  bytes.push_back(0);
  Descriptor d;
  std::string error;
  EXPECT_FALSE(devhost::ReadDescriptor(bytes.data(), bytes.size(), &d, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("follow the last property"));
}

}  // namespace
}  // namespace vesperine
