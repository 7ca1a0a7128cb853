// logging.cpp: the console line.
#include "logging.h"

#include <utility>

void logLine(std::string text) { sharedCvarManager->log(std::move(text)); }
