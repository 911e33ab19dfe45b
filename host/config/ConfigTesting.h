// TESTS ONLY. A running game reads and derives its configuration once per process; tests that
// try several configurations in one process call this between them.
#pragma once

// Forgets every value read or derived from the config settings (identifier tables, Main's
// static values, GlobalDefine, HotFixManagerPaths), so that the next use reads the settings
// and derives everything again. It does not touch the settings themselves
// (engine::Settings::ResetAll does that).
void ResetConfigForTesting();
