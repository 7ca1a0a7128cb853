// A plugin module that breaks one promise to the host: built once per case,
// with HOSTILE_<CASE> naming the promise it breaks. The host must refuse it
// (or survive it) with a message naming the module, or, for what no check can
// foresee (a crash, a call that never returns), end with one line naming the
// call; it must never crash on its own account or hang.
#include "ZandrelPlugin.h"
#include "facades.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(_WIN32)
#  define HOSTILE_EXPORT __declspec(dllexport)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  define HOSTILE_EXPORT __attribute__((visibility("default")))
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>
#endif

using Zandrel::Plugin::PluginHandle;

// The record is constant, as the host is promised, except where a case
// rewrites it after the host has checked it.
#if defined(HOSTILE_EXPORTS_REWRITTEN)
#  define HOSTILE_RECORD_CONST
#else
#  define HOSTILE_RECORD_CONST const
#endif
extern "C" {
HOSTILE_EXPORT extern HOSTILE_RECORD_CONST Zandrel::Plugin::PluginDescriptor exports;
}

namespace {

// An address no process has readable: the first 64 KiB are kept unmapped on
// Linux and reserved on Windows.
template <typename T>
T* nowhere() {
    return reinterpret_cast<T*>(std::uintptr_t{0x1000});
}

// Read on every level, so that the recursion below cannot be proven endless
// (nor turned into a loop).
volatile bool deeper = true;

// Runs the thread's stack out.
[[maybe_unused]] int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (deeper) return recurse(depth + 1) + frame[0];
    return frame[0];
}

// Never returns.
[[maybe_unused]] void block() {
    while (deeper) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A store through a null pointer the compiler cannot see coming.
[[maybe_unused]] void writeNowhere() { *static_cast<volatile int*>(nowhere<int>()) = 1; }

// A breakpoint instruction, as a debugger plants it.
[[maybe_unused]] void breakpoint() {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");
#else
    std::raise(SIGTRAP);
#endif
}

#if !defined(_WIN32)
// A crash handler of the module's own, as crash reporters install them: it
// puts the default back and lets the fault happen again.
[[maybe_unused]] void onOwnCrash(int signal) { std::signal(signal, SIG_DFL); }
#else
[[maybe_unused]] LONG WINAPI onOwnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
#endif

// Works in the module's code until the process ends: a thread left behind.
volatile bool spinning = true;
[[maybe_unused]] void spin() {
    while (spinning) {}
}

// Makes the page holding `address` writable, read-only as it may be.
[[maybe_unused]] void makeWritable(void* address) {
#if defined(_WIN32)
    DWORD previous = 0;
    VirtualProtect(address, sizeof(void*), PAGE_READWRITE, &previous);
#else
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(address) / page * page;
    mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE);
#endif
}

// An exception type of the module's own: its table of virtual operations,
// and so its what(), lie in the module.
class TickFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exception whose message lies nowhere.
class WildMessage : public std::exception {
public:
    const char* what() const noexcept override { return reinterpret_cast<const char*>(std::uintptr_t{0x1000}); }
};

// Out of line, so that the destructor below throws through a call (a throw
// written straight into it is refused by the compiler's warnings).
[[noreturn, maybe_unused]] __attribute__((noinline)) void refuseToGo() {
    throw std::runtime_error("the plugin object refuses to be destroyed");
}

// A name the module changes after loading.
[[maybe_unused]] char pluginNameText[] = "Hostile Plugin";

class HostilePlugin : public Zandrel::Plugin::ZandrelPlugin {
public:
    HostilePlugin() = default;
    HostilePlugin(const HostilePlugin&) = delete;
    HostilePlugin& operator=(const HostilePlugin&) = delete;
    ~HostilePlugin() {
#if defined(HOSTILE_DESTRUCTOR_THROWS)
        refuseToGo();
#endif
    }

