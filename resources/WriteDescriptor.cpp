// Build tool: writes the effect descriptor, and the resource script that embeds it in the
// Windows module, so that the type, identifier and bytes all come from the same constants.
#include <cstdio>
#include <string>

#include "resources/DescriptorBuilder.h"

namespace {

bool WriteFile(const char* path, const void* data, size_t size) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DESCRIPTOR.pipl RESOURCES.rc\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> bytes = vesperine::BuildEffectDescriptor();
  // Language neutral; the type is a name, not a number.
  const std::string script = "LANGUAGE 0, 0\n" + std::to_string(vesperine::kDescriptorResourceId) +
                             " " + vesperine::kDescriptorResourceType + " \"" + argv[1] + "\"\n";
  if (!WriteFile(argv[1], bytes.data(), bytes.size())) return 1;
  if (!WriteFile(argv[2], script.data(), script.size())) return 1;
  return 0;
}
