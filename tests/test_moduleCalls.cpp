// The boundary every call into a module passes (hostsim/loader/ModuleCall.h),
// each case in a child process of its own, watched as zandrel-host watches
// itself: a crash or a hang inside a plugin call ends the process with one
// line naming the call and exit status 1; a crash of the host's own, outside
// every plugin call or on another thread, stays a crash, with the handler that
// was there before (the system's, or AddressSanitizer's report).
#include "loader/ModuleCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

#if defined(_WIN32)
const char* const faultName = "EXCEPTION_ACCESS_VIOLATION";
#else
const char* const faultName = "SIGSEGV";
#endif

// A store through a stray pointer: the first 64 KiB are never mapped.
void fault() { *reinterpret_cast<volatile int*>(std::uintptr_t{0x1000}) = 1; }

std::string crashLine(const std::string& call, const std::string& what) {
    // GoogleTest's regular expressions are its own simple ones on Windows: escape by hand.
    return "^zandrel-host: the module crashed in " + call + " \\(" + what + "\\)\n$";
}

// How a crash of the host's own ends: as it would without the watch.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's handler was there first, and reports it (with its own status).
const char* const hostCrashReport = "AddressSanitizer: SEGV";
bool hostCrashed(int status) { return status != 0; }
#elif defined(_WIN32)
const char* const hostCrashReport = "";
bool hostCrashed(int status) { return status != 0 && status != 1; }
#else
const char* const hostCrashReport = "";
bool hostCrashed(int status) { return testing::KilledBySignal(SIGSEGV)(status); }
#endif

TEST(ModuleCallDeathTest, a_fault_inside_a_plugin_call_is_one_line_naming_the_call_and_exit_status_1) {
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            hostsim::ModuleCall call("onLoad");
            fault();
        },
        testing::ExitedWithCode(1), crashLine("onLoad", faultName));
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            hostsim::ModuleCall call("a tick");
            std::abort();
        },
        testing::ExitedWithCode(1), crashLine("a tick", "SIGABRT"));
}

TEST(ModuleCallDeathTest, a_nested_call_is_named_and_the_outer_one_again_once_it_returns) {
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            hostsim::ModuleCall tick("a tick");
            { hostsim::ModuleCall callback("a setting's change callback"); }
            fault();
        },
        testing::ExitedWithCode(1), crashLine("a tick", faultName));
}

TEST(ModuleCallDeathTest, a_fault_of_the_host_outside_every_plugin_call_stays_a_crash) {
    // No call yet, a call that has returned, and a call in progress on another thread than the
    // one that faults: none of them is the module's.
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            fault();
        },
        hostCrashed, hostCrashReport);
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            { hostsim::ModuleCall call("onLoad"); }
            fault();
        },
        hostCrashed, hostCrashReport);
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0);
            hostsim::ModuleCall call("a tick");
            std::thread(fault).join();
        },
        hostCrashed, hostCrashReport);
}

TEST(ModuleCallDeathTest, a_call_that_has_not_returned_after_the_timeout_is_one_line_and_exit_status_1) {
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(0.2);
            hostsim::ModuleCall call("createFunc");
            for (;;) std::this_thread::sleep_for(1s);
        },
        testing::ExitedWithCode(1), "^zandrel-host: the module did not return from createFunc within 0.2 s\n$");
}

TEST(ModuleCallDeathTest, calls_that_each_return_in_time_are_never_taken_for_a_hang) {
    // Far longer in all than the timeout, each far shorter.
    EXPECT_EXIT(
        {
            hostsim::watchModuleCalls(1);
            const auto end = std::chrono::steady_clock::now() + 1500ms;
            while (std::chrono::steady_clock::now() < end) {
                hostsim::ModuleCall call("a tick");
                std::this_thread::sleep_for(1ms);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(ModuleCall, an_exception_of_any_type_becomes_text_naming_the_call) {
    EXPECT_EQ(hostsim::callIntoModule("a tick", [] {}), "");
    EXPECT_EQ(hostsim::callIntoModule("a tick", [] { throw std::runtime_error("no"); }), "a tick failed: no");
    EXPECT_EQ(hostsim::callIntoModule("onLoad", [] { throw 42; }),
              "onLoad failed with an exception of type int (not a std::exception)");
    EXPECT_EQ(hostsim::callIntoModule("onLoad", [] { throw std::runtime_error(""); }),
              "onLoad failed: (an empty message)");
}

} // namespace
