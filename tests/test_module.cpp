// The module's boundary and its load-time setup, through the real module
// loaded the way the host loads it.
#include "TestHost.h"

#include "loader/DynamicLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#if defined(__linux__)
#  include <cerrno>
#  include <cstddef>
#  include <fcntl.h>
#  include <linux/filter.h>
#  include <linux/seccomp.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

using namespace testhost;
using Zandrel::Plugin::PluginDescriptor;
using Zandrel::Plugin::PluginHandle;
using Zandrel::Plugin::ZandrelPlugin;

namespace {

// The module opened raw, for what the loader would hide: calling the entry
// points in any order, and the descriptor's bytes.
struct RawModule {
    explicit RawModule(const std::filesystem::path& path = shippedModule) : library(path) {}
    const PluginDescriptor& descriptor() const {
        return *static_cast<const PluginDescriptor*>(library.symbol("exports"));
    }
    PluginHandle* getPlugin() const { return descriptor().createFunc(); }
    void deleteMe() const { descriptor().destroyFunc(); }
    hostsim::DynamicLibrary library;
};

// A facade handle whose destruction is recorded, to watch when shares go.
template <typename T>
std::shared_ptr<T> watched(std::shared_ptr<T> facade, std::vector<std::string>& journal, std::string name) {
    auto keep = std::make_shared<std::shared_ptr<T>>(std::move(facade));
    T* raw = keep->get();
    return std::shared_ptr<T>(raw, [keep, &journal, name](T*) mutable {
        journal.push_back(name);
        keep.reset();
    });
}

} // namespace

TEST(Descriptor, BytesAsTheHostReadsThem) {
    RawModule module;
    const auto* bytes = static_cast<const unsigned char*>(module.library.symbol("exports"));
    ASSERT_NE(bytes, nullptr);
    std::int32_t number;
    std::memcpy(&number, bytes, 4);
    EXPECT_EQ(number, 95);
    std::uint32_t type;
    std::memcpy(&type, bytes + 40, 4);
    EXPECT_EQ(type, 1u);
    for (int offset : {4, 5, 6, 7, 44, 45, 46, 47}) EXPECT_EQ(bytes[offset], 0) << "padding at " << offset;

    auto text = [&](int offset) {
        const char* p;
        std::memcpy(&p, bytes + offset, 8);
        return std::string(p);
    };
    std::filesystem::path source = text(8);
    EXPECT_TRUE(source.is_absolute()) << source;
    EXPECT_EQ(source.filename(), "Kinetrace.cpp");
    EXPECT_EQ(text(16), "Kinetrace");
    EXPECT_EQ(text(24), "Velkor Kinetrace");
    EXPECT_EQ(text(32), "1.0.0.39");

    void* create;
    void* destroy;
    std::memcpy(&create, bytes + 48, 8);
    std::memcpy(&destroy, bytes + 56, 8);
    EXPECT_EQ(create, module.library.symbol("getPlugin"));
    EXPECT_EQ(destroy, module.library.symbol("deleteMe"));
}

TEST(Ownership, GetPluginAndDeleteMe) {
    RawModule module;
    module.deleteMe(); // before any getPlugin: nothing to do

    PluginHandle* first = module.getPlugin();
    ZandrelPlugin* object = first->get();
    ASSERT_NE(object, nullptr);
    PluginHandle* second = module.getPlugin();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->get(), object);
    EXPECT_EQ(first->use_count(), 1);

    module.deleteMe();
    EXPECT_EQ(first->get(), nullptr);
    module.deleteMe(); // again: nothing to do

    PluginHandle* third = module.getPlugin();
    EXPECT_EQ(third, first);
    EXPECT_NE(third->get(), nullptr);
    EXPECT_EQ(third->use_count(), 1);
    module.deleteMe();
}

TEST(Ownership, HostCopyKeepsTheObjectAliveAfterDeleteMe) {
    pluginsdk::HostWorld world(std::filesystem::temp_directory_path());
    std::vector<std::string> journal;
    RawModule module;
    PluginHandle hostCopy = *module.getPlugin();
    hostCopy->hostGameWrapper = watched(world.makeGameWrapper(1), journal, "object destroyed");
    EXPECT_EQ(hostCopy.use_count(), 2);

    module.deleteMe();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(hostCopy.use_count(), 1);
    hostCopy.reset();
    EXPECT_EQ(journal, std::vector<std::string>{"object destroyed"});
}

