// SettingsGui.cpp: the host's Dear ImGui context and frames, user input fed
// through ImGuiIO, and the reading of what a page drew.
//
// How drawn text is read: by decoding the window's draw list. A plugin draws
// with its own copy of Dear ImGui into our context, so nothing it does passes
// through code of ours, and Debian's build has no test-engine hooks. What it
// leaves behind is vertices in our window's ImDrawList, and every visible
// character is one quad whose texture rectangle is that glyph's rectangle in
// our font atlas, which is unique per glyph. Matching those rectangles back to
// the atlas's glyphs gives exactly the characters that were drawn, where they
// were drawn, in draw order, using only the public API (ImDrawList, ImFont).
// ImGui's own text logging was the alternative; it also records text that was
// clipped away and runs all items of a line together.
#include "page/SettingsGui.h"

#include "loader/ModuleCall.h"
#include "page/HostPanels.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

namespace hostsim {

namespace {

void appendUtf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

// The four corners as ImDrawList writes an axis-aligned quad: top-left,
// top-right, bottom-right, bottom-left, in one colour.
bool isAxisAlignedQuad(const ImDrawVert* v) {
    return v[1].pos.y == v[0].pos.y && v[2].pos.x == v[1].pos.x && v[3].pos.x == v[0].pos.x &&
           v[3].pos.y == v[2].pos.y && v[1].col == v[0].col && v[2].col == v[0].col && v[3].col == v[0].col;
}

struct Rect {
    ImVec2 min, max;
    bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

} // namespace

SettingsGui::SettingsGui() : SettingsGui(ImVec2(defaultWidth, defaultHeight)) {}

SettingsGui::SettingsGui(ImVec2 displaySize) : previous_(ImGui::GetCurrentContext()) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A steady cursor keeps the frames of an edit alike.
    io.ConfigInputTextCursorBlink = false;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    // The field is found by its frame, which must be one plain rectangle.
    ImGui::GetStyle().FrameRounding = 0.0f;
    // NewFrame wants a built atlas; no renderer is needed to build it.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

SettingsGui::~SettingsGui() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
}

void SettingsGui::makeCurrent() const { ImGui::SetCurrentContext(context_); }

void SettingsGui::attach(Zandrel::Plugin::PluginSettingsWindow& page) {
    std::string failure =
        callIntoModule("attachGuiContext", [&] { page.attachGuiContext(reinterpret_cast<std::uintptr_t>(context_)); });
    if (!failure.empty()) throw ModuleFailure(failure);
}

void SettingsGui::frame(Zandrel::Plugin::PluginSettingsWindow& page) {
    std::string title;
    std::string failure = callIntoModule("settingsName", [&] { title = page.settingsName(); });
    if (!failure.empty()) throw ModuleFailure(failure);
    beginFrame(title);
    failure = callIntoModule("drawSettings", [&] { page.drawSettings(); });
    endFrame();
    if (!failure.empty()) throw ModuleFailure(failure);
}

void SettingsGui::beginFrame(const std::string& title) {
    if (inFrame_) throw std::logic_error("SettingsGui::beginFrame inside a frame");
    makeCurrent();
    applyNextStep();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    ImGui::Begin(title.c_str(), nullptr, hostPanelFlags);
    // The title bar is already in the list: only what follows is the page's.
    firstPageVertex_ = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    inFrame_ = true;
}

void SettingsGui::endFrame() {
    if (!inFrame_) throw std::logic_error("SettingsGui::endFrame without beginFrame");
    makeCurrent();
    const ImDrawList& list = *ImGui::GetWindowDrawList();
    readDrawnTexts(list, firstPageVertex_, list.VtxBuffer.Size);
    ImGui::End();
    ImGui::Render();
    inFrame_ = false;
    framed_ = true;
}

// Nothing but the edit's steps gives this context input: each frame starts
// with the mouse and every key up.
void SettingsGui::applyNextStep() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
    for (bool& down : io.KeysDown) down = false;
    typing_.step(io);
}

void SettingsGui::typeIntoKeyField(std::string text) {
    typing_.start(text, [this](ImGuiIO& io) {
        // Where the field is comes from the last frame's drawing.
        if (!framed_) return false;
        if (!keyFieldCenter_) {
            typing_.clear();
            throw std::runtime_error("the settings page drew no text field to type into");
        }
        io.MousePos = *keyFieldCenter_;
        io.MouseDown[0] = true;
        return true;
    });
}

