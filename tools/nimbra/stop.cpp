// Stop signals of the commands that write files.
#include "tools/nimbra/stop.h"

#include <atomic>
#include <csignal>
#include <string>

#include "host/platform.h"
#include "tools/nimbra/commands.h"

namespace nimbra {

namespace {

// The signal that stopped the command, 0 while none has.
std::atomic<int> gStopSignal{0};
// Set once the outputs are being put into place: a signal from then on is held.
std::atomic<bool> gCommitting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Only sets flags, which may happen on any thread at any time: the host's passes and every wait on a
// file poll the interruption, and no object that may be gone by then is reached from here.
extern "C" void OnStopSignal(int signal)
{
    if (gCommitting.load()) {
        return;
    }
    gStopSignal = signal;
    host::platform::Interrupt();
}

// The handlers stay until the process ends: the default one, back in place after the last rename,
// would end a command whose every output is written with 128 + N. A pipe's reader that goes away is a
// failed write.
void CatchStopSignals()
{
    host::platform::CatchStopSignals(OnStopSignal);
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// The shell's convention: 128 and the signal's number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
[[noreturn]] void Stopped(int signal)
{
    const std::string what = signal == SIGINT    ? "interrupted"
                             : signal == SIGTERM ? "terminated"
                                                 : "stopped by " + host::platform::StopSignalName(signal);
    throw Failure{128 + signal, what + "; nothing written"};
}

} // namespace

int RunStoppable(const std::function<int()>& command)
{
    CatchStopSignals();
    try {
        return command();
    } catch (const Failure&) {
        // Whatever failed on the way (a read or a write that the signal interrupted), the signal is why.
        const int signal = gStopSignal.load();
        if (signal != 0 && !gCommitting.load()) {
            Stopped(signal);
        }
        throw;
    }
}

void FailIfStopped()
{
    if (const int signal = gStopSignal.load()) {
        Stopped(signal);
    }
}

bool StopRequested() { return gStopSignal.load() != 0; }

void BeginCommitting()
{
    gCommitting = true;
    if (const int signal = gStopSignal.load()) {
        gCommitting = false;
        Stopped(signal);
    }
}

} // namespace nimbra
