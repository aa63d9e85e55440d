// How a command that writes files stops at a signal: it removes what it wrote and exits with the
// shell's status, unless its outputs are being put in place already.
#pragma once

#include <functional>

namespace nimbra {

// Runs `command` with every signal that would end it caught (Ctrl-C, SIGTERM, a hang-up, an alarm, a
// CPU-time limit, ...; not one ignored from the start). A signal stops the host's passes within a
// pixel, and the reads, writes and waits on files within a row or a step; the command, failing, removes
// what it wrote, and ends with 128 + the signal and "interrupted", "terminated" or "stopped by ...".
int RunStoppable(const std::function<int()>& command);
// Fails as a stopped command does once a signal has come.
void FailIfStopped();
// Whether a signal has come.
bool StopRequested();
// From here on the outputs are put in place, every one of them: a signal is held, and the command
// ends 0 so that its status says what is on disk. Fails as a stopped command if a signal came first.
void BeginCommitting();

} // namespace nimbra
