#include "app/Cli.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the D-Bus library that the window system uses keeps an allocation when it
// finds no session bus to talk to (a machine without a desktop session, a test's virtual X
// server). It is that library's own and happens once; ours must still be reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
  return keel::app::RunCli(argc, argv);
}
