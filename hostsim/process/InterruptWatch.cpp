// InterruptWatch.cpp: see InterruptWatch.h.
#include "process/InterruptWatch.h"

#include <csignal>

namespace hostsim {

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void onInterrupt(int signal) {
    interruptSignal = signal;
    // A second Ctrl-C ends the program at once, as the user then expects.
    std::signal(signal, SIG_DFL);
}

} // namespace

InterruptWatch::InterruptWatch() {
    interruptSignal = 0;
    previousInt_ = std::signal(SIGINT, onInterrupt);
    previousTerm_ = std::signal(SIGTERM, onInterrupt);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previousInt_);
    std::signal(SIGTERM, previousTerm_);
}

bool InterruptWatch::interrupted() const { return interruptSignal != 0; }

} // namespace hostsim
