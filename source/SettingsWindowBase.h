// SettingsWindowBase.h: the part of the plugin's settings page that needs
// nothing of the plugin's state. The plugin class draws the page itself.
#pragma once

#include "ZandrelPlugin.h"

#include <cstdint>
#include <string>

class SettingsWindowBase : public Zandrel::Plugin::PluginSettingsWindow {
public:
    std::string settingsName() override;
    // Dear ImGui keeps its current context per module, so the host's context
    // has to be made current here before this module draws anything.
    void attachGuiContext(std::uintptr_t guiContext) override;
};
