#include "cli/Interruption.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace vesperine::cli {
namespace {

// A picture's run writes at most two files at once (the keyed picture and its preview); a
// sequence's, one for each of its jobs (--jobs takes at most 256).
constexpr int kTemporarySlots = 260;
int gTemporaryFolders[kTemporarySlots];
char gTemporaryNames[kTemporarySlots][PATH_MAX];
std::atomic<bool> gTemporaryRecorded[kTemporarySlots];
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

constexpr int kInterruptionSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* WhatHappened(int signal) {
  switch (signal) {
    case SIGINT: return "vesperine: interrupted (SIGINT)\n";
    case SIGTERM: return "vesperine: terminated (SIGTERM)\n";
    default: return "vesperine: hung up (SIGHUP)\n";
  }
}

void EndForSignal(int signal) {
  for (int slot = 0; slot < kTemporarySlots; ++slot)
    if (gTemporaryRecorded[slot].load())
      unlinkat(gTemporaryFolders[slot], gTemporaryNames[slot], 0);
  const char* message = WhatHappened(signal);
  // Nothing can be done about a message that cannot be written.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, strlen(message));
  _exit(128 + signal);
}

sigset_t InterruptionSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptionSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallInterruptionHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = EndForSignal;
  action.sa_mask = InterruptionSignals();  // one handler runs; a second signal waits for _exit
  for (int signal : kInterruptionSignals) {
    // An ignored signal stays ignored, as nohup and a shell's background jobs ask.
    struct sigaction inherited;
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

InterruptionsHeld::InterruptionsHeld() {
  const sigset_t held = InterruptionSignals();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

InterruptionsHeld::~InterruptionsHeld() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

int RecordTemporary(int folder, const std::string& name) {
  if (name.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (gTemporaryRecorded[slot].load()) continue;
    gTemporaryFolders[slot] = folder;
    std::memcpy(gTemporaryNames[slot], name.c_str(), name.size() + 1);
    gTemporaryRecorded[slot].store(true);
    return slot;
  }
  errno = EMFILE;
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) gTemporaryRecorded[slot].store(false);
}

}  // namespace vesperine::cli
