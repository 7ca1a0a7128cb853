// A module built for another host interface: the loader must refuse it.
#include "host/ZandrelPlugin.h"

extern "C" __attribute__((visibility("default"))) const Zandrel::Plugin::PluginDescriptor exports;
const Zandrel::Plugin::PluginDescriptor exports = {94, 0, __FILE__, "Wrong", "Wrong", "0", 1, 0, nullptr, nullptr};
