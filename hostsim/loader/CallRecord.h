// CallRecord.h: what the session's process tells the supervisor watching it
// from outside (process/Supervisor.h), in memory the two share: which plugin
// call is in progress and since when, and what the process's own handler
// saw of a fatal signal before it died.
//
// Only lock-free atomics, so that the record means the same in both
// processes and may be written from a signal handler. The session writes it
// from one thread at a time (the host makes one plugin call at a time); the
// supervisor reads it whenever it likes, even after the session's process
// has died in the middle of a write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace hostsim {

struct CallRecord {
    static constexpr std::size_t nameSize = 64;

    // Odd while the call's fields are being written (a sequence lock).
    std::atomic<std::uint32_t> sequence;
    // How many plugin calls are in progress (nested ones included), and
    // which is innermost: its name and when it began on the steady clock,
    // which the two processes share.
    std::atomic<std::uint32_t> depth;
    std::atomic<char> call[nameSize];
    std::atomic<std::int64_t> sinceNanoseconds;

    // Set by the session's fatal-signal handler, if it gets to run: the
    // signal (Windows: the exception code) and its name, the call it came in (the name is
    // that of the thread it came on, which may differ from `call`), and whose
    // thread it was.
    std::atomic<std::int64_t> fault;
    std::atomic<char> faultName[nameSize];
    std::atomic<char> faultCall[nameSize];
    std::atomic<std::uint32_t> faultThread;

    // Set once the host's session has ended and the process is only
    // returning its status: an exit after this is the host's own.
    std::atomic<std::uint32_t> sessionEnded;
};

// Whose thread a fault came on.
enum FaultThread : std::uint32_t {
    faultThreadUnknown = 0,
    faultThreadHost = 1, // one the host started (or the main thread)
    faultThreadOther = 2, // one the host never started: a library's, or the module's where the host cannot tell
    faultThreadModule = 3, // one the module started (or a thread of its threads)
};

inline std::int64_t callRecordClock() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fields' stores are releases and their loads acquisitions, so that a
// reader who sees any part of a write also sees the odd sequence before it
// (a sequence lock without fences, which ThreadSanitizer does not model).
inline void storeCallName(std::atomic<char> (&into)[CallRecord::nameSize], const char* name) {
    std::size_t i = 0;
    if (name != nullptr) {
        for (; i + 1 < CallRecord::nameSize && name[i] != '\0'; ++i) into[i].store(name[i], std::memory_order_release);
    }
    into[i].store('\0', std::memory_order_release);
}

// A copy of the record's call fields as they were at one moment.
struct CallSnapshot {
    bool inCall = false;
    char call[CallRecord::nameSize] = {};
    std::int64_t sinceNanoseconds = 0;
};

inline void copyCallName(const std::atomic<char> (&from)[CallRecord::nameSize], char (&into)[CallRecord::nameSize]) {
    for (std::size_t i = 0; i < CallRecord::nameSize; ++i) into[i] = from[i].load(std::memory_order_acquire);
    into[CallRecord::nameSize - 1] = '\0';
}

// Reads the call fields whole. A writer that died mid-write leaves the
// sequence odd for ever: after a few tries the fields are taken as they are.
inline CallSnapshot readCallRecord(const CallRecord& record) {
    CallSnapshot snapshot;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::uint32_t before = record.sequence.load(std::memory_order_acquire);
        snapshot.inCall = record.depth.load(std::memory_order_acquire) != 0;
        copyCallName(record.call, snapshot.call);
        snapshot.sinceNanoseconds = record.sinceNanoseconds.load(std::memory_order_acquire);
        if ((before & 1) == 0 && record.sequence.load(std::memory_order_relaxed) == before) break;
    }
    return snapshot;
}

} // namespace hostsim
