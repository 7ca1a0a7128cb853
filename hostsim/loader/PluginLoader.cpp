// PluginLoader.cpp: see PluginLoader.h.
//
// Everything a module hands over is checked before the host relies on it: a
// hostile or broken module must end in a message naming it, never in a crash
// of the host. The checks read the module's memory only through
// readableMemory() until it is known to be sound.
#include "loader/PluginLoader.h"

#include <cstdint>
#include <cstring>
#include <exception>

namespace hostsim {

namespace {

using Zandrel::Plugin::PluginDescriptor;
using Zandrel::Plugin::PluginHandle;
using Zandrel::Plugin::ZandrelPlugin;

int nextOwner = 1;

// Far beyond any name, version or build path a descriptor holds; a longer
// text is taken for one that never ends.
constexpr std::size_t maxTextLength = 4096;
// Memory is readable or not a page at a time, and pages are multiples of this
// size: one readable byte vouches for the rest of the text up to the next
// boundary. Probing only that byte keeps the probe from reading past the
// text's end (which AddressSanitizer would rightly report).
constexpr std::uintptr_t probeStep = 4096;

bool aligned(const void* address, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(address) % alignment == 0;
}

// What is wrong with one of the descriptor's texts; empty if nothing.
std::string textProblem(const char* field, const char* text) {
    const std::string prefix = std::string("its `exports` record ");
    if (text == nullptr) return prefix + "leaves " + field + " empty (a null pointer)";
    std::size_t length = 0;
    const char* next = text;
    while (length <= maxTextLength) {
        auto count = static_cast<std::size_t>(probeStep - reinterpret_cast<std::uintptr_t>(next) % probeStep);
        if (!readableMemory(next, 1)) return prefix + "points " + field + " at unreadable memory";
        if (const void* end = std::memchr(next, '\0', count)) {
            length += static_cast<std::size_t>(static_cast<const char*>(end) - next);
            if (length == 0) return prefix + "leaves " + field + " empty (an empty text)";
            break;
        }
        length += count;
        next += count;
    }
    if (length > maxTextLength) {
        return prefix + "gives a " + field + " longer than " + std::to_string(maxTextLength) + " bytes";
    }
    return {};
}

// Runs one call into the module. An exception it throws becomes text here,
// and goes before the module can be unloaded: the exception object may belong
// to the module (with a static runtime its destructor lies there).
template <typename Call>
std::string callIntoModule(const char* operation, Call&& call) {
    try {
        call();
        return {};
    } catch (const std::exception& error) {
        const char* what = error.what();
        return std::string(operation) + " failed: " + (what != nullptr ? what : "(no message)");
    } catch (...) {
        return std::string(operation) + " failed with an unknown exception";
    }
}

} // namespace

LoadedPlugin::LoadedPlugin(const std::filesystem::path& modulePath, pluginsdk::HostWorld& world)
    : modulePath_(modulePath), world_(world), library_([&]() -> DynamicLibrary {
          try {
              return DynamicLibrary(modulePath);
          } catch (const std::runtime_error& error) {
              throw LoadError(error.what());
          }
      }()),
      owner_(nextOwner++) {
    const std::string name = modulePath.string();
    auto refuse = [&name](const std::string& problem) { return LoadError(name + ": " + problem); };

    const void* record = library_.symbol("exports");
    if (record == nullptr) throw refuse("not a plugin module: it exports no `exports` record");
    // The loader's own lookup may find the name in a library the module uses.
    if (!library_.contains(record) || !aligned(record, alignof(PluginDescriptor)) ||
        !readableMemory(record, sizeof(PluginDescriptor))) {
        throw refuse("its `exports` record lies outside the module");
    }
    descriptor_ = static_cast<const PluginDescriptor*>(record);
    if (descriptor_->hostInterfaceNumber != Zandrel::Plugin::hostInterfaceNumber) {
        throw refuse("built for host interface " + std::to_string(descriptor_->hostInterfaceNumber) +
                     ", this host speaks " + std::to_string(Zandrel::Plugin::hostInterfaceNumber));
    }
    // The host shows these texts; a null one used to end in the standard
    // library's complaint, with the module not named.
    for (auto [field, text] :
         {std::pair{"sourceFileName", descriptor_->sourceFileName}, std::pair{"className", descriptor_->className},
          std::pair{"pluginName", descriptor_->pluginName}, std::pair{"pluginVersion", descriptor_->pluginVersion}}) {
        if (std::string problem = textProblem(field, text); !problem.empty()) throw refuse(problem);
    }
    for (auto [field, function] : {std::pair{"createFunc", reinterpret_cast<const void*>(descriptor_->createFunc)},
                                   std::pair{"destroyFunc", reinterpret_cast<const void*>(descriptor_->destroyFunc)}}) {
        if (function == nullptr)
            throw refuse(std::string("its `exports` record leaves ") + field + " empty (a null pointer)");
        if (!library_.contains(function)) {
            throw refuse(std::string("its `exports` record points ") + field + " outside the module");
        }
    }

    PluginHandle* handle = nullptr;
    if (std::string failure = callIntoModule("createFunc", [&] { handle = descriptor_->createFunc(); });
        !failure.empty()) {
        throw refuse(failure);
    }
    // Nothing more is asked of a module that gave no sound object: its
    // destroyFunc could only be trusted as far as its createFunc.
    if (std::string problem = handleProblem(handle); !problem.empty()) throw refuse(problem);
    // The host keeps its own copy of the module's handle.
    plugin_ = *handle;
    plugin_->hostCvarManager = world_.makeCVarManager(owner_);
    plugin_->hostGameWrapper = world_.makeGameWrapper(owner_);
    std::string failure = callIntoModule("onLoad", [&] { plugin_->onLoad(); });
    if (!failure.empty()) {
        release(); // its own failure would only repeat this one
        throw refuse(failure);
    }
    loaded_ = true;
}

std::string LoadedPlugin::handleProblem(const PluginHandle* handle) const {
    const std::string noObject = "the module gave no plugin object";
    if (handle == nullptr) return noObject;
    if (!aligned(handle, alignof(PluginHandle)) || !readableMemory(handle, sizeof(PluginHandle))) {
        return "createFunc gave an address that holds no plugin handle";
    }
    // A shared handle is the object pointer, then the count record's pointer
    // (pinned in ZandrelPlugin.h); read them as plain words before any copy
    // of the handle touches the count.
    const void* parts[2];
    std::memcpy(parts, handle, sizeof parts);
    const void* object = parts[0];
    const void* counts = parts[1];
    if (object == nullptr) return noObject;
    if (counts == nullptr) return "the module's handle to its plugin object carries no share count";
    if (!aligned(counts, alignof(void*)) || !readableMemory(counts, 2 * sizeof(void*))) {
        return "the share count of the module's plugin handle lies in unreadable memory";
    }
    if (!aligned(object, alignof(ZandrelPlugin)) || !readableMemory(object, sizeof(ZandrelPlugin))) {
        return "the plugin object lies in unreadable memory";
    }
#if defined(__GXX_ABI_VERSION)
    // The common C++ ABI (g++ and mingw-w64 alike): the object starts with the
    // address of its table of virtual operations; the two words before the
    // table hold the offset to the object's start and its run-time type
    // information, which the run-time cast to the settings page follows.
    const void* const* table = nullptr;
    std::memcpy(&table, object, sizeof table);
    if (table == nullptr) return "the plugin object has no table of virtual operations";
    if (!aligned(table, alignof(void*)) || !readableMemory(table - 2, 4 * sizeof(void*))) {
        return "the plugin object's table of virtual operations lies in unreadable memory";
    }
    if (table[-1] == nullptr) return "the plugin object carries no run-time type information";
    if (!readableMemory(table[-1], 2 * sizeof(void*))) {
        return "the plugin object's run-time type information lies in unreadable memory";
    }
    for (auto [slot, operation] : {std::pair{0, "onLoad"}, std::pair{1, "onUnload"}}) {
        if (!library_.contains(table[slot])) {
            return std::string("the plugin object's ") + operation + " lies outside the module";
        }
    }
#endif
    return {};
}

LoadedPlugin::~LoadedPlugin() {
    try {
        unload();
    } catch (const UnloadError&) {
        // Nothing is left to tell it to: the module is gone either way.
    }
}

Zandrel::Plugin::PluginSettingsWindow* LoadedPlugin::settingsWindow() const {
    // Sound by the checks at load: the object has its type information.
    return dynamic_cast<Zandrel::Plugin::PluginSettingsWindow*>(plugin_.get());
}

void LoadedPlugin::unload() {
    if (!loaded_) return;
    loaded_ = false;
    std::string failure = callIntoModule("onUnload", [&] { plugin_->onUnload(); });
    // The rest of the unloading happens all the same.
    std::string releaseFailure = release();
    if (failure.empty()) failure = releaseFailure;
    if (!failure.empty()) throw UnloadError(modulePath_.string() + ": " + failure);
}

std::string LoadedPlugin::release() {
    // The hook and the change callbacks hold the object's plain address.
    world_.discardOwner(owner_);
    std::string failure = callIntoModule("destroyFunc", [&] { descriptor_->destroyFunc(); });
    plugin_.reset();
    // Only once every copy of the handle is gone: the object's destructor
    // lies in the module.
    library_.close();
    return failure;
}

} // namespace hostsim
