// ModuleCall.h: the one boundary through which every call into a plugin
// module passes, and what the host does when a call never comes back.
//
// The loader's checks cannot foresee everything a module does once it runs.
// So the host always knows which plugin call is in progress (createFunc,
// onLoad, a tick, a setting's change callback, attachGuiContext,
// drawSettings, settingsName, onUnload, destroyFunc), and:
//   - an exception out of the call, of any type, becomes text before the call
//     returns (the exception object and its what() may lie in the module,
//     which may be unloaded next);
//   - a fatal signal during the call (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
//     SIGABRT; on Windows the matching structured exceptions) ends the host
//     with one line, `zandrel-host: the module crashed in CALL (SIGNAME)`,
//     and exit status 1;
//   - a call still running after the timeout ends the host with
//     `zandrel-host: the module did not return from CALL within N s`, exit 1.
// A fault outside every plugin call is the host's own: it stays a crash, with
// whatever handler was there before (the default one, or a sanitizer's).
//
// zandrel-host runs its session under a supervisor (process/Supervisor.h),
// since whatever runs in the process, the module included, can switch these
// handlers off. There the boundary also writes the call in progress into the
// record it shares with the supervisor (CallRecord.h), the handlers only note
// what they saw there and let the signal end the process, the supervisor says
// the one line and keeps the time. Without a record (the tests of this
// boundary) the process reports for itself, as above.
//
// Marking a call costs two relaxed stores on the way in and out, and with a
// record a few more and a read of the steady clock: the tick path runs
// through it at every tick.
#pragma once

#include "loader/CallRecord.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace hostsim {

// A plugin call that failed: its text, copied while the module was loaded.
class ModuleFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace moduleCallState {
// The call in progress on this thread (a string literal), or null: what the
// fatal-signal handler reads.
inline thread_local const char* threadCall = nullptr;
// The call in progress anywhere, and a count of calls begun: what the
// watchdog reads from its own thread. The host makes one call at a time.
inline std::atomic<const char*> call{nullptr};
inline std::atomic<std::uint64_t> begun{0};
// The record shared with the supervisor, or null.
inline CallRecord* record = nullptr;
// Whether this thread is one the host runs (the main thread, the window's
// tick thread): a fault outside every call on any other thread is not the
// host's.
inline thread_local bool hostThread = false;
// Whether this thread is one the module started, in a call or from a thread
// of its own (POSIX: the host sees every thread start).
inline thread_local bool moduleThread = false;
// Set in a process the module forked: it must never go on with the host's
// session, so it ends as soon as a call returns into the host.
inline std::atomic<bool> forkedByModule{false};
} // namespace moduleCallState

// Ends a process the module forked, running nothing of the host's (no
// buffered output is written twice, no destructor meets a thread that is not
// there).
[[noreturn]] void endForkedProcess() noexcept;

// Writes the call in progress into the shared record, if there is one.
void recordCall(CallRecord& record, const char* name, std::int64_t since, bool entering) noexcept;

// Marks a call into the module for as long as it lives. `name` must be a
// string literal (it is read from a signal handler).
class ModuleCall {
public:
    explicit ModuleCall(const char* name) noexcept : previous_(moduleCallState::threadCall) {
        using namespace moduleCallState;
        threadCall = name;
        // Only the thread in the call writes these: a load and a store, no
        // read-modify-write.
        begun.store(begun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        call.store(name, std::memory_order_relaxed);
        if (record != nullptr) {
            previousSince_ = record->sinceNanoseconds.load(std::memory_order_relaxed);
            recordCall(*record, name, callRecordClock(), true);
        }
        // The signal handler runs on this thread, between any two
        // instructions: the stores must be done (not merged with the next
        // ones, nor moved) before the call starts. No instruction; it only
        // binds the compiler.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~ModuleCall() {
        // Before anything is written: the record is shared with the process
        // the module was forked from.
        if (moduleCallState::forkedByModule.load(std::memory_order_relaxed)) endForkedProcess();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        moduleCallState::threadCall = previous_;
        moduleCallState::call.store(previous_, std::memory_order_relaxed);
        if (moduleCallState::record != nullptr) recordCall(*moduleCallState::record, previous_, previousSince_, false);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    const char* previous_; // a call that this one is nested in, on this thread
    std::int64_t previousSince_ = 0; // when that one began
};

// Inside a catch block of a plugin call: what failed, as one line of text
// ("onLoad failed: MESSAGE"). what() is read through a probe that cannot
// fault and copied; an exception that is no std::exception is named by its
// type where the C++ ABI tells it.
std::string describeModuleException(const char* operation);

// Runs one call into the module as `operation`. Returns the failure's text if
// it threw, else nothing. The call stays marked through the catch: what() and
// the exception's destructor are the module's code too.
template <typename Call>
std::string callIntoModule(const char* operation, Call&& call) {
    ModuleCall inCall(operation);
    try {
        call();
        return {};
    } catch (...) {
        return describeModuleException(operation);
    }
}

// Starts watching plugin calls for the whole process: the fatal-signal
// handlers (Windows: the unhandled-exception filter and SIGABRT), an
// alternate signal stack for the calling thread, a handler that marks a
// process the module forks, and, unless `timeoutSeconds` is 0, the watchdog
// thread. With a `record`, the calls are written into it for a supervisor
// (which keeps the time itself: give 0). Once, from main, before any plugin
// call.
void watchModuleCalls(double timeoutSeconds, CallRecord* record = nullptr);

// How many threads the module started are running now (POSIX; 0 elsewhere):
// once it is unloaded, none may be left to run its code.
int moduleThreadsRunning() noexcept;

// An alternate signal stack for the thread that creates it, for as long as it
// lives (Windows: stack kept in reserve for the handler), so that a module
// that runs the thread's stack out is still reported. For every other thread
// that calls into the module (the window's tick thread).
class ModuleCallThread {
public:
    ModuleCallThread();
    ~ModuleCallThread();
    ModuleCallThread(const ModuleCallThread&) = delete;
    ModuleCallThread& operator=(const ModuleCallThread&) = delete;

private:
    void* stack_ = nullptr;
};

} // namespace hostsim
