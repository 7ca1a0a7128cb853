// logging.h: the plugin's console lines and the console handle they go through.
#pragma once

#include "moduleHandles.h"

#include <memory>
#include <string>

// Filled by onLoad from the plugin's own console facade.
inline std::shared_ptr<CVarManagerWrapper>& sharedCvarManager = moduleHandles.sharedCvarManager;

// Writes one console line through sharedCvarManager, verbatim: the text is
// never used as a format, so braces and percent signs in paths are safe.
void logLine(std::string text);
