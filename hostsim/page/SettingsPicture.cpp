// SettingsPicture.cpp: renders a settings page off screen (OSMesa, Dear
// ImGui's OpenGL2 renderer) and writes it as a PNG (stb_image_write).
#include "page/SettingsPicture.h"

#include "page/SettingsGui.h"

#include <GL/osmesa.h>
#include <backends/imgui_impl_opengl2.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// OSMesa never frees the framebuffer records that OSMesaMakeCurrent makes (a
// few hundred bytes a picture); the leak is the library's, not ours.
// LeakSanitizer reads these hooks at exit, in every program that draws
// pictures, since they sit in the same object as the drawing.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace hostsim {

namespace {

// An OSMesa context drawing into our own RGBA buffer; current while it lives.
class OffscreenGl {
public:
    OffscreenGl(int width, int height) : pixels_(static_cast<std::size_t>(width) * height * 4) {
        context_ = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
        if (!context_) throw std::runtime_error("settings picture: cannot create an OSMesa context");
        if (!OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width, height)) {
            OSMesaDestroyContext(context_);
            throw std::runtime_error("settings picture: cannot make the OSMesa context current");
        }
    }
    ~OffscreenGl() { OSMesaDestroyContext(context_); }
    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;
    std::vector<unsigned char>& pixels() { return pixels_; }

private:
    std::vector<unsigned char> pixels_;
    OSMesaContext context_ = nullptr;
};

// Dear ImGui's OpenGL2 renderer on the GUI's context, shut down before the
// context and the GL context go.
class Renderer {
public:
    explicit Renderer(const SettingsGui& gui) : gui_(gui) {
        ImGui::SetCurrentContext(gui_.context());
        if (!ImGui_ImplOpenGL2_Init())
            throw std::runtime_error("settings picture: the OpenGL2 renderer failed to start");
        // Draw commands take the font texture's id when they are recorded, so
        // the texture must exist before the first frame.
        ImGui_ImplOpenGL2_NewFrame();
    }
    ~Renderer() {
        ImGui::SetCurrentContext(gui_.context());
        ImGui_ImplOpenGL2_Shutdown();
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

private:
    const SettingsGui& gui_;
};

} // namespace

void renderSettingsPicture(Zandrel::Plugin::PluginSettingsWindow& page, const std::filesystem::path& png) {
    constexpr int width = settingsPictureWidth;
    constexpr int height = settingsPictureHeight;
    OffscreenGl gl(width, height);
    SettingsGui gui(ImVec2(width, height));
    Renderer renderer(gui);
    gui.attach(page);

    // The first frame of a window lays it out; the second is the one a user sees.
    gui.frame(page);
    gui.frame(page);

    glViewport(0, 0, width, height);
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glFinish();

    // GL's first row is the bottom one; PNG's is the top one. What the
    // renderer leaves in alpha is blending bookkeeping, not transparency.
    std::vector<unsigned char>& pixels = gl.pixels();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height / 2; ++row) {
        std::swap_ranges(pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes,
                         pixels.begin() + (height - 1 - row) * rowBytes);
    }
    for (std::size_t alpha = 3; alpha < pixels.size(); alpha += 4) pixels[alpha] = 255;

    if (!stbi_write_png(png.string().c_str(), width, height, 4, pixels.data(), static_cast<int>(rowBytes))) {
        throw std::runtime_error("settings picture: cannot write " + png.string());
    }
}

} // namespace hostsim
