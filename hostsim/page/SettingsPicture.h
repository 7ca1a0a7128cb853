// SettingsPicture.h: a picture of a plugin's settings page, drawn without a
// display, for documentation and for checking the page by eye.
#pragma once

#include "ZandrelPlugin.h"

#include <filesystem>

namespace hostsim {

inline constexpr int settingsPictureWidth = 720;
inline constexpr int settingsPictureHeight = 96;

// Draws the page inside the host-style settings window (as SettingsGui draws
// it) off screen, with OSMesa and Dear ImGui's OpenGL2 renderer, and writes it
// as an opaque RGBA PNG of settingsPictureWidth x settingsPictureHeight.
// The page is handed a GUI context of its own, destroyed on return: attach the
// host's context again before drawing the page elsewhere.
// Throws std::runtime_error on failure.
void renderSettingsPicture(Zandrel::Plugin::PluginSettingsWindow& page, const std::filesystem::path& png);

} // namespace hostsim
