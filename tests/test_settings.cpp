// The plugin's settings page, drawn by the real module into the host's own
// Dear ImGui context and edited with real input events; what it shows is read
// back from that context, and the key it sets is seen through which key
// starts a recording.
#include "TestHost.h"

#include "page/SettingsGui.h"

#if defined(KINETRACE_PICTURES)
#  include "page/SettingsPicture.h"

#  include <stb_image.h>

#  include <set>
#endif

#include <cstring>
#include <initializer_list>
#include <optional>

using namespace testhost;
using hostsim::SettingsGui;

namespace {

const std::string label = "Key to toggle inputs logging.";
const std::string infoLine = "Logs will be saved in %appdata%/zandrel/zandrel/data/inputLogs/*.csv";

class SettingsPage : public HostTest {
protected:
    SettingsPage() : plugin(load()), clock(*plugin), page(*plugin->settingsWindow()) {}

    // Types `text` into the field, as a user would, and lets the field go.
    void type(const std::string& text) {
        gui.typeIntoKeyField(text);
        while (gui.typing()) gui.frame(page);
        gui.frame(page);
    }

    // The first of `keys` whose press starts a recording, or "" if none does.
    // A recording it starts is stopped again, so that questions can follow.
    std::string whichKeyToggles(std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            clock.advanceSeconds(1);
            std::size_t before = console().size();
            tap(key);
            if (console().size() == before) continue;
            EXPECT_EQ(console().back(), "Starting input logging.");
            clock.advanceSeconds(1);
            tap(key);
            return key;
        }
        return "";
    }

    std::unique_ptr<hostsim::LoadedPlugin> plugin;
    FakeClock clock;
    Zandrel::Plugin::PluginSettingsWindow& page;
    // Wide enough for the field to show a 200-character name whole.
    SettingsGui gui{ImVec2(2400, 200)};
};

TEST_F(SettingsPage, ShowsTheFieldItsLabelAndTheInfoLineLiterally) {
    EXPECT_EQ(page.settingsName(), "Kinetrace"); // before any context is attached
    gui.attach(page);
    EXPECT_EQ(page.settingsName(), "Kinetrace");
    gui.frame(page);
    EXPECT_EQ(gui.drawnTexts(), (std::vector<std::string>{"F9", label, infoLine}));
    EXPECT_EQ(gui.keyFieldText(), "F9");
}

TEST_F(SettingsPage, TypingRenamesTheKeyOnTheFrameOfEachChange) {
    gui.attach(page);
    gui.frame(page);
    gui.typeIntoKeyField("F8");
    std::vector<std::string> shown;
    while (gui.typing()) {
        gui.frame(page);
        std::string field = gui.keyFieldText().value_or("(no field)");
        if (!shown.empty() && shown.back() == field) continue;
        shown.push_back(field);
        // The very next tick polls the name the field now shows.
        EXPECT_EQ(whichKeyToggles({"F9", "F", "F8"}), world.isKnownKey(field) ? field : "")
            << "the field shows \"" << field << '"';
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"F9", "", "F", "F8"}));
}

TEST_F(SettingsPage, KeepsWhatWasTypedWhole) {
    std::string longName;
    while (longName.size() < 200) longName += "LongKeyName" + std::to_string(longName.size()) + "_";
    longName.resize(200);
    struct Case {
        std::string typed;
        std::string togglingKey; // among F9 and F8
    };
    const Case cases[] = {
        {"F8", "F8"},
        {"", ""}, // an empty name is an unknown key
        {longName, ""}, // far beyond the string's first capacity
        {"F9", "F9"},
    };
    gui.attach(page);
    gui.frame(page);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type(c.typed);
        EXPECT_EQ(gui.keyFieldText(), c.typed);
        std::vector<std::string> drawn{c.typed, label, infoLine};
        if (c.typed.empty()) drawn.erase(drawn.begin()); // an empty field draws no text
        EXPECT_EQ(gui.drawnTexts(), drawn);
        EXPECT_EQ(whichKeyToggles({"F9", "F8"}), c.togglingKey);
    }
}

TEST_F(SettingsPage, TheSettingKeepsItsValueUntilTheHostChangesIt) {
    gui.attach(page);
    gui.frame(page);
    type("F8");
    EXPECT_EQ(world.findSetting("kinetrace_savekey")->value, "F9");
    EXPECT_EQ(whichKeyToggles({"F9", "F7", "F8"}), "F8");

    world.setSettingValue("kinetrace_savekey", "F7");
    gui.frame(page);
    EXPECT_EQ(gui.keyFieldText(), "F7");
    EXPECT_EQ(whichKeyToggles({"F9", "F8", "F7"}), "F7");
}

TEST_F(SettingsPage, ASecondContextTakesTheDrawingOver) {
    gui.attach(page);
    gui.frame(page);
    ASSERT_EQ(gui.keyFieldText(), "F9");

    SettingsGui second;
    second.attach(page);
    // The page may only draw inside a frame of the context it holds, so the
    // first context's frame runs inside one of the second's.
    second.beginFrame("Another host window");
    gui.frame(page);
    second.endFrame();
    EXPECT_TRUE(gui.drawnTexts().empty());
    EXPECT_EQ(gui.keyFieldText(), std::nullopt);
    EXPECT_EQ(second.drawnTexts(), (std::vector<std::string>{"F9", label, infoLine}));
}

TEST_F(SettingsPage, DrawsNothingBeforeAContextIsAttached) {
    page.drawSettings(); // no frame anywhere: must not touch Dear ImGui at all
    // The host's context is current on the host's side, which the module's
    // own copy of Dear ImGui does not see.
    gui.beginFrame("Host window");
    page.drawSettings();
    gui.endFrame();
    EXPECT_TRUE(gui.drawnTexts().empty());
}

#if defined(KINETRACE_PICTURES)
class SettingsPicture : public HostTest {};

TEST_F(SettingsPicture, OfTheShippedModulesPage) {
    auto shipped = load(shippedModule);
    std::filesystem::path png = dataFolder.path() / "settings.png";
    hostsim::renderSettingsPicture(*shipped->settingsWindow(), png);

    EXPECT_EQ(readFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(png.string().c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, hostsim::settingsPictureWidth);
    EXPECT_EQ(height, hostsim::settingsPictureHeight);
    std::set<std::uint32_t> colours;
    int textPixels = 0;
    for (int i = 0; i < width * height; ++i) {
        std::uint32_t colour;
        std::memcpy(&colour, pixels + 4 * i, 4);
        colours.insert(colour);
        textPixels += colour == 0xFFFFFFFFu; // the text colour, white and opaque
    }
    stbi_image_free(pixels);
    // Blank would be one colour; here are the window, its title bar, its
    // border, the field and the text.
    EXPECT_GE(colours.size(), 5u);
    // Text comes out as glyph strokes (about 2% of the picture for these
    // 110 characters), not as nothing and not as the solid glyph boxes of a
    // missing font texture (about 5%).
    EXPECT_GT(textPixels, width * height / 100);
    EXPECT_LT(textPixels, width * height * 3 / 100);
}
#endif

} // namespace
