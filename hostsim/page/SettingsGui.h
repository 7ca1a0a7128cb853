// SettingsGui.h: the host's Dear ImGui side of a plugin's settings page: the
// host's own context, its frames, simulated user input, and what was drawn.
#pragma once

#include "ZandrelPlugin.h"
#include "page/FieldTyping.h"

#include <imgui.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

// The host's GUI: its own Dear ImGui context (display size, built font atlas,
// no renderer needed), frames, and the plugin's page drawn inside a host-style
// settings window that fills the display.
//
// Construction and the frame members make this object's context current in
// the host's copy of Dear ImGui and leave it current, so that a renderer may
// read ImGui::GetDrawData() after frame(). Several objects may live at once;
// destroy them in the reverse order of their creation, since each restores
// the context that was current when it was created.
class SettingsGui {
public:
    static constexpr float defaultWidth = 800.0f;
    static constexpr float defaultHeight = 300.0f;

    SettingsGui();
    explicit SettingsGui(ImVec2 displaySize);
    ~SettingsGui();
    SettingsGui(const SettingsGui&) = delete;
    SettingsGui& operator=(const SettingsGui&) = delete;

    ImGuiContext* context() const { return context_; }

    // Hands the host's context to the page (page.attachGuiContext(address)).
    // The page's calls here throw ModuleFailure when the plugin throws.
    void attach(Zandrel::Plugin::PluginSettingsWindow& page);

    // Runs one full frame (NewFrame ... Render) in which the page is drawn
    // inside a host-style window titled with page.settingsName().
    void frame(Zandrel::Plugin::PluginSettingsWindow& page);

    // The same frame in two halves, for a host that draws something else (or
    // another context's frame) in between: beginFrame opens the frame and the
    // window, endFrame reads what was drawn into the window and renders.
    void beginFrame(const std::string& title);
    void endFrame();

    // Starts a user edit of the key field over the following frames: click
    // into the field, Ctrl+A, Backspace, then one character of `text` per
    // frame, then Enter to release focus. The field is the first field frame
    // the page drew in the last frame; a frame that needs it and finds none
    // throws std::runtime_error.
    void typeIntoKeyField(std::string text);
    // True while such an edit still needs frames.
    bool typing() const { return typing_.busy(); }

    // What the page drew into the window in the last frame: every text item
    // (a field's contents, a label, a line of text) in draw order. Spaces are
    // seen only between visible characters; a field's trailing spaces and an
    // empty field draw nothing.
    std::vector<std::string> drawnTexts() const { return texts_; }
    // What the first field frame (a rectangle in the style's frame colour)
    // the page drew in the last frame showed ("" when empty), or nothing when
    // it drew no field.
    std::optional<std::string> keyFieldText() const { return keyField_; }

private:
    void makeCurrent() const;
    void applyNextStep();
    void readDrawnTexts(const ImDrawList& list, int firstVertex, int endVertex);

    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
    FieldTyping typing_;
    bool inFrame_ = false;
    bool framed_ = false; // at least one frame has been drawn
    int firstPageVertex_ = 0;

    std::vector<std::string> texts_;
    std::optional<std::string> keyField_;
    std::optional<ImVec2> keyFieldCenter_;
};

// Every text item drawn into `list`, in draw order, read back from its glyphs
// as SettingsGui reads a page (see SettingsGui.cpp); in the current
// context's font, so read it in the context that drew it.
std::vector<std::string> drawnTexts(const ImDrawList& list);

} // namespace hostsim
