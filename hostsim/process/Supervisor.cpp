// Supervisor.cpp: see Supervisor.h.
#include "process/Supervisor.h"

#include "loader/CallRecord.h"
#include "process/InterruptWatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#if defined(_WIN32)
#  include "loader/ExceptionName.h"

#  include <optional>
#else
#  include <cerrno>
#  include <csignal>
#  include <ctime>
#  include <dirent.h>
#  include <sys/mman.h>
#  include <sys/prctl.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace hostsim {

namespace {

// How often the supervisor looks at the call in progress: often enough that
// a hang is reported soon after the timeout, seldom enough to cost nothing.
double watchPeriodSeconds(double timeoutSeconds) { return std::clamp(timeoutSeconds / 8, 0.001, 0.25); }

void sayLine(const std::string& line) {
    std::fprintf(stderr, "zandrel-host: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string callTimeoutText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The record's text fields hold what the session's process copied, bounded;
// a module may have scribbled on them, so they are shown escaped.
std::string shownName(const char* name) {
    std::string text;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += *c;
        }
    }
    return text;
}

std::string faultName(const CallRecord& record) {
    char name[CallRecord::nameSize];
    copyCallName(record.faultName, name);
    return shownName(name);
}

std::string faultCall(const CallRecord& record) {
    char name[CallRecord::nameSize];
    copyCallName(record.faultCall, name);
    return shownName(name);
}

// Whether the session's process ran out of time in a call.
bool callHung(const CallRecord& record, double timeoutSeconds, std::string& call) {
    if (timeoutSeconds <= 0) return false;
    const CallSnapshot snapshot = readCallRecord(record);
    if (!snapshot.inCall) return false;
    const auto elapsed = static_cast<double>(callRecordClock() - snapshot.sinceNanoseconds) * 1e-9;
    if (elapsed < timeoutSeconds) return false;
    call = shownName(snapshot.call);
    return true;
}

// What to say, and the status to end with, once the session's process has
// ended with `exitStatus` (a normal end) or by a signal or exception named
// `ending`: the call it ended in, if any.
struct Verdict {
    std::string line; // empty: nothing to say
    int status = 1;
};

Verdict exitVerdict(const CallRecord& record, int exitStatus) {
    if (record.sessionEnded.load(std::memory_order_acquire) != 0) return {"", exitStatus};
    const CallSnapshot snapshot = readCallRecord(record);
    const std::string status = "exit status " + std::to_string(exitStatus);
    if (snapshot.inCall) return {"the module ended the process in " + shownName(snapshot.call) + " (" + status + ")"};
    return {"the session's process ended outside any plugin call, before the session did (" + status + ")"};
}

// A crash: `name` is the signal's or the exception's name. `hostsOwn` is set
// when the session's handler saw it come on a host thread outside every call.
Verdict crashVerdict(const CallRecord& record, const std::string& name, bool& hostsOwn) {
    hostsOwn = false;
    const bool handled = record.fault.load(std::memory_order_acquire) != 0;
    const std::string handledName = handled ? faultName(record) : "";
    const std::string shown = handledName.empty() ? name : handledName;
    // The handler knows the thread it ran on: a crash on another thread while
    // the host is in a call is not that call's.
    std::string call = handled ? faultCall(record) : "";
    if (!handled) {
        const CallSnapshot snapshot = readCallRecord(record);
        if (snapshot.inCall) call = shownName(snapshot.call);
    }
    if (!call.empty()) return {"the module crashed in " + call + " (" + shown + ")"};
    if (handled && record.faultThread.load(std::memory_order_relaxed) == faultThreadHost) {
        hostsOwn = true;
        return {};
    }
    if (handled && record.faultThread.load(std::memory_order_relaxed) == faultThreadModule) {
        return {"a thread the module started crashed outside any plugin call (" + shown + ")"};
    }
    if (handled && record.faultThread.load(std::memory_order_relaxed) == faultThreadOther) {
        return {"a thread the host did not start crashed outside any plugin call (" + shown + ")"};
    }
    return {"the session was killed by " + shown + " outside any plugin call"};
}

#if defined(_WIN32)

// The session's process: started as this program again, with this argument
// first, naming the shared record's mapping (a handle it inherits).
constexpr std::string_view sessionArgument = "--session-process=";
std::optional<HANDLE> sessionMapping;

// Ctrl-C reaches every process on the console: the session's handles it; the
// supervisor waits for it to end. (A handler, unlike ignoring the event, is
// not inherited.)
BOOL WINAPI waitForTheSession(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// The command line this process was started with, the argument above put
// after the program's name.
std::wstring sessionCommandLine(HANDLE mapping) {
    const std::wstring line = GetCommandLineW();
    std::size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring::npos) end = line.size();
    }
    const std::string argument =
        std::string(sessionArgument) + std::to_string(reinterpret_cast<std::uintptr_t>(mapping));
    return line.substr(0, end) + L" " + std::wstring(argument.begin(), argument.end()) + line.substr(end);
}

