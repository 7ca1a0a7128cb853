// HostPanels.h: how the host frames its own Dear ImGui windows, in one
// place: the settings page's harness and the host window both draw panels
// the host lays out itself, which a person can neither move, resize nor fold
// away, and which leave nothing behind in an ini file.
#pragma once

#include <imgui.h>

namespace hostsim {

// A titled panel at a place and size the host sets every frame.
inline constexpr ImGuiWindowFlags hostPanelFlags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
// A bar without a title (the window's top bar): placed like a panel, and
// never brought over the panels it borders.
inline constexpr ImGuiWindowFlags hostBarFlags = hostPanelFlags | ImGuiWindowFlags_NoDecoration |
                                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                                 ImGuiWindowFlags_NoFocusOnAppearing;
// A message over the panels (the window's "Unloading ..."), as wide as its text.
inline constexpr ImGuiWindowFlags hostBannerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                                    ImGuiWindowFlags_NoSavedSettings |
                                                    ImGuiWindowFlags_NoFocusOnAppearing;

} // namespace hostsim
