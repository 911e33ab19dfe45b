// Named points of the update and the restore where a crash test has the process killed as the
// system would kill it (SIGKILL: no destructor runs, nothing more is written), to show that
// what the disk holds at that point is one consistent version. The environment variable
// KEEL_KILL_AT names the point; a process started without it never stops at one. The test sees
// the point reached by the line "hot update: killed at <point> (KEEL_KILL_AT)" on stderr,
// written just before the signal.
//
//   restore-1 .. restore-4   after each step of the restore of the last good content
//   restore-bundle           inside the restore's second step, once one bundle is back
#pragma once

#include <string_view>

namespace hotfix {

// Kills the process here when KEEL_KILL_AT names `point`.
void KillPoint(std::string_view point);

}  // namespace hotfix
