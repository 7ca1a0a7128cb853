// logging.h: the plugin's console lines.
#pragma once

#include "moduleHandles.h"

#include <string>

// Writes one console line through sharedCvarManager, verbatim: the text is
// never used as a format, so braces and percent signs in paths are safe.
void logLine(std::string text);
