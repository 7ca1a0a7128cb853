// Panels.cpp: the host window's panels, each drawn into the tile the
// layout (HostWindow.cpp) gives it: Plugin, Controls (with the help),
// Settings, Console and Recordings.
#include "window/HostWindowState.h"

#include "loader/ModuleCall.h"
#include "page/HostPanels.h"
#include "process/SessionPlatform.h"
#include "window/WindowControls.h"

#include "logColumns.h"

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
// Drawn for the recording dot and timer in the top bar, and for a damaged recording's fault line
// above its plot.
constexpr ImU32 recordingRed = IM_COL32(235, 60, 60, 255);
// Translucent shade laid over every lane across each gap in a recording's timeline.
constexpr ImU32 gapShade = IM_COL32(200, 200, 200, 40);
// Used both for the dashed clock-back break lines and for the text that counts those breaks.
constexpr ImU32 clockBackColour = IM_COL32(255, 170, 40, 255);
// recordingPlot indexes this by an axis's position in inputAxes, so it needs one entry for each
// axis there.
constexpr ImU32 axisColours[] = {
    IM_COL32(90, 170, 250, 255),  IM_COL32(250, 150, 60, 255), IM_COL32(110, 210, 110, 255), IM_COL32(230, 90, 90, 255),
    IM_COL32(180, 130, 230, 255), IM_COL32(170, 120, 90, 255), IM_COL32(230, 130, 200, 255)};
// Indexed by a flag's position in inputFlags when the plot fills flag strips, so it needs one
// entry per flag.
constexpr ImU32 flagColours[] = {IM_COL32(230, 90, 90, 200), IM_COL32(90, 200, 120, 200), IM_COL32(250, 190, 60, 200)};
// kinetrace-view's words for a stretch without a row.
constexpr const char* noRowText = "no row: inputs at the reference snapshot, or no tick";

// ImGuiCond_Always makes the layout's tile win every frame, so a panel dragged or resized by the
// person snaps back on the next frame.
void placePanel(float x, float y, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
}

// Bytes stay exact below 10 KiB, then one decimal in KiB below 10 MiB, then MiB: 5000 gives "5000
// B", 20480 gives "20.0 KiB", 15728640 gives "15.0 MiB".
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
    // A fixed x of 110 puts every bar's left edge in one column, whatever the length of the name.
    ImGui::SameLine(110.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Leaves 70 pixels for the value text on the right, but never makes the bar narrower than 60.
    const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - 70.0f);
    const float height = ImGui::GetTextLineHeight();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg));
    const float middle = at.x + width / 2;
    // NaN or infinity draws an empty bar, and anything beyond ±1 stops at the edge. With width
    // 200, a value of 0.5 ends 50 pixels right of the middle.
    const float clamped = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    const float end = middle + clamped * width / 2;
    // min and max order the corners, so negative values grow leftwards from the middle.
    draw->AddRectFilled(ImVec2(std::min(middle, end), at.y + 2), ImVec2(std::max(middle, end), at.y + height - 2),
                        ImGui::GetColorU32(ImGuiCol_PlotHistogram));
    draw->AddLine(ImVec2(middle, at.y), ImVec2(middle, at.y + height), ImGui::GetColorU32(ImGuiCol_Border));
    // The draw list does not move the layout cursor, so a Dummy of the bar's size reserves its
    // space for the text that follows.
    ImGui::Dummy(ImVec2(width, height));
    ImGui::SameLine();
    // Prints the unclamped value, so a reading outside ±1 is still shown exactly.
    ImGui::Text("%+.3f", static_cast<double>(value));
}

void flagLight(const char* name, bool on) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() / 2 - 1;
    // The centre sits one pixel in from the corner, so the circle and its border stay inside the
    // Dummy reserved below.
    const ImVec2 centre(at.x + radius + 1, at.y + radius + 1);
    draw->AddCircleFilled(centre, radius, on ? IM_COL32(80, 220, 100, 255) : IM_COL32(60, 60, 70, 255));
    draw->AddCircle(centre, radius, ImGui::GetColorU32(ImGuiCol_Border));
    ImGui::Dummy(ImVec2(radius * 2 + 2, radius * 2 + 2));
    ImGui::SameLine();
    ImGui::TextUnformatted(name);
}

