// sdkApi.h: how the SDK facades and the plugin base class are imported and
// exported on each platform.
//
// The facades (GameWrapper and friends) live in the host's SDK library and are
// imported by plugins. The plugin base class Zandrel::Plugin::ZandrelPlugin is
// declared by the SDK but defined and exported by each plugin module, so its
// marker depends on who is compiling: a plugin module defines ZANDREL_PLUGIN_BUILD.
#pragma once

#if defined(_WIN32)
#  if defined(PLUGINSDK_BUILD)
#    define ZANDREL_SDK_API __declspec(dllexport)
#  else
#    define ZANDREL_SDK_API __declspec(dllimport)
#  endif
#  if defined(ZANDREL_PLUGIN_BUILD)
#    define ZANDREL_PLUGIN_API __declspec(dllexport)
#  else
#    define ZANDREL_PLUGIN_API
#  endif
#else
#  define ZANDREL_SDK_API __attribute__((visibility("default")))
#  define ZANDREL_PLUGIN_API __attribute__((visibility("default")))
#endif
