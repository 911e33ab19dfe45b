#include "app/Cli.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the D-Bus library that the window system uses keeps an allocation when it
// finds no session bus to talk to (a machine without a desktop session, a test's virtual X
// server). It is that library's own and happens once; ours must still be reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
// The leak check's reading of dynamic thread-local blocks misreads the blocks of the window
// system's libraries (opened with dlopen) with this C library: its tracer dies on a bogus block
// at exit, now and then, and the run fails with no leak found. Their blocks are not scanned.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
  return keel::app::RunCli(argc, argv);
}
