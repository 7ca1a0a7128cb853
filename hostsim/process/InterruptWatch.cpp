// InterruptWatch.cpp: see InterruptWatch.h.
#include "process/InterruptWatch.h"

#include <csignal>

namespace hostsim {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;
volatile std::sig_atomic_t watching = 0;

// A second interrupt ends the program at once, as the user then expects.
void endBy(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#if defined(_WIN32)

extern "C" void onInterrupt(int signal) {
    if (interruptSignal != 0) return endBy(signal);
    interruptSignal = signal;
}

#else

long supervisor = 0;

extern "C" void onInterrupt(int signal, siginfo_t* info, void*) {
    int what = signal;
    if (supervisor != 0) {
        if (signal == forwardedInterruptSignal()) {
            if (info == nullptr || info->si_pid != supervisor) return;
            what = info->si_value.sival_int;
            if (what != SIGINT && what != SIGTERM) return;
        } else if (info == nullptr || info->si_code != SI_KERNEL) {
            // Sent to the process group, the supervisor's process included:
            // it comes again from there. (The terminal's Ctrl-C reaches both,
            // and is the one the supervisor does not pass on.)
            return;
        }
    }
    if (watching == 0 || interruptSignal != 0) return endBy(what);
    interruptSignal = what;
}

void catchSignal(int signal, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_sigaction = onInterrupt;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, previous);
}

#endif

} // namespace

#if defined(_WIN32)

InterruptWatch::InterruptWatch() {
    interruptSignal = 0;
    watching = 1;
    previousInt_ = std::signal(SIGINT, onInterrupt);
    previousTerm_ = std::signal(SIGTERM, onInterrupt);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
    watching = 0;
}

#else

int forwardedInterruptSignal() { return SIGRTMIN + 2; }

void takeInterruptsFrom(long supervisorProcess) {
    supervisor = supervisorProcess;
    catchSignal(forwardedInterruptSignal(), nullptr);
}

InterruptWatch::InterruptWatch() {
    interruptSignal = 0;
    watching = 1;
    catchSignal(SIGINT, &previousInt_);
    catchSignal(SIGTERM, &previousTerm_);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    watching = 0;
}

#endif

bool InterruptWatch::interrupted() const { return interruptSignal != 0; }

} // namespace hostsim
