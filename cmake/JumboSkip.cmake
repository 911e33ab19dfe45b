# Sources that stay out of jumbo builds: each keeps file-local names (an anonymous
# namespace's State, S(), a test's fixture types) that clash with a neighbour's once several
# sources are compiled as one. A new clash shows as a redefinition error in a generated batch
# file: add the source named in the error here, or give its local names a file-specific name.
set(KEEL_JUMBO_SKIP
  engine/gui/Gui.cpp
  engine/input/Input.cpp
  engine/platform/JavaVm.cpp
  engine/render/Screen.cpp
  engine/tests/io_package_test.cpp
  engine/tests/tasks_web_test.cpp
  engine/tests/tasks_test.cpp
  engine/tests/ui_canvas_test.cpp
  host/config/GlobalDefine.cpp
  host/config/HotFixPaths.cpp
  host/config/MainStatics.cpp
  hotfix/HotFixManager.cpp
  hotfix/HotFixRelease.cpp
  hotfix/HotFixStartup.cpp
  lua/tests/export_registry_test.cpp
  net/tests/socket_transport_test.cpp
  resources/ResourceManagerAssets.cpp
  app/tests/keel_run_test.cpp
)
