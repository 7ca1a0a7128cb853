// A module built for another host interface: the loader must refuse it.
#include "ZandrelPlugin.h"

#if defined(_WIN32)
#  define KINETRACE_TEST_EXPORT __declspec(dllexport)
#else
#  define KINETRACE_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KINETRACE_TEST_EXPORT const Zandrel::Plugin::PluginDescriptor exports;
const Zandrel::Plugin::PluginDescriptor exports = {94, 0, __FILE__, "Wrong", "Wrong", "0", 1, 0, nullptr, nullptr};
