// A plugin module that breaks one promise to the host: built once per case,
// with HOSTILE_<CASE> naming the promise it breaks. The host must refuse it
// (or survive it) with a message naming the module; it must never crash.
#include "ZandrelPlugin.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#if defined(_WIN32)
#  define HOSTILE_EXPORT __declspec(dllexport)
#else
#  define HOSTILE_EXPORT __attribute__((visibility("default")))
#endif

using Zandrel::Plugin::PluginHandle;

namespace {

// An address no process has readable: the first 64 KiB are kept unmapped on
// Linux and reserved on Windows.
template <typename T>
T* nowhere() {
    return reinterpret_cast<T*>(std::uintptr_t{0x1000});
}

class HostilePlugin : public Zandrel::Plugin::ZandrelPlugin {
public:
    void onLoad() override {
#if defined(HOSTILE_ONLOAD_THROWS_NOTHING_STANDARD)
        throw 42;
#endif
    }
    void onUnload() override {
#if defined(HOSTILE_ONUNLOAD_THROWS)
        throw std::runtime_error("the plugin refuses to unload");
#endif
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

HOSTILE_EXPORT extern const Zandrel::Plugin::PluginDescriptor exports;
const Zandrel::Plugin::PluginDescriptor exports = {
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
