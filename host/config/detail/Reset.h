// Internal to keel_config: the per-file halves of ResetConfigForTesting().
#pragma once

namespace config::detail {

void ResetTables();
void ResetMainStatics();
void ResetGlobalDefine();
void ResetHotFixManagerPaths();

}  // namespace config::detail
