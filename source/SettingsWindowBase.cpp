// SettingsWindowBase.cpp: the plugin's settings page: its name, the host's GUI
// context, and the page itself (the key-name field and where logs go). The
// page's drawing, Kinetrace::drawSettings, is defined here rather than beside
// the recorder in Kinetrace.cpp: it is this page's body, and all of the
// module's Dear ImGui calls stay in this one file.
#include "SettingsWindowBase.h"

#include "Kinetrace.h"

#include <imgui.h>
#include <imgui_stdlib.h>

// The page bears the plugin's name, as the descriptor's className does.
std::string SettingsWindowBase::settingsName() { return KINETRACE_NAME; }

void SettingsWindowBase::attachGuiContext(std::uintptr_t guiContext) {
    ImGui::SetCurrentContext(reinterpret_cast<ImGuiContext*>(guiContext));
}

void Kinetrace::drawSettings() {
    // A host that draws before handing over its context would crash Dear ImGui.
    if (ImGui::GetCurrentContext() == nullptr) return;
    // The field edits toggleKey in place, growing it as needed; the tick reads
    // it on the next tick. The host setting is deliberately left alone.
    ImGui::InputText("Key to toggle inputs logging.", &toggleKey);
    ImGui::TextUnformatted("Logs will be saved in %appdata%/zandrel/zandrel/data/inputLogs/*.csv");
}
