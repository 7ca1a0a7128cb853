// moduleHandles.h: the module's two module-wide shared handles.
//
// pluginInstance holds the one plugin object (its address is what getPlugin
// hands the host); sharedCvarManager is the console facade every log line goes
// through. At module teardown the console handle must be released before the
// plugin object, so both live in one object whose member order fixes that,
// whatever order the linker puts translation units in. The object is defined
// beside getPlugin, in Kinetrace.cpp.
#pragma once

#include "ZandrelPlugin.h"

#include <memory>

struct ModuleHandles {
    Zandrel::Plugin::PluginHandle pluginInstance;
    // Declared last, so destroyed first.
    std::shared_ptr<CVarManagerWrapper> sharedCvarManager;
};

extern ModuleHandles moduleHandles;
