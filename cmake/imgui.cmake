# Dear ImGui as the target imgui::imgui: Debian's libimgui-dev (a static
# library), or built from a source tree of the same release for cross builds.
if(KINETRACE_IMGUI_SOURCE_DIR)
  set(_imgui ${KINETRACE_IMGUI_SOURCE_DIR})
  add_library(kinetrace_imgui STATIC
    ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_widgets.cpp
    ${_imgui}/imgui_tables.cpp ${_imgui}/misc/cpp/imgui_stdlib.cpp)
  target_include_directories(kinetrace_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/misc/cpp)
  # C++17, as Debian builds libimgui-dev: Dear ImGui 1.86 mixes enum types in
  # ways C++20 deprecates, which would be warnings of code that is not ours.
  set_target_properties(kinetrace_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_STANDARD 17)
  add_library(imgui::imgui ALIAS kinetrace_imgui)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(imgui::imgui ALIAS PkgConfig::IMGUI)
endif()
