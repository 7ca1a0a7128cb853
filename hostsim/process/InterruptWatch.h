// InterruptWatch.h: Ctrl-C and termination, caught for as long as a session
// or a window runs, so that the host can unload the plugin (which saves a
// running recording) before it exits.
#pragma once

namespace hostsim {

// Catches SIGINT and SIGTERM while it lives and restores the earlier handlers
// when it goes. One at a time: the signal is kept in one process-wide flag.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether a signal came since this watch began.
    bool interrupted() const;

private:
    using Handler = void (*)(int);
    Handler previousInt_;
    Handler previousTerm_;
};

} // namespace hostsim
