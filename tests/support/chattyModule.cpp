// A plugin module that keeps every promise to the host and uses all that the
// contract allows from inside the host's calls: it writes a console line from
// each call the host makes into it (onLoad, a tick, a setting's change
// callback, settingsName, attachGuiContext, drawSettings, onUnload, and its
// destructor, as the last share of it goes), and on its first tick it hooks further
// callables from inside the hooked event. The tests load it to hold the host
// to its side: no host lock held across a call into the plugin, and no hook
// moved or freed while it runs.
#include "ZandrelPlugin.h"

#include <cstdint>
#include <memory>
#include <string>

#if defined(_WIN32)
#  define CHATTY_EXPORT __declspec(dllexport)
#else
#  define CHATTY_EXPORT __attribute__((visibility("default")))
#endif

using Zandrel::Plugin::PluginHandle;

namespace {

constexpr const char* tickEvent = "Function Engine.GameViewportClient.Tick";
// Enough that the host's list of hooks must grow while the first one runs.
constexpr int lateHooks = 8;

class ChattyPlugin : public Zandrel::Plugin::ZandrelPlugin, public Zandrel::Plugin::PluginSettingsWindow {
public:
    ~ChattyPlugin() override { say("destructor"); }

    void onLoad() override {
        say("onLoad");
        CVarWrapper setting =
            hostCvarManager->registerCvar("chatty_word", "hello", "A word to change.", true, false, 0, false, 0, false);
        setting.addOnValueChanged([this](std::string, CVarWrapper) { say("change callback"); });
        hostGameWrapper->HookEvent(tickEvent, [this](std::string) {
            ++ticks_;
            say("tick");
            if (ticks_ != 1) return;
            for (int i = 0; i < lateHooks; ++i) {
                hostGameWrapper->HookEvent(tickEvent, [this](std::string) { say("late hook"); });
            }
            // The capture is read again after the hooking: from wherever
            // the host keeps this callable, which must not have moved.
            say("hooked " + std::to_string(lateHooks) + " more");
        });
    }
    void onUnload() override { say("onUnload"); }

    void drawSettings() override { say("drawSettings"); }
    std::string settingsName() override {
        say("settingsName");
        return "Chatty";
    }
    void attachGuiContext(std::uintptr_t) override { say("attachGuiContext"); }

private:
    void say(const std::string& text) { hostCvarManager->log(text); }

    int ticks_ = 0;
};

PluginHandle instance;

} // namespace

extern "C" {

CHATTY_EXPORT PluginHandle* getPlugin() {
    if (!instance) instance = std::make_shared<ChattyPlugin>();
    return &instance;
}

CHATTY_EXPORT void deleteMe() { instance.reset(); }

CHATTY_EXPORT extern const Zandrel::Plugin::PluginDescriptor exports;
const Zandrel::Plugin::PluginDescriptor exports = {
    Zandrel::Plugin::hostInterfaceNumber,
    0,
    __FILE__,
    "ChattyPlugin",
    "Chatty Plugin",
    "0.1",
    1,
    0,
    &getPlugin,
    &deleteMe,
};

} // extern "C"