void helpTable() {
    // When BeginTable returns false, EndTable must not be called, and the explanatory text below
    // is skipped as well.
    if (!ImGui::BeginTable("help", 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("control");
    ImGui::TableSetupColumn("keyboard");
    ImGui::TableSetupColumn("game controller");
    ImGui::TableHeadersRow();
    // One row per entry of keyBindings; the keyboard column comes from keyboardHelp, the pad
    // column straight from the binding.
    for (const KeyBinding& binding : keyBindings) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(binding.control);
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(keyboardHelp(binding).c_str());
        ImGui::TableSetColumnIndex(2);
        ImGui::TextUnformatted(binding.pad);
    }
    ImGui::EndTable();
    ImGui::TextWrapped("Every key the host knows by name (F1-F12, A-Z, Zero-Nine, SpaceBar, Enter, ...) is also "
                       "down for the plugin while it is held in the window, so F9 toggles a recording. Keys typed "
                       "into a text field are not game keys.");
}

} // namespace

// The buttons and checkbox only send requests to the host. The labels and enabled states follow
// the status passed in, so a change shows up on a later frame.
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
    // Shows the module path from the setup even when no plugin is loaded, so the person can see
    // what Load will open.
    ImGui::TextDisabled("%s", displayPath(host.setup().module).c_str());
    ImGui::BeginDisabled(status.loaded);
    if (ImGui::Button("Load")) host.requestLoad();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!status.loaded);
    if (ImGui::Button("Unload")) host.requestUnload();
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The checkbox edits a local copy. It shows status.inReplay again on the next frame, whether
    // or not the host honoured the request.
    bool replay = status.inReplay;
    if (ImGui::Checkbox("Replay", &replay)) host.requestReplay(replay);
    ImGui::Text("tick %lld at %g Hz", static_cast<long long>(status.ticks), host.setup().rate);
    if (!status.script.empty()) {
        ImGui::SameLine();
        ImGui::Text("  script %s: %s", host.setup().scriptName.c_str(), status.script.c_str());
    }
    std::string keys;
    // Joins the held key names with single spaces and no leading space.
    for (const auto& key : status.keysDown) keys += (keys.empty() ? "" : " ") + key;
    ImGui::Text("keys held: %s", keys.empty() ? "none" : keys.c_str());
    ImGui::End();
}

void HostWindow::State::controlsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Controls", nullptr, hostPanelFlags);
    // The same text appears in the top bar. Both are built from the window's own keyboard and pad
    // state and the host's script and playback state.
    ImGui::TextDisabled("driven by %s", drivingSources(keyboardInputs, padInputs, padName, status.scriptInputs,
                                                       status.scriptPlaying, status.playing)
                                            .c_str());
    const ControllerInput& in = status.inputs;
    // Each axis entry holds a pointer to a ControllerInput member, so the bars show the inputs the
    // host reports, not raw device readings.
    for (const auto& axis : inputAxes) axisBar(axis.name.data(), in.*axis.member);
    ImGui::Spacing();
    flagLight("jump", in.jump());
    ImGui::SameLine(0, 24);
    flagLight("boost", in.boost());
    ImGui::SameLine(0, 24);
    flagLight("handbrake", in.handbrake());
    ImGui::Separator();
    // The help section starts open and stays collapsible.
    if (ImGui::CollapsingHeader("Help: keyboard and game controller", ImGuiTreeNodeFlags_DefaultOpen)) helpTable();
    ImGui::End();
}