    void onLoad() override {
#if defined(HOSTILE_ONLOAD_THROWS_NOTHING_STANDARD)
        throw 42;
#elif defined(HOSTILE_WHAT_WILD_POINTER)
        throw WildMessage();
#elif defined(HOSTILE_ONUNLOAD_SLOT_OVERWRITTEN)
        // Its own table of virtual operations: onUnload now points nowhere.
        void** table = *reinterpret_cast<void***>(this);
        makeWritable(&table[1]);
        table[1] = reinterpret_cast<void*>(std::uintptr_t{0x1000});
#elif defined(HOSTILE_NAME_LOSES_TERMINATOR)
        std::memset(pluginNameText, 'x', sizeof pluginNameText);
#elif defined(HOSTILE_TICK_THROWS_INT)
        hookTick([](std::string) { throw 42; });
#elif defined(HOSTILE_TICK_THROWS_MODULE_TYPE)
        hookTick([](std::string) { throw TickFailure("the tick went wrong"); });
#elif defined(HOSTILE_TICK_RECURSES)
        hookTick([](std::string) { recurse(0); });
#elif defined(HOSTILE_EXIT_IN_ONLOAD)
        std::exit(0);
#elif defined(HOSTILE_EXIT_IN_TICK)
        hookTick([](std::string) { std::exit(0); });
#elif defined(HOSTILE_QUICK_EXIT_IN_TICK)
        hookTick([](std::string) { _exit(3); });
#elif defined(HOSTILE_OWN_CRASH_HANDLER)
#  if defined(_WIN32)
        SetUnhandledExceptionFilter(onOwnCrash);
#  else
        std::signal(SIGSEGV, onOwnCrash);
#  endif
        hookTick([](std::string) { writeNowhere(); });
#elif defined(HOSTILE_CRASH_SIGNAL_IGNORED)
        std::signal(SIGSEGV, SIG_IGN);
        hookTick([](std::string) { writeNowhere(); });
#elif defined(HOSTILE_SIGNALS_BLOCKED)
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        hookTick([](std::string) { writeNowhere(); });
#elif defined(HOSTILE_ALTERNATE_STACK_DISABLED)
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        hookTick([](std::string) { recurse(0); });
#elif defined(HOSTILE_TICK_BREAKPOINT)
        hookTick([](std::string) { breakpoint(); });
#elif defined(HOSTILE_THREAD_CRASHES_LATER)
        // Long after onLoad has returned, between two ticks or in one.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            writeNowhere();
        }).detach();
#elif defined(HOSTILE_THREAD_OUTLIVES_UNLOAD)
        std::thread(spin).detach();
#elif defined(HOSTILE_FORK_IN_ONLOAD)
        // Both processes return into the host; the new one leaves a process
        // of its own behind, holding the host's output.
        if (fork() == 0 && fork() == 0) {
            setsid();
            block();
        }
#elif defined(HOSTILE_DESCRIPTORS_USED_UP)
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {}
#endif
    }
    void onUnload() override {
#if defined(HOSTILE_ONUNLOAD_THROWS)
        throw std::runtime_error("the plugin refuses to unload");
#elif defined(HOSTILE_EXPORTS_REWRITTEN)
        exports.destroyFunc = nullptr;
#endif
    }

private:
    [[maybe_unused]] void hookTick(std::function<void(std::string)> callback) {
        hostGameWrapper->HookEvent("Function Engine.GameViewportClient.Tick", std::move(callback));
    }
};

// Each case uses what it needs of these.
PluginHandle instance;
[[maybe_unused]] PluginHandle emptyHandle;
[[maybe_unused]] alignas(16) unsigned char zeros[64] = {};
[[maybe_unused]] alignas(16) unsigned char handleBytes[32] = {};

// A name with no end in sight: three pages without a zero byte.
[[maybe_unused]] const std::array<char, 3 * 4096> endlessName = [] {
    std::array<char, 3 * 4096> text{};
    text.fill('x');
    return text;
}();

} // namespace

