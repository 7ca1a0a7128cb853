// logging.cpp: the module-wide handles and the console line.
#include "logging.h"

#include <utility>

ModuleHandles moduleHandles;

void logLine(std::string text) { sharedCvarManager->log(std::move(text)); }