void HostWindow::State::settingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Settings", nullptr, hostPanelFlags);
    if (ImGui::BeginTabBar("pages")) {
        // With no plugin, or a plugin without a settings page, a placeholder tab keeps the tab bar
        // from being empty.
        if (!status.loaded || status.settingsName.empty()) {
            if (ImGui::BeginTabItem("(no page)")) {
                ImGui::TextDisabled(status.loaded ? "The plugin has no settings page." : "No plugin loaded.");
                ImGui::EndTabItem();
            }
        } else if (ImGui::BeginTabItem(status.settingsName.c_str())) {
            // withSettingsPage waits up to pagePatience for the page. When it cannot get it in
            // time it returns false and the lambda does not run this frame, so the busy text shows
            // instead.
            bool drawn = host.withSettingsPage(
                pagePatience, [this](Zandrel::Plugin::PluginSettingsWindow& page, std::uint64_t generation) {
                    // A new plugin object is a new page: hand it the host's context first.
                    std::string failure;
                    // The context is handed over once for each new generation. attachedGeneration
                    // is updated even when the attach fails, and that failure skips drawSettings
                    // and throws below.
                    if (generation != attachedGeneration) {
                        failure = callIntoModule("attachGuiContext",
                                                 [&] { page.attachGuiContext(reinterpret_cast<std::uintptr_t>(gui)); });
                        attachedGeneration = generation;
                    }
                    // focusPage is a one-shot request: SetKeyboardFocusHere targets the next
                    // widget submitted, which is the page's first, and the flag is cleared either
                    // way.
                    if (focusPage) ImGui::SetKeyboardFocusHere();
                    focusPage = false;
                    if (failure.empty()) failure = callIntoModule("drawSettings", [&] { page.drawSettings(); });
                    // A failure from either call becomes a ModuleFailure that names the module
                    // path, instead of being drawn as text.
                    if (!failure.empty()) throw ModuleFailure(host.setup().module.string() + ": " + failure);
                });
            if (!drawn) ImGui::TextDisabled("The plugin is busy (saving a recording?) ...");
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::Separator();
    ImGui::TextDisabled("The host's settings (Enter sets a value, as the host does, firing its change callbacks):");
    for (const auto& [name, value] : status.settings) {
        // operator[] creates the edit text and flag the first time a setting appears. Both persist
        // across frames, keyed by the setting's name.
        std::string& text = settingEdits[name];
        bool& editing = settingEditing[name];
        // The host's value shows, except while the person edits it.
        if (!editing) text = value;
        // Each field is labelled "##value", so the setting's name is pushed as the ID to keep the
        // fields apart.
        ImGui::PushID(name.c_str());
        ImGui::SetNextItemWidth(200.0f);
        bool entered = ImGui::InputText("##value", &text, ImGuiInputTextFlags_EnterReturnsTrue);
        // Records whether this field is active now, which decides on the next frame whether the
        // host's value may overwrite the text.
        editing = ImGui::IsItemActive();
        // Enter or leaving the field after a change sends the text as the new value. Simply
        // clicking away without an edit sends nothing.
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
    ImGuiListClipper clipper;
    // The clipper submits only the visible lines, so a long console costs no more per frame than a
    // short one.
    clipper.Begin(static_cast<int>(console.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            ImGui::TextUnformatted(console[static_cast<std::size_t>(i)].c_str());
    }
    // scrollConsole is a one-shot request. Scrolling to the spot after the last line keeps the
    // newest line in view, and the flag is cleared whether or not it was set.
    if (scrollConsole) ImGui::SetScrollHereY(1.0f);
    scrollConsole = false;
    ImGui::End();
}

void HostWindow::State::recordingsPanel(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    ImGui::Begin("Recordings", nullptr, hostPanelFlags);
    const auto now = Clock::now();
    // `listed` holds the time of the last refresh, so the folder is read at most once per
    // listingPeriod, not every frame.
    if (now - listed >= listingPeriod) {
        recordings.refresh();
        listed = now;
    }
    ImGui::TextDisabled("%s, newest first; select one to plot its axes", displayPath(recordings.folder()).c_str());
    // The file table takes 28% of the height left, at least 60 pixels, and the plot gets the rest.
    const float tableHeight = std::max(60.0f, ImGui::GetContentRegionAvail().y * 0.28f);
    if (ImGui::BeginTable("files", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY,
                          ImVec2(0, tableHeight))) {
        // Freezes the header row, so the column names stay put while the rows scroll.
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
                // Dropping the plot makes the block below read the newly selected file on this
                // same frame.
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
        // The error_code form does not throw. A file that is gone, or unreadable, sets `error`
        // instead.
        const auto fileSize = std::filesystem::file_size(selected, error);
        // Rereads when there is no plot, or when the size can be read and differs from the plotted
        // one, so a file still growing is replotted. If the size cannot be read, the old plot
        // stays.
        if (!plot || (!error && fileSize != plottedSize)) {
            plot = plotRecording(selected);
            plottedSize = error ? 0 : fileSize;
            // Emptying the columns forces recordingPlot to recompute them for the new rows.
            columns.clear();
        }
        // A damaged file shows the rows before its first bad line, under the fault's line.
        if (!plot->fault.empty()) ImGui::TextColored(ImColor(recordingRed), "%s", plot->fault.c_str());
        // plotRecording always sets rows, even for an unreadable file, so dereferencing here is
        // fine after a reload.
        if (plot->rows->empty()) {
            ImGui::TextDisabled("%s holds no rows", selected.filename().string().c_str());
        } else {
            recordingPlot(status);
        }
    }
    ImGui::End();
}

void HostWindow::State::topBar(const LiveHost::Status& status, ImVec2 at, ImVec2 size) {
    placePanel(at.x, at.y, size.x, size.y);
    // The padding pushed before Begin applies to this window, which has already taken it at Begin,
    // so it is popped right away.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
    ImGui::Begin("##top bar", nullptr, hostBarFlags);
    ImGui::PopStyleVar();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float radius = ImGui::GetTextLineHeight() / 2 - 1;
    const ImVec2 centre(cursor.x + radius, cursor.y + ImGui::GetTextLineHeight() / 2);
    // Reserves the space where the recording circle is drawn, so the text starts after it.
    ImGui::Dummy(ImVec2(radius * 2 + 4, ImGui::GetTextLineHeight()));
    ImGui::SameLine();
    if (recordingSince) {
        draw->AddCircleFilled(centre, radius, recordingRed);
        // Elapsed time in tenths of a second. 83456 ms gives 834 tenths, shown as 834/600 = 1
        // minute, 834/10%60 = 23 seconds and 834%10 = 4, so "1:23.4".
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *recordingSince).count() / 100;
        ImGui::TextColored(ImColor(recordingRed), "Recording %lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                           static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    } else {
        draw->AddCircle(centre, radius, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        ImGui::TextDisabled("Not recording");
    }
    // A fixed x of 220 keeps the driving-sources text in place while the recording text changes
    // length.
    ImGui::SameLine(220.0f);
    ImGui::TextUnformatted("Controls driven by");
    ImGui::SameLine();
    ImGui::TextUnformatted(
        drivingSources(keyboardInputs, padInputs, padName, status.scriptInputs, status.scriptPlaying, status.playing)
            .c_str());
    ImGui::End();
}

// The selected recording: its name and Play / Stop, the values under the
// mouse, then one lane per axis (-1 at the bottom, +1 at the top), one strip
// per flag, and the time axis in seconds, all on the placed axis
// (logTimeline.h). Gaps are shaded breaks; a clock set back is a marked
// break. A damaged file cannot be played: `play` refuses it too.
void HostWindow::State::recordingPlot(const LiveHost::Status& status) {
    // Called only with `plot` set and its rows non-empty, which recordingsPanel checks first.
    const std::vector<InputLogRow>& rows = *plot->rows;
    const std::string name = selected.filename().string();
    // Playback is named by file name, so the play marker is drawn only when the name playing
    // equals the selected file's name.
    const bool playingThis = status.playing == name;
    // Stop appears while anything plays, even another file; Play appears only when nothing does.
    if (!status.playing.empty()) {
        if (ImGui::Button("Stop")) host.requestStopPlaying();
    } else {
        ImGui::BeginDisabled(rows.empty() || !plot->fault.empty());
        // Passes the shared row vector, so the host plays exactly the rows plotted here.
        if (ImGui::Button("Play")) host.requestPlay(name, plot->rows);
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    const InputLogTimeline& timeline = plot->timeline;
    const std::size_t clockBacks =
        static_cast<std::size_t>(std::count(timeline.backAfter.begin(), timeline.backAfter.end(), true));
    // The duration runs from the first row's placed time, not from `from`, which is pulled back to
    // 0 when the rows start later.
    ImGui::Text("%s: %zu rows over %.3f s", name.c_str(), rows.size(), plot->to - placedSeconds(timeline.start()));
    if (clockBacks != 0) {
        ImGui::SameLine();
        ImGui::TextColored(ImColor(clockBackColour), "(the clock went back %zu %s)", clockBacks,
                           clockBacks == 1 ? "time" : "times");
    }
    if (!status.playing.empty()) {
        ImGui::SameLine();
        // Both tick counts divided by the setup's rate give seconds, the same units as the plot.
        ImGui::TextColored(ImVec4(0.4f, 0.8f, 1.0f, 1.0f), "  playing %s: %.1f of %.1f s", status.playing.c_str(),
                           static_cast<double>(status.playedTicks) / host.setup().rate,
                           static_cast<double>(status.playingTicks) / host.setup().rate);
    }
    const float labelWidth = 100.0f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float width = std::max(40.0f, avail.x - labelWidth - 8);
    const float axisHeight = 18.0f;
    // Two lines for the values under the mouse: all of them fit a narrow window.
    const float valuesHeight = 2 * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    const float laneSpace = std::max(80.0f, avail.y - valuesHeight - axisHeight - 4);
    // A flag strip is 0.6 of an axis lane, so the space divides into axes + 0.6 × flags lane
    // units: 300 pixels over 6.8 units gives lanes of about 44 pixels.
    const float lane = laneSpace / (inputAxes.size() + inputFlags.size() * 0.6f);
    const float strip = lane * 0.6f;
    const float top = origin.y + valuesHeight;
    const float left = origin.x + labelWidth;
    const float bottom = top + lane * inputAxes.size() + strip * inputFlags.size();
    const double from = plot->from;
    // Keeps the span at least 1 ms wide, so xOf and the tick step never divide by zero when from
    // and to meet.
    const double to = std::max(plot->to, from + 1e-3);
    const auto xOf = [&](double t) { return left + static_cast<float>((t - from) / (to - from)) * width; };
    // One column per pixel of plot width.
    const int count = static_cast<int>(width);
    // Columns are recomputed only when the pixel width changes, or after a reload empties them.
    if (static_cast<int>(columns.size()) != count) columns = plotColumns(*plot, from, to, count);

    // The values under the mouse, on the line above the lanes.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The hover area includes the time axis strip below the lanes, not only the lanes.
    const bool hovered = ImGui::IsWindowHovered() && mouse.x >= left && mouse.x < left + width && mouse.y >= top &&
                         mouse.y < bottom + axisHeight;
    if (hovered) {
        // Maps the mouse x back onto the time span, the inverse of xOf.
        const double t = from + (mouse.x - left) / width * (to - from);
        std::string text;
        char number[64];
        std::snprintf(number, sizeof number, "at %.3f s: ", t);
        text = number;
        // An empty index means no row holds at t, as before the first row; the text then says so
        // in noRowText's words.
        if (auto row = plot->rowAt(t).index()) {
            const ControllerInput& in = rows[*row].inputs;
            // The row's own time from the file beside its place, which differ after a clock set back.
            std::snprintf(number, sizeof number, "row %zu (own time %.3f s): ", *row + 1,
                          static_cast<double>(rows[*row].time) / clockTicksPerSecond);
            text += number;
            for (const auto& axis : inputAxes) {
                std::snprintf(number, sizeof number, "%s %+.3f  ", axis.name.data(),
                              static_cast<double>(in.*axis.member));
                text += number;
            }
            for (const auto& flag : inputFlags) {
                if (in.flags & flag.bit) text += std::string(flag.name) + "  ";
            }
        } else {
            text += noRowText;
        }
        ImGui::PushTextWrapPos(0.0f); // at the panel's edge
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
    } else {
        ImGui::TextDisabled("The mouse over the plot shows the values at that moment.");
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    draw->AddRectFilled(ImVec2(left, top), ImVec2(left + width, bottom), frame);
    // The gaps, shaded across every lane.
    // A row holds for one median step before a gap (the row in force), and the shade starts there.
    const double hold = placedSeconds(timeline.twiceHold()) / 2;
    for (std::size_t i = 0; i < timeline.gapAfter.size(); ++i) {
        if (!timeline.gapAfter[i]) continue;
        // The gap after row i runs from row i's placed time plus one hold to row i+1's placed
        // time. The shade is at least one pixel wide, so a short gap still shows.
        const double start = placedSeconds(timeline.placed[i]) + hold;
        const double end = placedSeconds(timeline.placed[i + 1]);
        draw->AddRectFilled(ImVec2(xOf(start), top), ImVec2(std::max(xOf(end), xOf(start) + 1), bottom), gapShade);
    }
    // Clock-back breaks: a dashed line where the rows after the clock went back begin.
    for (std::size_t i = 0; i < timeline.backAfter.size(); ++i) {
        if (!timeline.backAfter[i]) continue;
        // The break is drawn where the first row after the clock went back is placed. The line is
        // dashed in 4-pixel dashes with 4-pixel spaces.
        const float x = xOf(placedSeconds(timeline.placed[i + 1]));
        for (float y0 = top; y0 < bottom; y0 += 8) {
            draw->AddLine(ImVec2(x, y0), ImVec2(x, std::min(y0 + 4, bottom)), clockBackColour, 2.0f);
        }
    }
    float y = top;
    for (std::size_t axis = 0; axis < inputAxes.size(); ++axis, y += lane) {
        draw->AddText(ImVec2(origin.x, y + (lane - ImGui::GetTextLineHeight()) / 2), text, inputAxes[axis].name.data());
        const float middle = y + lane / 2;
        draw->AddLine(ImVec2(left, middle), ImVec2(left + width, middle), border);
        draw->AddLine(ImVec2(left, y + lane), ImVec2(left + width, y + lane), border);
        // Maps +1 to the lane's top and -1 to its bottom with a 2-pixel margin. In a 40-pixel
        // lane, +1 lies 18 pixels above the middle.
        const auto yOf = [&](float value) {
            const float clamped = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
            return middle - clamped * (lane / 2 - 2);
        };
        for (int c = 0; c < count; ++c) {
            const PlotColumn& column = columns[static_cast<std::size_t>(c)];
            // Columns with no row leave a hole in the trace instead of a flat line.
            if (!column.any) continue;
            const float x = left + c + 0.5f;
            // A vertical line from each column's highest to its lowest value, lengthened a pixel
            // at each end so a constant value still shows.
            draw->AddLine(ImVec2(x, yOf(column.high[axis]) - 1), ImVec2(x, yOf(column.low[axis]) + 1),
                          axisColours[axis], 1.0f);
        }
    }
    for (std::size_t flag = 0; flag < inputFlags.size(); ++flag, y += strip) {
        draw->AddText(ImVec2(origin.x, y + (strip - ImGui::GetTextLineHeight()) / 2), text,
                      inputFlags[flag].name.data());
        // Consecutive columns with the flag set become one rectangle instead of one per pixel.
        for (int c = 0; c < count;) {
            if (!(columns[static_cast<std::size_t>(c)].flags & inputFlags[flag].bit)) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < count && (columns[static_cast<std::size_t>(c)].flags & inputFlags[flag].bit)) ++c;
            draw->AddRectFilled(ImVec2(left + start, y + 2), ImVec2(left + c, y + strip - 2), flagColours[flag]);
        }
        draw->AddLine(ImVec2(left, y + strip), ImVec2(left + width, y + strip), border);
    }
    // The time axis: a tick at least 70 pixels from the next, at a round step.
    const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
    // The largest step is the fallback when no step gives 70 pixels.
    double step = steps[std::size(steps) - 1];
    for (double candidate : steps) {
        // Takes the smallest step at least 70 pixels wide. Over 10 s and 700 pixels, 0.5 s gives
        // 35 pixels and 1 s gives 70, so ticks fall each second.
        if (candidate / (to - from) * width >= 70) {
            step = candidate;
            break;
        }
    }
    // Starts at the first multiple of the step at or after `from`. The small slack keeps a tick
    // landing on `to` that rounding pushes just past it.
    for (double t = std::ceil(from / step) * step; t <= to + 1e-9; t += step) {
        const float x = xOf(t);
        draw->AddLine(ImVec2(x, bottom), ImVec2(x, bottom + 4), border);
        char label[32];
        std::snprintf(label, sizeof label, "%g s", t);
        draw->AddText(ImVec2(x + 2, bottom + 2), ImGui::GetColorU32(ImGuiCol_TextDisabled), label);
    }
    if (playingThis) {
        // Playback starts at 0, or at the first row when it lies before (Playback.h), as the plot does.
        const float x = xOf(from + static_cast<double>(status.playedTicks) / host.setup().rate);
        draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), IM_COL32(100, 200, 255, 255), 2.0f);
    }
    if (hovered) draw->AddLine(ImVec2(mouse.x, top), ImVec2(mouse.x, bottom), IM_COL32(255, 255, 255, 160));
    // Everything below was drawn straight to the draw list, so the cursor goes back and a Dummy
    // claims the whole area for the window's layout and scrolling.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
    ImGui::Dummy(ImVec2(labelWidth + width, bottom + axisHeight - top));
}

} // namespace hostsim