int runSessionHere(CallRecord* record, const std::function<int(CallRecord*)>& session) {
    try {
        const int status = session(record);
        if (record != nullptr) record->sessionEnded.store(1, std::memory_order_release);
        return status;
    } catch (...) {
        if (record != nullptr) record->sessionEnded.store(1, std::memory_order_release);
        throw;
    }
}

int superviseChild(HANDLE process, HANDLE job, CallRecord& record, double timeoutSeconds) {
    const DWORD period =
        timeoutSeconds > 0 ? static_cast<DWORD>(watchPeriodSeconds(timeoutSeconds) * 1000 + 0.5) : INFINITE;
    for (;;) {
        if (WaitForSingleObject(process, period) != WAIT_TIMEOUT) break;
        std::string call;
        if (callHung(record, timeoutSeconds, call)) {
            TerminateJobObject(job, 1);
            sayLine("the module did not return from " + call + " within " + callTimeoutText(timeoutSeconds) + " s");
            return 1;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Whatever the session started goes with it.
    TerminateJobObject(job, code);
    const char* name = exceptionName(code);
    if (record.fault.load(std::memory_order_acquire) == 0 && name == nullptr) {
        const Verdict verdict = exitVerdict(record, static_cast<int>(code));
        if (!verdict.line.empty()) sayLine(verdict.line);
        return verdict.status;
    }
    char unnamed[32];
    std::snprintf(unnamed, sizeof unnamed, "exception 0x%08lX", static_cast<unsigned long>(code));
    bool hostsOwn = false;
    const Verdict verdict = crashVerdict(record, name != nullptr ? name : unnamed, hostsOwn);
    // The host's own crash ends the supervisor as it ended the session.
    if (hostsOwn) return static_cast<int>(code);
    sayLine(verdict.line);
    return verdict.status;
}

#else

const char* signalName(int signal, char (&buffer)[32]) {
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation != nullptr) {
        std::snprintf(buffer, sizeof buffer, "SIG%s", abbreviation);
    } else {
        std::snprintf(buffer, sizeof buffer, "signal %d", signal);
    }
    return buffer;
}

// The processes whose parent is this one, zombies included.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR* folder = opendir("/proc");
    if (folder == nullptr) return children;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = std::fopen(path, "re");
        if (stat == nullptr) continue;
        char text[1024] = {};
        const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        text[length] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, ')' included.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
            children.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(folder);
    return children;
}

// Ends every process left below this one (the session's process, if it still
// runs, and whatever it started, which this subreaper adopts as their parents
// end), and reaps them. Returns the session's status if it was reaped here.
void endDescendants(pid_t session, int* sessionStatus) {
    for (;;) {
        const std::vector<pid_t> children = childProcesses();
        for (pid_t child : children) kill(child, SIGKILL);
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, children.empty() ? WNOHANG : 0);
        if (reaped == session && sessionStatus != nullptr) *sessionStatus = status;
        if (children.empty() && reaped <= 0) return;
    }
}

// Ends this process by `signal`, as the session's process was ended.
[[noreturn]] void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

