// InterruptWatch.h: Ctrl-C and termination, caught for as long as a session
// or a window runs, so that the host can unload the plugin (which saves a
// running recording) before it exits.
#pragma once

#if !defined(_WIN32)
#  include <csignal>
#endif

namespace hostsim {

// Catches SIGINT and SIGTERM while it lives and restores the earlier handlers
// when it goes. One at a time: the signal is kept in one process-wide flag.
// A second one ends the process by it at once.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether a signal came since this watch began.
    bool interrupted() const;

private:
#if defined(_WIN32)
    using Handler = void (*)(int);
    Handler previousInt_;
    Handler previousTerm_;
#else
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
#endif
};

#if !defined(_WIN32)
// In the session's process (process/Supervisor.h): SIGINT and SIGTERM count
// when the terminal sends them, or when the supervisor passes them on, as
// this real-time signal carrying the original's number. Sent any other way,
// to the process group, they reached the supervisor as well, which passes
// them on: counting both would take one interrupt for two. Outside a watch,
// an interrupt from the supervisor ends the process by it, as it would have
// without one.
int forwardedInterruptSignal();
void takeInterruptsFrom(long supervisorProcess);
#endif

} // namespace hostsim
