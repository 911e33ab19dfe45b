// Registers every widget component with the engine's type registry, with its serialisable
// fields and the methods that templates' controls and animation events call by name.
#pragma once

void RegisterWidgetTypes();
