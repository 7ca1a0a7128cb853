// PluginLoader.cpp: see PluginLoader.h.
//
// Everything a module hands over is checked before the host relies on it: a
// hostile or broken module must end in a message naming it, never in a crash
// of the host. The checks read the module's memory only through
// readableMemory() until it is known to be sound.
#include "loader/PluginLoader.h"

#include "loader/ModuleCall.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

namespace hostsim {

namespace {

using Zandrel::Plugin::PluginDescriptor;
using Zandrel::Plugin::PluginHandle;
using Zandrel::Plugin::ZandrelPlugin;

int nextOwner = 1;

constexpr std::size_t recordTextCount = 4;
constexpr const char* recordTextNames[recordTextCount] = {"sourceFileName", "className", "pluginName", "pluginVersion"};

// Far beyond any name, version or build path a descriptor holds; a longer
// text is taken for one that never ends.
constexpr std::size_t maxTextLength = 4096;

bool aligned(const void* address, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(address) % alignment == 0;
}

// One of the descriptor's texts, copied; `problem` says what is wrong with it.
std::string copyText(const char* field, const char* text, std::string& problem) {
    const std::string prefix = std::string("its `exports` record ");
    ModuleText copy = readModuleText(text, maxTextLength);
    switch (copy.state) {
    case ModuleText::State::whole: return std::move(copy.text);
    case ModuleText::State::null: problem = prefix + "leaves " + field + " empty (a null pointer)"; break;
    case ModuleText::State::empty: problem = prefix + "leaves " + field + " empty (an empty text)"; break;
    case ModuleText::State::unreadable: problem = prefix + "points " + field + " at unreadable memory"; break;
    case ModuleText::State::cut:
        problem = prefix + "gives a " + field + " longer than " + std::to_string(maxTextLength) + " bytes";
        break;
    }
    return {};
}

// A problem as found, unless the memory probe that found it could not run:
// then that is the trouble, not the module.
std::string probeTrouble(const std::string& problem) {
    if (const int error = memoryProbeError(); error != 0 && !problem.empty()) {
        return "cannot check what the module hands over: the host's memory probe cannot run (" +
               std::generic_category().message(error) + ")";
    }
    return problem;
}

} // namespace

LoadedPlugin::LoadedPlugin(const std::filesystem::path& modulePath, pluginsdk::HostWorld& world)
    : modulePath_(modulePath), world_(world), library_([&]() -> DynamicLibrary {
          try {
              // Opening the module runs its static constructors.
              ModuleCall constructors("its static constructors");
              return DynamicLibrary(modulePath);
          } catch (const std::runtime_error& error) {
              throw LoadError(error.what());
          }
      }()),
      owner_(nextOwner++) {
    const std::string name = modulePath.string();
    auto refuse = [&name](const std::string& problem) { return LoadError(name + ": " + probeTrouble(problem)); };

    const void* record = library_.symbol("exports");
    if (record == nullptr) throw refuse("not a plugin module: it exports no `exports` record");
    // The loader's own lookup may find the name in a library the module uses.
    if (!library_.contains(record) || !aligned(record, alignof(PluginDescriptor)) ||
        !readableMemory(record, sizeof(PluginDescriptor))) {
        throw refuse("its `exports` record lies outside the module");
    }
    record_ = static_cast<const PluginDescriptor*>(record);
    std::memcpy(&original_, record_, sizeof original_);
    if (original_.hostInterfaceNumber != Zandrel::Plugin::hostInterfaceNumber) {
        throw refuse("built for host interface " + std::to_string(original_.hostInterfaceNumber) +
                     ", this host speaks " + std::to_string(Zandrel::Plugin::hostInterfaceNumber));
    }
    // The host shows these texts; a null one used to end in the standard
    // library's complaint, with the module not named. It keeps copies of
    // them, and of the whole record: the host relies only on what it checked.
    std::string* copies[] = {&sourceFileName_, &className_, &pluginName_, &pluginVersion_};
    const char* texts[] = {original_.sourceFileName, original_.className, original_.pluginName,
                           original_.pluginVersion};
    for (std::size_t i = 0; i < recordTextCount; ++i) {
        std::string problem;
        *copies[i] = copyText(recordTextNames[i], texts[i], problem);
        if (!problem.empty()) throw refuse(problem);
    }
    descriptor_ = original_;
    descriptor_.sourceFileName = sourceFileName_.c_str();
    descriptor_.className = className_.c_str();
    descriptor_.pluginName = pluginName_.c_str();
    descriptor_.pluginVersion = pluginVersion_.c_str();
    for (auto [field, function] : {std::pair{"createFunc", reinterpret_cast<const void*>(descriptor_.createFunc)},
                                   std::pair{"destroyFunc", reinterpret_cast<const void*>(descriptor_.destroyFunc)}}) {
        if (function == nullptr)
            throw refuse(std::string("its `exports` record leaves ") + field + " empty (a null pointer)");
        if (!library_.contains(function)) {
            throw refuse(std::string("its `exports` record points ") + field + " outside the module");
        }
        if (!library_.containsCode(function)) {
            throw refuse(std::string("its `exports` record points ") + field + " at the module's data, not its code");
        }
    }

    PluginHandle* handle = nullptr;
    if (std::string failure = callIntoModule("createFunc", [&] { handle = descriptor_.createFunc(); });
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
    // The host's copy of the handle counts itself in; the host fills the
    // object's two handles to its services.
    if (!writableMemory(const_cast<void*>(counts), 2 * sizeof(void*))) {
        return "the share count of the module's plugin handle lies in read-only memory";
    }
    if (!aligned(object, alignof(ZandrelPlugin)) || !readableMemory(object, sizeof(ZandrelPlugin))) {
        return "the plugin object lies in unreadable memory";
    }
    if (!writableMemory(const_cast<void*>(object), sizeof(ZandrelPlugin))) {
        return "the plugin object lies in read-only memory";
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
    // A type's information is an object of the runtime's own classes: its
    // table of virtual operations, then the type's name. The cast follows both.
    const void* typeParts[2];
    std::memcpy(typeParts, table[-1], sizeof typeParts);
    if (typeParts[0] == nullptr || !aligned(typeParts[0], alignof(void*)) ||
        !readableMemory(typeParts[0], 2 * sizeof(void*)) ||
        readModuleText(static_cast<const char*>(typeParts[1]), maxTextLength).state != ModuleText::State::whole) {
        return "the plugin object's run-time type information is not sound (it names no type)";
    }
    for (auto [slot, operation] : {std::pair{0, "onLoad"}, std::pair{1, "onUnload"}}) {
        if (!library_.contains(table[slot])) {
            return std::string("the plugin object's ") + operation + " lies outside the module";
        }
        if (!library_.containsCode(table[slot])) {
            return std::string("the plugin object's ") + operation + " lies in the module's data, not its code";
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
    if (failure.empty()) failure = probeTrouble(recordChange());
    // The rest of the unloading happens all the same.
    std::string releaseFailure = release();
    if (failure.empty()) failure = releaseFailure;
    if (!failure.empty()) throw UnloadError(modulePath_.string() + ": " + failure);
}

std::string LoadedPlugin::recordChange() const {
    // The record and its texts were to stay as they were until the module is
    // unloaded. The texts are compared as far as they went at load, their
    // ends included, so that nothing past them is read.
    if (!readableMemory(record_, sizeof original_) || std::memcmp(record_, &original_, sizeof original_) != 0) {
        PluginDescriptor now{};
        if (readableMemory(record_, sizeof now)) std::memcpy(&now, record_, sizeof now);
        std::string fields;
        auto differs = [&](const char* field, const void* before, const void* after) {
            if (before != after) fields += std::string(fields.empty() ? "" : ", ") + field;
        };
        differs("sourceFileName", original_.sourceFileName, now.sourceFileName);
        differs("className", original_.className, now.className);
        differs("pluginName", original_.pluginName, now.pluginName);
        differs("pluginVersion", original_.pluginVersion, now.pluginVersion);
        differs("createFunc", reinterpret_cast<const void*>(original_.createFunc),
                reinterpret_cast<const void*>(now.createFunc));
        differs("destroyFunc", reinterpret_cast<const void*>(original_.destroyFunc),
                reinterpret_cast<const void*>(now.destroyFunc));
        return "its `exports` record changed while the module was loaded" + (fields.empty() ? "" : " (" + fields + ")");
    }
    const std::string* copies[] = {&sourceFileName_, &className_, &pluginName_, &pluginVersion_};
    const char* texts[] = {original_.sourceFileName, original_.className, original_.pluginName,
                           original_.pluginVersion};
    for (std::size_t i = 0; i < recordTextCount; ++i) {
        const std::size_t size = copies[i]->size() + 1;
        if (!readableMemory(texts[i], size) || std::memcmp(texts[i], copies[i]->c_str(), size) != 0) {
            return std::string("its `exports` record's ") + recordTextNames[i] + " changed while the module was loaded";
        }
    }
    return {};
}

std::string LoadedPlugin::release() {
    // The hook and the change callbacks hold the object's plain address.
    world_.discardOwner(owner_);
    // As checked at load, whatever the record says now.
    std::string failure = callIntoModule("destroyFunc", [&] { descriptor_.destroyFunc(); });
    {
        // Likely the last handle: the object's destructor, and the count
        // record's, are the module's code.
        ModuleCall destructor("the plugin object's destructor");
        plugin_.reset();
    }
    // A thread of the module's still running would run into unmapped code:
    // the module stays mapped, and is blamed.
    if (const int running = moduleThreadsRunning(); running > 0) {
        library_.leaveLoaded();
        const std::string left = "the module left " + std::to_string(running) +
                                 (running == 1 ? " thread" : " threads") +
                                 " running after destroyFunc (it stays mapped until the host ends)";
        return failure.empty() ? left : failure;
    }
    // Only once every copy of the handle is gone: the object's destructor
    // lies in the module.
    ModuleCall destructors("its static destructors");
    library_.close();
    return failure;
}

} // namespace hostsim