extern "C" {

HOSTILE_EXPORT PluginHandle* getPlugin() {
#if defined(HOSTILE_NO_OBJECT)
    return nullptr;
#elif defined(HOSTILE_EMPTY_HANDLE)
    return &emptyHandle;
#elif defined(HOSTILE_CREATE_THROWS)
    throw std::runtime_error("no plugin today");
#elif defined(HOSTILE_HANDLE_NOWHERE)
    return nowhere<PluginHandle>();
#elif defined(HOSTILE_HANDLE_MISALIGNED)
    return reinterpret_cast<PluginHandle*>(handleBytes + 1);
#elif defined(HOSTILE_NO_SHARE_COUNT)
    static HostilePlugin object;
    // An alias of nothing: an object pointer without a count record.
    if (!instance) instance = PluginHandle(PluginHandle(), &object);
    return &instance;
#elif defined(HOSTILE_OBJECT_NOWHERE)
    if (!instance) instance = PluginHandle(std::make_shared<int>(), nowhere<Zandrel::Plugin::ZandrelPlugin>());
    return &instance;
#elif defined(HOSTILE_NO_VIRTUAL_TABLE)
    if (!instance) {
        instance = PluginHandle(std::make_shared<int>(), reinterpret_cast<Zandrel::Plugin::ZandrelPlugin*>(zeros));
    }
    return &instance;
#elif defined(HOSTILE_CREATE_RECURSES)
    return recurse(0) == 0 ? nullptr : &instance;
#elif defined(HOSTILE_CREATE_BLOCKS)
    block();
    return nullptr;
#elif defined(HOSTILE_SHARE_COUNT_READ_ONLY)
    // A handle made by hand whose count record is a constant: the host's copy
    // of the handle would count itself into read-only memory.
    static HostilePlugin object;
    alignas(16) static const std::uintptr_t counts[4] = {0, 0x0000000100000001, 0, 0};
    const void* parts[2] = {static_cast<Zandrel::Plugin::ZandrelPlugin*>(&object), counts};
    std::memcpy(handleBytes, parts, sizeof parts);
    return reinterpret_cast<PluginHandle*>(handleBytes);
#elif defined(HOSTILE_TYPE_INFORMATION_ZEROS)
    // The object's own table of virtual operations, but with type information
    // that is readable and all zeros.
    static HostilePlugin object;
    static const void* table[4];
    if (!instance) {
        const void* const* real = *reinterpret_cast<const void* const* const*>(&object);
        table[0] = real[-2];
        table[1] = zeros;
        table[2] = real[0];
        table[3] = real[1];
        const void* const fake = table + 2;
        std::memcpy(static_cast<void*>(&object), &fake, sizeof fake);
        instance = PluginHandle(std::make_shared<int>(), &object);
    }
    return &instance;
#else
    if (!instance) instance = PluginHandle(new HostilePlugin());
    return &instance;
#endif
}

HOSTILE_EXPORT void deleteMe() {
#if defined(HOSTILE_DESTROY_THROWS)
    instance.reset();
    throw std::runtime_error("the plugin refuses to go");
#else
    instance.reset();
#endif
}

HOSTILE_RECORD_CONST Zandrel::Plugin::PluginDescriptor exports = {
    Zandrel::Plugin::hostInterfaceNumber,
    0,
#if defined(HOSTILE_NULL_SOURCE_FILE_NAME)
    nullptr,
#else
    __FILE__,
#endif
#if defined(HOSTILE_NULL_CLASS_NAME)
    nullptr,
#else
    "HostilePlugin",
#endif
#if defined(HOSTILE_NULL_PLUGIN_NAME)
    nullptr,
#elif defined(HOSTILE_EMPTY_PLUGIN_NAME)
    "",
#elif defined(HOSTILE_ENDLESS_PLUGIN_NAME)
    endlessName.data(),
#elif defined(HOSTILE_PLUGIN_NAME_NOWHERE)
    nowhere<const char>(),
#elif defined(HOSTILE_NAME_LOSES_TERMINATOR)
    pluginNameText,
#else
    "Hostile Plugin",
#endif
#if defined(HOSTILE_NULL_PLUGIN_VERSION)
    nullptr,
#else
    "0.1",
#endif
    1,
    0,
#if defined(HOSTILE_NULL_CREATE_FUNC)
    nullptr,
#elif defined(HOSTILE_CREATE_FUNC_NOWHERE)
    nowhere<PluginHandle*()>(),
#elif defined(HOSTILE_CREATE_FUNC_IN_DATA)
    reinterpret_cast<PluginHandle* (*)()>(zeros),
#else
    &getPlugin,
#endif
#if defined(HOSTILE_NULL_DESTROY_FUNC)
    nullptr,
#else
    &deleteMe,
#endif
};

} // extern "C"