TEST(Ownership, ModuleTeardownReleasesTheConsoleBeforeTheObject) {
    TempFolder folder;
    pluginsdk::HostWorld world(folder.path());
    std::vector<std::string> journal;
    {
        RawModule module;
        PluginHandle& handle = *module.getPlugin();
        auto console = watched(world.makeCVarManager(1), journal, "console released");
        handle->hostCvarManager = console;
        handle->hostGameWrapper = watched(world.makeGameWrapper(1), journal, "object destroyed");
        handle->onLoad();
        // From here on only the module's sharedCvarManager holds the console.
        handle->hostCvarManager = world.makeCVarManager(1);
        console.reset();
        world.discardOwner(1);
        EXPECT_TRUE(journal.empty());
        // No deleteMe: the module's own teardown releases both handles.
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"console released", "object destroyed"}));
}

TEST(Ownership, ExportedBaseMembersShareLikeTheHostExpects) {
    RawModule module;
    using CopyAssign = ZandrelPlugin& (*)(ZandrelPlugin*, const ZandrelPlugin&);
    using MoveAssign = ZandrelPlugin& (*)(ZandrelPlugin*, ZandrelPlugin &&);
    auto copyAssign = reinterpret_cast<CopyAssign>(module.library.symbol("_ZN7Zandrel6Plugin13ZandrelPluginaSERKS1_"));
    auto moveAssign = reinterpret_cast<MoveAssign>(module.library.symbol("_ZN7Zandrel6Plugin13ZandrelPluginaSEOS1_"));
    ASSERT_NE(copyAssign, nullptr);
    ASSERT_NE(moveAssign, nullptr);

    pluginsdk::HostWorld world(std::filesystem::temp_directory_path());
    auto console = world.makeCVarManager(1);
    auto game = world.makeGameWrapper(1);
    ZandrelPlugin& plugin = **module.getPlugin();
    plugin.hostCvarManager = console;
    plugin.hostGameWrapper = game;

    ZandrelPlugin& self = copyAssign(&plugin, plugin);
    EXPECT_EQ(&self, &plugin);
    EXPECT_EQ(console.use_count(), 2);
    EXPECT_EQ(game.use_count(), 2);

    ZandrelPlugin other;
    copyAssign(&other, plugin);
    EXPECT_EQ(console.use_count(), 3);
    EXPECT_EQ(other.hostGameWrapper, game);

    moveAssign(&plugin, std::move(other));
    EXPECT_EQ(other.hostCvarManager, nullptr);
    EXPECT_EQ(other.hostGameWrapper, nullptr);
    EXPECT_EQ(console.use_count(), 2);
    EXPECT_EQ(plugin.hostCvarManager, console);
    module.deleteMe();
}

class LoadTest : public HostTest {};

TEST_F(LoadTest, CreatesTheLogFolderOrFindsIt) {
    for (bool alreadyThere : {false, true}) {
        SCOPED_TRACE(alreadyThere);
        if (alreadyThere)
            std::filesystem::create_directory(logFolder());
        else
            std::filesystem::remove_all(logFolder());
        auto plugin = load(shippedModule);
        EXPECT_TRUE(std::filesystem::is_directory(logFolder()));
        EXPECT_EQ(world.hookCount(tickEvent), 1u);
        plugin->unload();
        EXPECT_EQ(world.hookCount(tickEvent), 0u);
    }
}

TEST_F(LoadTest, AFileNamedLikeTheFolderFailsOnLoadWithTheFileSystemError) {
    std::ofstream(logFolder()) << "not a folder";
    RawModule module;
    PluginHandle& handle = *module.getPlugin();
    auto console = world.makeCVarManager(7);
    handle->hostCvarManager = console;
    handle->hostGameWrapper = world.makeGameWrapper(7);
    try {
        handle->onLoad();
        FAIL() << "onLoad succeeded";
    } catch (const std::filesystem::filesystem_error& error) {
        // The standard library's own error for create_directory.
        EXPECT_NE(std::string(error.what()).find("create directory"), std::string::npos) << error.what();
        EXPECT_EQ(error.path1(), logFolder());
        EXPECT_TRUE(error.code());
    }
    // sharedCvarManager took its share; nothing was registered or hooked.
    EXPECT_EQ(console.use_count(), 3);
    EXPECT_EQ(world.findSetting("kinetrace_savekey"), nullptr);
    EXPECT_EQ(world.hookCount(tickEvent), 0u);
    EXPECT_TRUE(world.console().empty());
    module.deleteMe();
}

