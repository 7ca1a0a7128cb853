// Supervisor.h: zandrel-host runs its session (a script, or the window) in a
// process of its own and watches it from outside, as validators of plugins
// do. Whatever the module does inside that process, switching off the
// host's signal handlers, blocking signals, ending the process, forking or
// leaving threads behind, the supervisor still sees how it ended and says so
// in one line:
//
//   zandrel-host: the module crashed in CALL (SIGNAME)
//   zandrel-host: the module ended the process in CALL (exit status N)
//   zandrel-host: the module did not return from CALL within N s
//   zandrel-host: a thread the module started crashed outside any plugin call (SIGNAME)
//   zandrel-host: a thread the host did not start crashed outside any plugin call (SIGNAME)
//   zandrel-host: the session was killed by SIGNAME outside any plugin call
//   zandrel-host: the session's process ended outside any plugin call, before the session did (exit status N)
//
// each with exit status 1. The session's own statuses (0, 1, 2, 130) pass
// through unchanged; a fault the session's handler knows to be the host's
// own ends the supervisor by the same signal, as before. When the session
// ends, so does everything it started: the supervisor adopts the orphans
// (Linux: as a subreaper; Windows: a job object) and ends them.
//
// The session's process learns which call is in progress from the host's
// boundary (loader/ModuleCall.h), which writes it into a CallRecord shared
// with the supervisor. Ctrl-C reaches both processes from the terminal; a
// SIGINT or SIGTERM sent to the supervisor alone is passed on.
#pragma once

#include "process/SessionPlatform.h"

#include <functional>
#include <vector>

namespace hostsim {

struct CallRecord;

// Windows starts the session's process as the program again, with one more
// argument first: takes it off the arguments (before they are read as
// options) and remembers it. Elsewhere it is never given, and nothing is
// taken.
void takeSessionProcessArgument(std::vector<Argument>& arguments);

// Runs `session` in a process of its own and returns the status this
// process should end with. In the session's process it returns what
// `session` returned. `session` is given the shared record, or null if no
// process could be started for it (it then runs in this process, watching
// itself as well as it can). `callTimeoutSeconds` 0 waits for ever.
int superviseSession(double callTimeoutSeconds, const std::function<int(CallRecord*)>& session);

} // namespace hostsim
