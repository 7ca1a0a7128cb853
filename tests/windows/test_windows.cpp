// What the module does differently on Windows, run on a Windows runtime
// (Wine): a data folder whose name the active code page cannot fully spell.
// The file must still land under its true (wide) name, the console's "Path: "
// line must be that name through the code page, and the bytes must be the
// ones the Linux build writes.
#include "TestHost.h"

#include <windows.h>

using namespace testhost;

namespace {

// In the code page the suite runs with (1252, which Wine picks for
// LANG=C.UTF-8), "é" is representable, "日本" is not, and "ł" is only by a
// best-fit look-alike ("l"), which must not be used.
const std::wstring folderName = L"donn\u00e9es-\u0142-\u65e5\u672c";
const UINT expectedCodePage = 1252;
const std::string shownFolderName = "donn\xE9"
                                    "es-?-??";

// The same recording as the Linux build writes it, byte for byte.
const std::string expectedBytes = "time;jump;boost;dodgeForward;dodgeStrage;handBrake;pitch;roll;steer;throttle;yaw\r\n"
                                  "0;0;0;0.000000;0.000000;0;0.000000;0.000000;0.000000;0.000000;0.000000\r\n"
                                  "1234;1;0;0.000000;0.000000;0;-0.250000;0.000000;0.000000;1.000000;0.000000\r\n";

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

} // namespace

TEST(WindowsPaths, AFolderTheCodePageCannotSpell) {
    ASSERT_EQ(GetACP(), expectedCodePage) << "the suite runs Wine with LANG=C.UTF-8";

    TempFolder parent;
    const std::string parentText = parent.path().string();
    ASSERT_TRUE(isAscii(parentText)) << parentText;
    const std::filesystem::path data = parent.path() / folderName;
    ASSERT_TRUE(std::filesystem::create_directory(data));

    pluginsdk::HostWorld world(data);
    hostsim::LoadedPlugin plugin(fakeClockModule, world);
    FakeClock clock(plugin);
    ASSERT_TRUE(clock.valid());
    auto tap = [&] {
        world.pressKey("F9");
        world.fireEvent(tickEvent);
        world.releaseKey("F9");
    };
    clock.advanceSeconds(1);
    tap();
    clock.advance(1234);
    ControllerInput inputs{};
    inputs.flags = ControllerInput::jumpBit;
    inputs.pitch = -0.25f;
    inputs.throttle = 1.0f;
    world.setInputs(inputs);
    world.fireEvent(tickEvent);
    clock.advanceSeconds(1);
    const std::string fileName = std::to_string(clock.system()) + ".csv";
    tap();

    // Written under its true name, and nothing else beside it.
    const std::filesystem::path file = data / L"inputLogs" / fileName;
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(data / L"inputLogs")) written.push_back(entry.path());
    EXPECT_EQ(written, std::vector<std::filesystem::path>{file});
    EXPECT_EQ(readFile(file), expectedBytes);

    const std::string shown = parentText + "\\" + shownFolderName + "\\inputLogs\\" + fileName;
    EXPECT_EQ(world.console(),
              (std::vector<std::string>{"Starting input logging.", "Stopping input logging.", "Path: " + shown}));
}
