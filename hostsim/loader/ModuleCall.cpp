// ModuleCall.cpp: see ModuleCall.h.
//
// What runs once a call has gone wrong beyond repair (a fatal signal, a call
// that never returns) runs in a signal handler or beside a thread stuck in
// the module, which may hold any lock, the allocator's included. So the line
// is put together in a buffer on the stack from texts made beforehand, and
// goes out in one write(2); the process ends through _exit (Windows:
// TerminateProcess), which runs nothing of the module's.
#include "loader/ModuleCall.h"

#include "loader/DynamicLibrary.h"
#if defined(_WIN32)
#  include "loader/ExceptionName.h"
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <typeinfo>

#if defined(__GXX_ABI_VERSION)
#  include <cxxabi.h>
#endif

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <csignal>
#else
#  include <csignal>
#  include <dlfcn.h>
#  include <pthread.h>
#  include <sys/mman.h>
#  include <sys/resource.h>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {

// Long enough for any message an exception carries in practice; a longer one
// is cut there rather than read without end.
constexpr std::size_t longestMessage = 4096;

// One line of text put together without allocating.
class Line {
public:
    Line& operator<<(const char* text) {
        while (*text != '\0' && length_ < sizeof text_ - 1) text_[length_++] = *text++;
        return *this;
    }
    // Writes the line (with its newline) to standard error, then ends the
    // process with status 1.
    [[noreturn]] void endProcess() {
        text_[length_++] = '\n';
#if defined(_WIN32)
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text_, static_cast<DWORD>(length_), &written, nullptr);
        TerminateProcess(GetCurrentProcess(), 1);
        std::abort(); // not reached
#else
        std::size_t done = 0;
        while (done < length_) {
            auto count = ::write(2, text_ + done, length_ - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        _exit(1);
#endif
    }

private:
    char text_[512];
    std::size_t length_ = 0;
};

// Under a supervisor: notes what the handler saw, for the supervisor's line.
void recordFault(std::int64_t code, const char* name, const char* call) {
    CallRecord& record = *moduleCallState::record;
    storeCallName(record.faultName, name);
    storeCallName(record.faultCall, call);
    record.faultThread.store(moduleCallState::hostThread     ? faultThreadHost
                             : moduleCallState::moduleThread ? faultThreadModule
                                                             : faultThreadOther,
                             std::memory_order_relaxed);
    record.fault.store(code, std::memory_order_release);
}

[[noreturn]] void reportCrash(const char* call, const char* what) {
    Line line;
    line << "zandrel-host: the module crashed in " << call << " (" << what << ")";
    line.endProcess();
}

// ---------------------------------------------------------------------------
// The watchdog: a thread that looks at the call in progress now and then.
// A call is one the watchdog has seen in progress, with no other call begun
// since, for the whole timeout.
// ---------------------------------------------------------------------------

class Watchdog {
public:
    explicit Watchdog(double timeoutSeconds)
        : timeout_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds))),
          // Often enough that a hang is reported soon after the timeout,
          // seldom enough to cost nothing.
          period_(std::min<Clock::duration>(timeout_ / 8, std::chrono::milliseconds(250))) {
        std::snprintf(seconds_, sizeof seconds_, "%g", timeoutSeconds);
        thread_ = std::thread([this] { run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    void run() {
        std::unique_lock lock(mutex_);
        const char* watched = nullptr;
        std::uint64_t watchedNumber = 0;
        Clock::time_point since{};
        while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
            // The count before and after the name: both belong to one call.
            const std::uint64_t number = moduleCallState::begun.load(std::memory_order_relaxed);
            const char* call = moduleCallState::call.load(std::memory_order_relaxed);
            if (call == nullptr || number != moduleCallState::begun.load(std::memory_order_relaxed)) {
                watched = nullptr;
                continue;
            }
            const auto now = Clock::now();
            if (watched == nullptr || number != watchedNumber) {
                watched = call;
                watchedNumber = number;
                since = now;
                continue;
            }
            if (now - since >= timeout_) {
                Line line;
                line << "zandrel-host: the module did not return from " << call << " within " << seconds_ << " s";
                line.endProcess();
            }
        }
    }

    const Clock::duration timeout_;
    const Clock::duration period_;
    char seconds_[32];
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<Watchdog> watchdog;

// A C++ runtime that gives up (an exception out of a destructor, out of a
// noexcept function) calls std::terminate, whose default handler prints the
// exception and aborts. Inside a plugin call the abort is reported as the
// module's crash, in one line: the runtime's own lines would only come first.
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate() {
    if (moduleCallState::threadCall != nullptr) std::abort();
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

#if defined(_WIN32)

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// Under a supervisor, the process ends with the exception's code as its exit
// status, as Windows ends it, but without handing it to a debugger first.
[[noreturn]] void endWithException(DWORD code, const char* name, const char* call) {
    recordFault(static_cast<std::int64_t>(code), name, call);
    TerminateProcess(GetCurrentProcess(), code);
    std::abort(); // not reached
}

// Called for a structured exception nobody handled: the Windows counterpart
// of a fatal signal. Exceptions that something handles (the C++ runtime's own
// among them) never get here.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    const char* call = moduleCallState::threadCall;
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    const char* name = exceptionName(code);
    if (moduleCallState::record != nullptr) {
        if (call != nullptr || !moduleCallState::hostThread) endWithException(code, name != nullptr ? name : "", call);
        // The host's own: the supervisor is told so, and the crash goes on.
        recordFault(static_cast<std::int64_t>(code), name != nullptr ? name : "", nullptr);
    }
    if (call != nullptr && name != nullptr) reportCrash(call, name);
    return previousFilter != nullptr ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// A stack overflow is reported as soon as it happens, before any frame's
// handler runs: what is left of the stack may not last through the search
// for one.
LONG WINAPI onStackOverflow(EXCEPTION_POINTERS* pointers) {
    const char* call = moduleCallState::threadCall;
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    if (moduleCallState::record != nullptr && (call != nullptr || !moduleCallState::hostThread)) {
        endWithException(EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", call);
    }
    if (call != nullptr) reportCrash(call, "EXCEPTION_STACK_OVERFLOW");
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() (the module shares the system's C runtime, so its abort too)
// raises SIGABRT; its default handler ends the process with status 3.
void onAbort(int) {
    const char* call = moduleCallState::threadCall;
    if (moduleCallState::record != nullptr && (call != nullptr || !moduleCallState::hostThread)) {
        // The status abort() would end with; the record tells it apart.
        recordFault(SIGABRT, "SIGABRT", call);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    if (call != nullptr) reportCrash(call, "SIGABRT");
    // The runtime has set SIGABRT back to its default: abort() goes on.
}

// Room kept on each thread's stack for the filter, after a stack overflow
// has used up the rest.
constexpr ULONG stackKeptForHandler = 64 * 1024;

#else

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* fatalSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr std::size_t fatalSignalCount = sizeof fatalSignals / sizeof fatalSignals[0];
// What was there before: the default, or a sanitizer's handler.
struct sigaction previousActions[fatalSignalCount];

// Enough for the handler, and for a sanitizer's handler it hands on to.
constexpr std::size_t alternateStackSize = 256 * 1024;

extern "C" void onFatalSignal(int signal, siginfo_t* info, void*) {
    std::size_t index = 0;
    while (index < fatalSignalCount && fatalSignals[index] != signal) ++index;
    if (index == fatalSignalCount) return;
    const char* call = moduleCallState::threadCall;
    if (moduleCallState::record != nullptr) {
        recordFault(signal, fatalSignalNames[index], call);
        if (call != nullptr || !moduleCallState::hostThread) {
            // The module's: the supervisor says so. The signal ends the
            // process as it would have without this handler (the module's
            // fault is no reason for a core dump of the host, nor for a
            // sanitizer's report).
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            sigaction(signal, &byDefault, nullptr);
            if (info == nullptr || info->si_code <= 0) raise(signal);
            return;
        }
    } else if (call != nullptr) {
        reportCrash(call, fatalSignalNames[index]);
    }
    // Not the module's fault: the host's own. Put back what was there and
    // let it happen again as if this handler had never been: a fault
    // repeats when the instruction runs again; a signal that was sent (an
    // abort() included) is sent once more, and arrives when this returns.
    sigaction(signal, &previousActions[index], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

#endif

} // namespace

std::string describeModuleException(const char* operation) {
    const std::string prefix = std::string(operation) + " failed";
    try {
        throw;
    } catch (const std::exception& error) {
        const ModuleText message = readModuleText(error.what(), longestMessage);
        switch (message.state) {
        case ModuleText::State::whole: return prefix + ": " + message.text;
        case ModuleText::State::cut: return prefix + ": " + message.text + "...";
        case ModuleText::State::empty: return prefix + ": (an empty message)";
        case ModuleText::State::null: return prefix + ": (no message)";
        case ModuleText::State::unreadable: return prefix + ": (its message lies in unreadable memory)";
        }
        return prefix;
    } catch (...) {
#if defined(__GXX_ABI_VERSION)
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            const ModuleText mangled = readModuleText(type->name(), longestMessage);
            if (mangled.state == ModuleText::State::whole) {
                int status = 0;
                char* readable = abi::__cxa_demangle(mangled.text.c_str(), nullptr, nullptr, &status);
                std::string name = status == 0 && readable != nullptr ? readable : mangled.text;
                std::free(readable);
                return prefix + " with an exception of type " + name + " (not a std::exception)";
            }
        }
#endif
        return prefix + " with an exception of unknown type (not a std::exception)";
    }
}

void recordCall(CallRecord& record, const char* name, std::int64_t since, bool entering) noexcept {
    const std::uint32_t sequence = record.sequence.load(std::memory_order_relaxed);
    record.sequence.store(sequence + 1, std::memory_order_relaxed);
    const std::uint32_t depth = record.depth.load(std::memory_order_relaxed);
    record.depth.store(entering ? depth + 1 : (depth > 0 ? depth - 1 : 0), std::memory_order_release);
    storeCallName(record.call, name);
    record.sinceNanoseconds.store(since, std::memory_order_release);
    record.sequence.store(sequence + 2, std::memory_order_release);
}

void endForkedProcess() noexcept {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 0);
    std::abort(); // not reached
#else
    _exit(0);
#endif
}

#if defined(_WIN32)
int moduleThreadsRunning() noexcept { return 0; }
#else
namespace {
std::atomic<int> runningModuleThreads{0};
} // namespace
int moduleThreadsRunning() noexcept { return runningModuleThreads.load(); }
#endif

void watchModuleCalls(double timeoutSeconds, CallRecord* record) {
    moduleCallState::record = record;
    moduleCallState::hostThread = true;
    previousTerminate = std::set_terminate(onTerminate);
#if defined(_WIN32)
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    AddVectoredExceptionHandler(1, onStackOverflow);
    std::signal(SIGABRT, onAbort);
    ULONG kept = stackKeptForHandler;
    SetThreadStackGuarantee(&kept);
#else
    static ModuleCallThread mainThread;
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatalSignalCount; ++i) sigaction(fatalSignals[i], &action, &previousActions[i]);
    // A process the module forks returns into the host with the host's whole
    // session ahead of it: it must end there instead.
    static bool forkWatched = false;
    if (!forkWatched) {
        pthread_atfork(nullptr, nullptr,
                       [] { moduleCallState::forkedByModule.store(true, std::memory_order_relaxed); });
        forkWatched = true;
    }
#endif
    if (timeoutSeconds > 0) watchdog = std::make_unique<Watchdog>(timeoutSeconds);
}

#if defined(_WIN32)

ModuleCallThread::ModuleCallThread() {
    moduleCallState::hostThread = true;
    ULONG kept = stackKeptForHandler;
    SetThreadStackGuarantee(&kept);
}

ModuleCallThread::~ModuleCallThread() = default;

#else

ModuleCallThread::ModuleCallThread() {
    moduleCallState::hostThread = true;
    // A thread may have one already (AddressSanitizer gives every thread
    // one for its own handler): the handler runs on that as well.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    void* stack = mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return; // a stack overflow then ends as a plain crash
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = alternateStackSize;
    if (sigaltstack(&alternate, nullptr) != 0) {
        munmap(stack, alternateStackSize);
        return;
    }
    stack_ = stack;
}

ModuleCallThread::~ModuleCallThread() {
    if (stack_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(stack_, alternateStackSize);
}

#endif

} // namespace hostsim

#if !defined(_WIN32)

// Every thread started in the process passes here, the module's included:
// zandrel-host exports this definition, which the module's calls then reach
// before the C library's. A thread started during a plugin call, or by a
// thread the module started, is the module's: it is counted while it runs
// and known as such if it faults.
namespace {

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

extern "C" void* startModuleThread(void* data) {
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    hostsim::moduleCallState::moduleThread = true;
    struct Count {
        ~Count() { hostsim::runningModuleThreads.fetch_sub(1); }
    } count;
    return start.routine(start.argument);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    using namespace hostsim::moduleCallState;
    if (threadCall == nullptr && !moduleThread) return next(thread, attributes, routine, argument);
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr) return EAGAIN;
    // Counted from now: the host may look before the thread has begun.
    hostsim::runningModuleThreads.fetch_add(1);
    const int result = next(thread, attributes, startModuleThread, start);
    if (result != 0) {
        hostsim::runningModuleThreads.fetch_sub(1);
        delete start;
    }
    return result;
}

#endif
