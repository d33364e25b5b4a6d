// The module as a file: what it exports and imports, and the descriptor a host finds in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effect/EffectIdentity.h"
#include "resources/DescriptorBuilder.h"
#include "tests/conformance/LoadedModule.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesperine {
namespace {

using ::testing::ElementsAre;

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModuleImage, DiscoveryTakesTheEntryPointNameFromTheDescriptor) {
  const devhost::EffectModule& module = testing::LoadedModule();
  EXPECT_EQ(module.entryName(), kEntryPointName);
  EXPECT_NE(module.entry(), nullptr);
#if defined(_WIN32)
  EXPECT_EQ(module.descriptorSource(), "resource");
#endif
}

TEST(ModuleImage, DescriptorFoundEqualsTheBytesTheBuildWrote) {
  const devhost::EffectModule& module = testing::LoadedModule();
  const std::vector<uint8_t> written =
      ReadFileBytes(devhost::ExecutableDirectory() + VESPERINE_DESCRIPTOR_FILE);
  // This comes before the comparisons because a missing file reads as zero bytes, which would
  // equal an empty descriptor from the module.
  ASSERT_EQ(written.size(), 318u);
  EXPECT_EQ(module.descriptorBytes(), written);
  EXPECT_EQ(BuildEffectDescriptor(), written);
}

#if defined(_WIN32)

// Walks the module's own headers as the loader mapped them.
class PeImage {
 public:
  // An HMODULE is the address at which the loader mapped the image, so the DOS header sits right
  // there and e_lfanew leads from it to the NT headers.
  explicit PeImage(HMODULE module) : base_(reinterpret_cast<const uint8_t*>(module)) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
    nt_ = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base_ + dos->e_lfanew);
  }

  // Returns one entry for each named export plus one "#ordinal" for each function beyond the
  // number of names. With 1 name and 3 functions the result is that name and two "#ordinal"
  // entries. An empty export directory gives an empty list.
  std::vector<std::string> ExportedNames() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& dir =
        nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.Size == 0) return names;
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    const auto* nameRvas = At<DWORD>(exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.push_back(At<char>(nameRvas[i]));
    // Exports by ordinal alone have no name; count them as something else exported.
    for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i)
      names.push_back("#ordinal");
    return names;
  }

  std::vector<std::string> ImportedLibraries() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& dir =
        nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.Size == 0) return names;
    // The import table carries no count; it ends at a descriptor filled with zeros, which is why
    // Name is the loop's stop condition.
    for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0; ++d)
      names.push_back(At<char>(d->Name));
    return names;
  }

  bool Is64Bit() const { return nt_->FileHeader.Machine == IMAGE_FILE_MACHINE_AMD64; }

 private:
  template <class T>
  const T* At(DWORD rva) const {
    // An RVA counts from the mapped base, so adding it is enough here. The same sum over the raw
    // bytes of the file would be wrong, since sections lie at other offsets on disk.
    return reinterpret_cast<const T*>(base_ + rva);
  }
  const uint8_t* base_;
  const IMAGE_NT_HEADERS64* nt_;
};

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Ignores case, as import tables spell names freely: "KERNEL32.dll" becomes "kernel32.dll" and
// matches. The rfind at position 0 is a prefix test that accepts the whole api-ms-win- family.
bool IsSystemLibrary(const std::string& name) {
  static const char* const kSystem[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                        "user32.dll",   "advapi32.dll", "ucrtbase.dll"};
  const std::string lower = Lower(name);
  if (lower.rfind("api-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kSystem), std::end(kSystem), lower) != std::end(kSystem);
}

TEST(WindowsModule, ExportsOnlyEffectMain) {
  PeImage image(static_cast<HMODULE>(testing::LoadedModule().nativeHandle()));
  EXPECT_TRUE(image.Is64Bit());
  // ElementsAre matches the complete list, so a second name or an "#ordinal" entry fails the test
  // too.
  EXPECT_THAT(image.ExportedNames(), ElementsAre("EffectMain"));
}

TEST(WindowsModule, ImportsOnlySystemLibraries) {
  PeImage image(static_cast<HMODULE>(testing::LoadedModule().nativeHandle()));
  const std::vector<std::string> imports = image.ImportedLibraries();
  // Without this check an empty list would let the loop below pass without testing a single name.
  EXPECT_FALSE(imports.empty());
  for (const std::string& name : imports) EXPECT_TRUE(IsSystemLibrary(name)) << name;
}

TEST(WindowsModule, DescriptorResourceIsNamedTypeLanguageNeutral) {
  auto module = static_cast<HMODULE>(testing::LoadedModule().nativeHandle());
  // FindResourceExA takes the language explicitly, so this looks for the neutral entry itself and
  // not for one chosen by the user's locale.
  HRSRC neutral = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(SizeofResource(module, neutral), 318u);
  // The type is the name "PIPL", not a number.
  EXPECT_EQ(FindResourceExA(module, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(16000),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
            nullptr);
}

#endif

}  // namespace
}  // namespace vesperine