int superviseChild(pid_t child, CallRecord& record, double timeoutSeconds, const sigset_t& watched) {
    const double period = watchPeriodSeconds(timeoutSeconds);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(period);
    wait.tv_nsec = static_cast<long>((period - static_cast<double>(wait.tv_sec)) * 1e9);
    int interrupt = 0;
    int status = 0;
    for (;;) {
        siginfo_t info{};
        const int signal = timeoutSeconds > 0 ? sigtimedwait(&watched, &info, &wait) : sigwaitinfo(&watched, &info);
        if (signal == SIGINT || signal == SIGTERM) {
            interrupt = signal;
            // From the terminal, the session's process has it already;
            // otherwise it is passed on as the session's process knows it
            // (process/InterruptWatch.h).
            if (info.si_code != SI_KERNEL) {
                sigval value{};
                value.sival_int = signal;
                sigqueue(child, forwardedInterruptSignal(), value);
            }
        }
        bool ended = false;
        int childStatus = 0;
        for (pid_t reaped; (reaped = waitpid(-1, &childStatus, WNOHANG)) > 0;) {
            if (reaped == child) {
                status = childStatus;
                ended = true;
            }
        }
        if (ended) break;
        std::string call;
        if (callHung(record, timeoutSeconds, call)) {
            kill(child, SIGKILL);
            endDescendants(child, nullptr);
            sayLine("the module did not return from " + call + " within " + callTimeoutText(timeoutSeconds) + " s");
            return 1;
        }
    }
    // Whatever the session started goes with it: nothing is left running or
    // holding the output.
    endDescendants(child, nullptr);

    if (WIFEXITED(status)) {
        const Verdict verdict = exitVerdict(record, WEXITSTATUS(status));
        if (!verdict.line.empty()) sayLine(verdict.line);
        return verdict.status;
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    if ((signal == SIGINT || signal == SIGTERM) && interrupt != 0) endBySignal(signal);
    char buffer[32];
    bool hostsOwn = false;
    const Verdict verdict = crashVerdict(record, signalName(signal, buffer), hostsOwn);
    if (hostsOwn) endBySignal(signal);
    sayLine(verdict.line);
    return verdict.status;
}

#endif

} // namespace

#if defined(_WIN32)

void takeSessionProcessArgument(std::vector<Argument>& arguments) {
    if (arguments.empty() || !arguments.front().text.starts_with(sessionArgument)) return;
    const std::string value = arguments.front().text.substr(sessionArgument.size());
    sessionMapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
    arguments.erase(arguments.begin());
}

int superviseSession(double callTimeoutSeconds, const std::function<int(CallRecord*)>& session) {
    if (sessionMapping) {
        void* view = MapViewOfFile(*sessionMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallRecord));
        return runSessionHere(static_cast<CallRecord*>(view), session);
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, sizeof(CallRecord), nullptr);
    void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallRecord)) : nullptr;
    if (view == nullptr) return runSessionHere(nullptr, session);
    auto* record = new (view) CallRecord{};

    // Everything the session starts is in the job, and ends with it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
    std::wstring commandLine = sessionCommandLine(mapping);
    // The session's process writes and reads where this one does.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* standard[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *standard[i] = GetStdHandle(which[i]);
        if (*standard[i] != nullptr && *standard[i] != INVALID_HANDLE_VALUE) {
            SetHandleInformation(*standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    if (job == nullptr || length == 0 || length == std::size(program) ||
        !CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        if (job != nullptr) CloseHandle(job);
        return runSessionHere(nullptr, session);
    }
    AssignProcessToJobObject(job, process.hProcess);
    SetConsoleCtrlHandler(waitForTheSession, TRUE);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return superviseChild(process.hProcess, job, *record, callTimeoutSeconds);
}

#else

void takeSessionProcessArgument(std::vector<Argument>&) {}

int superviseSession(double callTimeoutSeconds, const std::function<int(CallRecord*)>& session) {
    void* memory = mmap(nullptr, sizeof(CallRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return session(nullptr);
    auto* record = new (memory) CallRecord{};

    // The orphans of the session's process come to this one, to be ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigset_t previousMask;
    sigprocmask(SIG_BLOCK, &watched, &previousMask);
    std::fflush(nullptr);
    const pid_t supervisor = getpid();
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        munmap(memory, sizeof(CallRecord));
        return session(nullptr);
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        // Never outlive the supervisor: nobody would be watching.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != supervisor) _exit(1);
        takeInterruptsFrom(supervisor);
        try {
            const int status = session(record);
            record->sessionEnded.store(1, std::memory_order_release);
            return status;
        } catch (...) {
            // The host's own failure, reported by main.
            record->sessionEnded.store(1, std::memory_order_release);
            throw;
        }
    }
    return superviseChild(child, *record, callTimeoutSeconds, watched);
}

#endif

} // namespace hostsim