TEST_F(LoadTest, TheLoaderReportsAFailedOnLoadAndUnloadsCleanly) {
    std::ofstream(logFolder()) << "not a folder";
    try {
        load(shippedModule);
        FAIL() << "load succeeded";
    } catch (const hostsim::LoadError& error) {
        std::string what = error.what();
        EXPECT_NE(what.find("onLoad failed"), std::string::npos) << what;
        EXPECT_NE(what.find("create directory"), std::string::npos) << what;
    }
    // The world holds nothing of the failed plugin, and the module loads again.
    EXPECT_EQ(world.hookCount(tickEvent), 0u);
    std::filesystem::remove(logFolder());
    EXPECT_NO_THROW(load(shippedModule));
}

TEST_F(LoadTest, TheLoaderRefusesWhatIsNotAPluginOfThisHost) {
    struct Case {
        std::filesystem::path module;
        std::string message;
    };
    std::vector<Case> cases = {
#if defined(_WIN32)
        {dataFolder.path() / "missing.so", ""}, // the system's words, which Wine words its own way
#else
        {dataFolder.path() / "missing.so", "cannot open shared object file: No such file or directory"},
#endif
        {KINETRACE_SDK_PATH, "exports no `exports` record"},
        {KINETRACE_WRONG_INTERFACE_MODULE_PATH, "built for host interface 94"},
    };
    for (const auto& c : cases) {
        try {
            load(c.module);
            ADD_FAILURE() << c.module << " loaded";
        } catch (const hostsim::LoadError& error) {
            std::string what = error.what();
            const auto named = what.find(c.module.string());
            EXPECT_NE(named, std::string::npos) << what;
            EXPECT_EQ(what.find(c.module.string(), named + 1), std::string::npos) << "named twice: " << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

TEST_F(LoadTest, RegistersTheKeySettingAndFollowsItsChanges) {
    auto plugin = load();
    FakeClock clock(*plugin);
    ASSERT_TRUE(clock.valid());
    const auto* setting = world.findSetting("kinetrace_savekey");
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->value, "F9");
    // registerCvar's arguments, as the host received them.
    EXPECT_EQ(setting->defaultValue, "F9");
    EXPECT_EQ(setting->description, "Keybind to toggle logging inputs.");
    EXPECT_TRUE(setting->searchable);
    EXPECT_FALSE(setting->hasMin);
    EXPECT_EQ(setting->min, 0.0f);
    EXPECT_FALSE(setting->hasMax);
    EXPECT_EQ(setting->max, 0.0f);
    EXPECT_TRUE(setting->saveToConfig);
    EXPECT_TRUE(console().empty()); // loading logs nothing

    world.setSettingValue("kinetrace_savekey", "F8");
    clock.advanceSeconds(1);
    tap("F9");
    EXPECT_TRUE(console().empty());
    tap("F8");
    EXPECT_EQ(console(), std::vector<std::string>{"Starting input logging."});
}

TEST_F(LoadTest, TheDebounceIsArmedAtLoad) {
    auto plugin = load();
    FakeClock clock(*plugin);
    clock.advance(4'999'999);
    tap();
    EXPECT_TRUE(console().empty());
    clock.advance(1); // exactly half a second after loading
    tap();
    EXPECT_EQ(console(), std::vector<std::string>{"Starting input logging."});
}

TEST_F(LoadTest, ReloadGivesAFreshObject) {
    auto plugin = load();
    FakeClock(*plugin).advanceSeconds(1);
    world.setSettingValue("kinetrace_savekey", "F8");
    plugin->unload();
    // The host keeps the setting's value, but the new object starts from "F9".
    plugin = load();
    FakeClock(*plugin).advanceSeconds(1);
    tap("F8");
    EXPECT_TRUE(console().empty());
    tap("F9");
    EXPECT_EQ(console(), std::vector<std::string>{"Starting input logging."});
}

TEST_F(LoadTest, GetPluginAfterDeleteMeGivesAFreshObjectWithItsDefaults) {
    RawModule module(fakeClockModule);
    FakeClock clock(module.library);
    ASSERT_TRUE(clock.valid());
    // What the host does with the object the module's handle holds, minus the
    // loader's unloading of the module in between.
    auto loadObject = [&](int owner) {
        PluginHandle& handle = *module.getPlugin();
        handle->hostCvarManager = world.makeCVarManager(owner);
        handle->hostGameWrapper = world.makeGameWrapper(owner);
        handle->onLoad();
        clock.advanceSeconds(1);
    };
    loadObject(1);
    world.setSettingValue("kinetrace_savekey", "F8");
    tap("F8");
    ASSERT_EQ(console(), std::vector<std::string>{"Starting input logging."});
    world.discardOwner(1);
    module.deleteMe(); // the running recording goes with its object, unsaved
    EXPECT_TRUE(logFiles().empty());

    // The setting still says "F8", but the new object's key is "F9", and it
    // is idle: its first press starts a recording.
    loadObject(2);
    tap("F8");
    tap("F9");
    EXPECT_EQ(console(), (std::vector<std::string>{"Starting input logging.", "Starting input logging."}));
    world.discardOwner(2);
    module.deleteMe();
}

// The host side writes the tick event's and the log folder's names once, on
// HostWorld; the module spells them itself, as it would against the real host.
TEST_F(LoadTest, TheModuleAndTheHostNameTheTickEventAndTheLogFolderAlike) {
    auto plugin = load();
    EXPECT_EQ(world.hookCount(pluginsdk::HostWorld::tickEventName), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder.path() / inputLogFolderName));
    FakeClock clock(*plugin);
    clock.advanceSeconds(1);
    tap();
    clock.advanceSeconds(1);
    tap();
    auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), dataFolder.path() / inputLogFolderName);
    EXPECT_EQ(console().at(2), "Path: " + files[0].string());
}

