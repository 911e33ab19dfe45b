#include "app/Cli.h"

int main(int argc, char** argv) {
  return keel::app::RunCli(argc, argv);
}
