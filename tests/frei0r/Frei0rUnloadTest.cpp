// The frei0r module as a host loads and unloads it: the threads it starts for a frame's bands
// end with f0r_deinit, and with dlclose for a host that unloads it without deinitialising.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/Frei0rApi.h"

namespace {

const std::string kModule = std::string(VESPERINE_FREI0R_DIR) + "/vesperine.so";

int ThreadsOfProcess() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// A joined thread leaves the process's task list a moment after the join returns.
int ThreadsOnceSettledAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ThreadsOfProcess();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadsOfProcess();
  }
  return count;
}

template <class Function>
Function Symbol(void* module, const char* name) {
  return reinterpret_cast<Function>(dlsym(module, name));
}

// Renders one frame large enough to be cut into bands.
void RenderAFrame(void* module) {
  constexpr unsigned kWidth = 1280, kHeight = 720;
  auto construct = Symbol<f0r_instance_t (*)(unsigned, unsigned)>(module, "f0r_construct");
  auto update = Symbol<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
      module, "f0r_update");
  auto destruct = Symbol<void (*)(f0r_instance_t)>(module, "f0r_destruct");
  ASSERT_NE(construct, nullptr);
  ASSERT_NE(update, nullptr);
  ASSERT_NE(destruct, nullptr);
  f0r_instance_t instance = construct(kWidth, kHeight);
  ASSERT_NE(instance, nullptr);
  std::vector<uint32_t> in(size_t(kWidth) * kHeight, 0xFF00FF00u), out(in.size());
  update(instance, 0.0, in.data(), out.data());
  destruct(instance);
}

TEST(Frei0rUnload, NoPoolThreadOutlivesTheModule) {
  struct Case {
    const char* name;
    bool deinit;
  };
  const Case cases[] = {{"f0r_deinit, then dlclose", true}, {"dlclose alone", false}};
  setenv("VESPERINE_THREADS", "4", 1);
  const int before = ThreadsOfProcess();
  ASSERT_GT(before, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* module = dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto init = Symbol<int (*)()>(module, "f0r_init");
    auto deinit = Symbol<void (*)()>(module, "f0r_deinit");
    ASSERT_NE(init, nullptr);
    ASSERT_NE(deinit, nullptr);
    ASSERT_EQ(init(), 1);
    RenderAFrame(module);
    EXPECT_EQ(ThreadsOfProcess(), before + 3) << "four threads: the host's and three workers";
    if (c.deinit) {
      deinit();
      EXPECT_EQ(ThreadsOnceSettledAt(before), before);
    }
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    EXPECT_EQ(ThreadsOnceSettledAt(before), before);
  }
  unsetenv("VESPERINE_THREADS");
}

}  // namespace
