// The bridges' components, with their named messages (the Java side's and the plug-in's
// callbacks), for scenes and prefabs. Called once by the composition root (and by tests).
#pragma once

void RegisterSdkTypes();
