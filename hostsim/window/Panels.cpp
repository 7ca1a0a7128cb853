// Panels.cpp: the host window's panels, each drawn into the tile the
// layout (HostWindow.cpp) gives it: Plugin, Controls (with the help),
// Settings, Console and Recordings.
#include "window/HostWindowState.h"

#include "page/HostPanels.h"
#include "process/SessionPlatform.h"

#include "inputLog.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hostsim {

namespace {

// How long a frame waits for a tick in progress before it draws the page
// without the plugin: a tick takes microseconds, a long save much longer.
constexpr auto pagePatience = std::chrono::milliseconds(20);
// Files appear in the log folder when a recording stops; a person notices a
// second's delay in the list no more than a disk notices the reads.
constexpr auto listingPeriod = std::chrono::milliseconds(500);
constexpr int plotSamples = 400;

void placePanel(float x, float y, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
}

std::string sizeText(std::uintmax_t bytes) {
    char text[32];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%ju B", bytes);
    else if (bytes < 10 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

// An axis as a bar growing from the middle, with its value.
void axisBar(const char* name, float value) {
    ImGui::TextUnformatted(name);
    ImGui::SameLine(110.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - 70.0f);
    const float height = ImGui::GetTextLineHeight();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg));
    const float middle = at.x + width / 2;
    const float clamped = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    const float end = middle + clamped * width / 2;
    draw->AddRectFilled(ImVec2(std::min(middle, end), at.y + 2), ImVec2(std::max(middle, end), at.y + height - 2),
                        ImGui::GetColorU32(ImGuiCol_PlotHistogram));
    draw->AddLine(ImVec2(middle, at.y), ImVec2(middle, at.y + height), ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Dummy(ImVec2(width, height));
    ImGui::SameLine();
    ImGui::Text("%+.3f", static_cast<double>(value));
}

void flagLight(const char* name, bool on) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() / 2 - 1;
    const ImVec2 centre(at.x + radius + 1, at.y + radius + 1);
    draw->AddCircleFilled(centre, radius, on ? IM_COL32(80, 220, 100, 255) : IM_COL32(60, 60, 70, 255));
    draw->AddCircle(centre, radius, ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Dummy(ImVec2(radius * 2 + 2, radius * 2 + 2));
    ImGui::SameLine();
    ImGui::TextUnformatted(name);
}

void helpTable() {
    static const char* const rows[][3] = {
        {"throttle", "W +1, S -1", "RT +, LT -"},
        {"steer", "A -1, D +1", "left stick x"},
        {"pitch", "Up +1, Down -1", "left stick y (up +1)"},
        {"yaw", "Left -1, Right +1", "right stick x"},
        {"roll", "Q -1, E +1", "LB -1, RB +1"},
        {"dodge axes", "= pitch, steer", "= pitch, steer"},
        {"jump", "Space", "A"},
        {"boost", "Left Shift", "B"},
        {"handbrake", "Left Ctrl", "X"},
    };
    if (!ImGui::BeginTable("help", 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("control");
    ImGui::TableSetupColumn("keyboard");
    ImGui::TableSetupColumn("game controller");
    ImGui::TableHeadersRow();
    for (const auto& row : rows) {
        ImGui::TableNextRow();
        for (int column = 0; column < 3; ++column) {
            ImGui::TableSetColumnIndex(column);
            ImGui::TextUnformatted(row[column]);
        }
    }
    ImGui::EndTable();
    ImGui::TextWrapped("Every key the host knows by name (F1-F12, A-Z, Zero-Nine, SpaceBar, Enter, ...) is also "
                       "down for the plugin while it is held in the window, so F9 toggles a recording. Keys typed "
                       "into a text field are not game keys.");
}

} // namespace

void HostWindow::State::pluginPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Plugin", nullptr, hostPanelFlags);
    if (status.pluginName.empty()) {
        ImGui::TextUnformatted("No plugin loaded");
    } else {
        ImGui::Text("%s %s", status.pluginName.c_str(), status.pluginVersion.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled(status.loaded ? "(loaded)" : "(unloaded)");
    }
    ImGui::TextDisabled("%s", displayPath(host.setup().module).c_str());
    ImGui::BeginDisabled(status.loaded);
    if (ImGui::Button("Load")) host.requestLoad();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!status.loaded);
    if (ImGui::Button("Unload")) host.requestUnload();
    ImGui::EndDisabled();
    ImGui::SameLine();
    bool replay = status.inReplay;
    if (ImGui::Checkbox("Replay", &replay)) host.requestReplay(replay);
    ImGui::Text("tick %lld at %g Hz", static_cast<long long>(status.ticks), host.setup().rate);
    if (!status.script.empty()) {
        ImGui::SameLine();
        ImGui::Text("  script %s: %s", host.setup().scriptName.c_str(), status.script.c_str());
    }
    std::string keys;
    for (const auto& key : status.keysDown) keys += (keys.empty() ? "" : " ") + key;
    ImGui::Text("keys held: %s", keys.empty() ? "none" : keys.c_str());
    ImGui::End();
}

void HostWindow::State::controlsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Controls", nullptr, hostPanelFlags);
    ImGui::TextDisabled("driven by the keyboard%s%s", pad ? " and " : "", pad ? padName.c_str() : "");
    const ControllerInput& in = status.inputs;
    for (const auto& axis : inputAxes) axisBar(axis.name.data(), in.*axis.member);
    ImGui::Spacing();
    flagLight("jump", in.jump());
    ImGui::SameLine(0, 24);
    flagLight("boost", in.boost());
    ImGui::SameLine(0, 24);
    flagLight("handbrake", in.handbrake());
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Help: keyboard and game controller", ImGuiTreeNodeFlags_DefaultOpen)) helpTable();
    ImGui::End();
}

void HostWindow::State::settingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Settings", nullptr, hostPanelFlags);
    if (ImGui::BeginTabBar("pages")) {
        if (!status.loaded || status.settingsName.empty()) {
            if (ImGui::BeginTabItem("(no page)")) {
                ImGui::TextDisabled(status.loaded ? "The plugin has no settings page." : "No plugin loaded.");
                ImGui::EndTabItem();
            }
        } else if (ImGui::BeginTabItem(status.settingsName.c_str())) {
            bool drawn = host.withSettingsPage(
                pagePatience, [this](Zandrel::Plugin::PluginSettingsWindow& page, std::uint64_t generation) {
                    // A new plugin object is a new page: hand it the host's context first.
                    if (generation != attachedGeneration) {
                        page.attachGuiContext(reinterpret_cast<std::uintptr_t>(gui));
                        attachedGeneration = generation;
                    }
                    if (focusPage) ImGui::SetKeyboardFocusHere();
                    focusPage = false;
                    page.drawSettings();
                });
            if (!drawn) ImGui::TextDisabled("The plugin is busy (saving a recording?) ...");
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::Separator();
    ImGui::TextDisabled("The host's settings (Enter sets a value, as the host does, firing its change callbacks):");
    for (const auto& [name, value] : status.settings) {
        std::string& text = settingEdits[name];
        bool& editing = settingEditing[name];
        // The host's value shows, except while the person edits it.
        if (!editing) text = value;
        ImGui::PushID(name.c_str());
        ImGui::SetNextItemWidth(200.0f);
        bool entered = ImGui::InputText("##value", &text, ImGuiInputTextFlags_EnterReturnsTrue);
        editing = ImGui::IsItemActive();
        if (entered || ImGui::IsItemDeactivatedAfterEdit()) host.requestSetting(name, text);
        ImGui::SameLine();
        ImGui::TextUnformatted(name.c_str());
        ImGui::PopID();
    }
    ImGui::End();
}

void HostWindow::State::consolePanel(ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Console", nullptr, hostPanelFlags);
    for (auto& line : host.consoleLines(consoleSeen)) {
        console.push_back(std::move(line));
        scrollConsole = true;
    }
    consoleSeen = console.size();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(console.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            ImGui::TextUnformatted(console[static_cast<std::size_t>(i)].c_str());
    }
    if (scrollConsole) ImGui::SetScrollHereY(1.0f);
    scrollConsole = false;
    ImGui::End();
}

void HostWindow::State::recordingsPanel(ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Recordings", nullptr, hostPanelFlags);
    const auto now = Clock::now();
    if (now - listed >= listingPeriod) {
        recordings.refresh();
        listed = now;
    }
    ImGui::TextDisabled("%s, newest first; select one to plot its axes", displayPath(recordings.folder()).c_str());
    const float tableHeight = std::max(60.0f, ImGui::GetContentRegionAvail().y * 0.35f);
    if (ImGui::BeginTable("files", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY,
                          ImVec2(0, tableHeight))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("name");
        ImGui::TableSetupColumn("ended");
        ImGui::TableSetupColumn("size");
        ImGui::TableSetupColumn("rows");
        ImGui::TableHeadersRow();
        for (const auto& entry : recordings.entries()) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            if (ImGui::Selectable(entry.name.c_str(), entry.path == selected, ImGuiSelectableFlags_SpanAllColumns)) {
                selected = entry.path;
                plot.reset();
            }
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(entry.ended.c_str());
            ImGui::TableSetColumnIndex(2);
            ImGui::TextUnformatted(sizeText(entry.size).c_str());
            ImGui::TableSetColumnIndex(3);
            ImGui::Text("%zu", entry.rows);
        }
        ImGui::EndTable();
    }
    if (!selected.empty()) {
        std::error_code error;
        const auto fileSize = std::filesystem::file_size(selected, error);
        if (!plot || (!error && fileSize != plottedSize)) {
            plot = plotRecording(selected, plotSamples);
            plottedSize = error ? 0 : fileSize;
        }
        if (!plot) {
            ImGui::TextDisabled("%s cannot be read as an input log", selected.filename().string().c_str());
        } else {
            ImGui::Text("%s: %zu rows over %.3f s (gaps: the inputs were at the first row's)",
                        selected.filename().string().c_str(), plot->rows, plot->seconds);
            const float rowHeight = std::max(18.0f, (ImGui::GetContentRegionAvail().y - 8) / RecordingPlot::axisCount -
                                                        ImGui::GetStyle().ItemSpacing.y);
            for (int axis = 0; axis < RecordingPlot::axisCount; ++axis) {
                const auto& samples = plot->samples[static_cast<std::size_t>(axis)];
                ImGui::SetNextItemWidth(-110.0f);
                ImGui::PlotLines(RecordingPlot::axisNames[static_cast<std::size_t>(axis)], samples.data(),
                                 static_cast<int>(samples.size()), 0, nullptr, -1.0f, 1.0f, ImVec2(0, rowHeight));
            }
        }
    }
    ImGui::End();
}

} // namespace hostsim
