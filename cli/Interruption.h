// What the command does when it is stopped from outside (SIGINT, SIGTERM, SIGHUP): it removes
// the temporary files it is writing, so that an output it would have replaced stays as it was,
// says so in one line on stderr, and exits with 128 + the signal's number. The handler does only
// async-signal-safe work: unlinkat(2), write(2) and _exit(2). A signal the command was started
// with ignored (nohup, a background job of a script) stays ignored.
// SIGPIPE is ignored: a reader that goes away makes the write fail with EPIPE, and the command
// ends in order (OutputFile::readerClosed), its threads joined. SIGXFSZ is ignored too: a write
// beyond the file size limit (ulimit -f) fails with EFBIG, as one to a full disk fails, and the
// old output stays.
#pragma once

#include <signal.h>

#include <string>

namespace vesperine::cli {

void InstallInterruptionHandlers();

// The status for an output whose reader went away, as a shell reports death by SIGPIPE.
constexpr int kExitClosedPipe = 128 + SIGPIPE;

// While one lives, the signals above wait in this thread: a temporary file is made and recorded,
// or renamed and forgotten, as one step. Outputs are opened and committed on the command's main
// thread, and every thread that runs beside it then (the band pool's, a sequence's jobs) is
// started with them held, so that holding them in this thread is enough.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t saved_;  // the caller's signal mask
};

// Records a temporary file, by its name in the folder open as `folder`, for removal on
// interruption; returns its slot, or -1 with errno set. Call with the interruptions held, from
// the moment the name exists; the folder stays open until the file is forgotten.
int RecordTemporary(int folder, const std::string& name);
// Forgets a recorded temporary file (renamed into place or removed). Call with them held.
void ForgetTemporary(int slot);

}  // namespace vesperine::cli