TEST_F(LoadTest, TheSettingsPageIsFoundByARunTimeCast) {
    auto plugin = load(shippedModule);
    auto* page = plugin->settingsWindow();
    ASSERT_NE(page, nullptr);
    // The page is a part of the plugin object itself, not an object of its
    // own: the one the module's handle holds (createFunc hands that out again).
    ZandrelPlugin* object = plugin->descriptor().createFunc()->get();
    EXPECT_EQ(dynamic_cast<void*>(page), static_cast<void*>(object));
    EXPECT_EQ(page->settingsName(), "Kinetrace");
}

#if defined(__linux__)
namespace {

// In a child process: loads the module with the kernel's copy refused (by a
// filter, as a sandbox may) and one descriptor left (as under
// `prlimit --nofile=4`): enough to open the module, not for a pipe. Prints
// what the loader said.
[[noreturn]] void loadWithoutAProbe() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_writev, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::exit(3);
    }
    // The lowest free descriptor becomes the only one left.
    const int free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(free);
    const rlimit one{static_cast<rlim_t>(free + 1), static_cast<rlim_t>(free + 1)};
    setrlimit(RLIMIT_NOFILE, &one);
    pluginsdk::HostWorld world(std::filesystem::temp_directory_path());
    try {
        hostsim::LoadedPlugin plugin(shippedModule, world);
        std::fprintf(stderr, "loaded\n");
    } catch (const hostsim::LoadError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    std::exit(0);
}

} // namespace

// The loader reads what a module hands over through a probe that cannot
// fault. Where the probe itself cannot run, the host says so instead of
// blaming the module's record.
TEST(LoaderDeathTest, AProbeThatCannotRunSaysSoAndBlamesNoModule) {
#  if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks an object's type through a pipe of its own, which needs a "
                    "descriptor";
#  endif
    EXPECT_EXIT(loadWithoutAProbe(), testing::ExitedWithCode(0),
                "^[^\n]*: cannot check what the module hands over: the host's memory probe cannot run \\(Too many "
                "open files\\)\n$");
}
#endif
