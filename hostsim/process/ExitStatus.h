// ExitStatus.h: the statuses zandrel-host ends with, in script and window mode
// alike, so that scripts and CI can tell a usage error from a failed module.
#pragma once

namespace hostsim {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1; // the module could not be loaded, or failed
inline constexpr int exitUsage = 2; // a usage or script error
inline constexpr int exitInterrupted = 130;

} // namespace hostsim