// Glyph quads are grouped into text items: one AddText call writes its glyphs
// back to back, one pen line, spaced by whole glyph advances (a space draws
// nothing but moves the pen). So a new item starts where anything else was
// drawn in between, where the pen line changes, where the gap is not 0-3
// spaces, or where a glyph crosses into or out of a field's frame (a field's
// text and its label follow each other with nothing drawn in between).
namespace {

struct DrawnItems {
    std::vector<std::string> texts;
    std::vector<int> fieldOf; // per text: the field it is in, or -1
    std::vector<Rect> fields;
};

DrawnItems readItems(const ImDrawList& list, int firstVertex, int endVertex) {

    const ImFont& font = *ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font.FontSize;
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Visible) glyphs.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
    }
    const ImFontGlyph* spaceGlyph = font.FindGlyphNoFallback(' ');
    const float space = (spaceGlyph ? spaceGlyph->AdvanceX : font.FallbackAdvanceX) * scale;
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    const ImU32 frameColours[] = {ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetColorU32(ImGuiCol_FrameBgHovered),
                                  ImGui::GetColorU32(ImGuiCol_FrameBgActive)};

    std::vector<Rect> fields;
    auto fieldAt = [&](ImVec2 p) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].contains(p)) return static_cast<int>(i);
        }
        return -1;
    };
    struct Item {
        std::string text;
        float penY;
        float penEnd;
        int field;
    };
    std::vector<Item> items;
    bool interrupted = true;

    const ImDrawVert* v = list.VtxBuffer.Data;
    for (int i = firstVertex; i < endVertex;) {
        if (i + 4 <= endVertex && isAxisAlignedQuad(v + i)) {
            const ImDrawVert* q = v + i;
            auto found = glyphs.find(std::make_pair(q[0].uv.x, q[0].uv.y));
            const ImFontGlyph* glyph = found == glyphs.end() ? nullptr : found->second;
            // A glyph cut by a clip rectangle has other coordinates: it is
            // not whole on screen, and counts as something else drawn.
            if (glyph && same(q[2].uv, ImVec2(glyph->U1, glyph->V1)) && same(q[1].uv, ImVec2(glyph->U1, glyph->V0)) &&
                same(q[3].uv, ImVec2(glyph->U0, glyph->V1)) &&
                std::fabs((q[2].pos.x - q[0].pos.x) - (glyph->X1 - glyph->X0) * scale) < 0.01f &&
                std::fabs((q[2].pos.y - q[0].pos.y) - (glyph->Y1 - glyph->Y0) * scale) < 0.01f) {
                const float penX = q[0].pos.x - glyph->X0 * scale;
                const float penY = q[0].pos.y - glyph->Y0 * scale;
                const int field = fieldAt(ImVec2((q[0].pos.x + q[2].pos.x) / 2, (q[0].pos.y + q[2].pos.y) / 2));
                long spaces = -1;
                if (!interrupted && !items.empty() && std::fabs(items.back().penY - penY) < 0.5f &&
                    items.back().field == field) {
                    const float gap = (penX - items.back().penEnd) / space;
                    if (std::fabs(gap - std::round(gap)) < 0.01f) spaces = std::lround(gap);
                }
                if (spaces < 0 || spaces > 3) {
                    items.push_back(Item{{}, penY, penX, field});
                    spaces = 0;
                }
                Item& item = items.back();
                item.text.append(static_cast<std::size_t>(spaces), ' ');
                appendUtf8(item.text, glyph->Codepoint);
                item.penEnd = penX + glyph->AdvanceX * scale;
                interrupted = false;
                i += 4;
                continue;
            }
            bool solid = same(q[0].uv, white) && same(q[1].uv, white) && same(q[2].uv, white) && same(q[3].uv, white);
            bool frameColoured = false;
            for (ImU32 colour : frameColours) frameColoured = frameColoured || q[0].col == colour;
            if (solid && frameColoured) {
                fields.push_back(Rect{q[0].pos, q[2].pos});
                interrupted = true;
                i += 4;
                continue;
            }
        }
        interrupted = true;
        ++i;
    }

    DrawnItems drawn;
    for (auto& item : items) {
        drawn.texts.push_back(std::move(item.text));
        drawn.fieldOf.push_back(item.field);
    }
    drawn.fields = std::move(fields);
    return drawn;
}

} // namespace

std::vector<std::string> drawnTexts(const ImDrawList& list) { return readItems(list, 0, list.VtxBuffer.Size).texts; }

void SettingsGui::readDrawnTexts(const ImDrawList& list, int firstVertex, int endVertex) {
    DrawnItems drawn = readItems(list, firstVertex, endVertex);
    texts_ = std::move(drawn.texts);
    keyField_.reset();
    keyFieldCenter_.reset();
    if (!drawn.fields.empty()) {
        keyField_ = std::string();
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (drawn.fieldOf[i] == 0) *keyField_ += texts_[i];
        }
        const Rect& field = drawn.fields[0];
        keyFieldCenter_ = ImVec2((field.min.x + field.max.x) / 2, (field.min.y + field.max.y) / 2);
    }
}

} // namespace hostsim
