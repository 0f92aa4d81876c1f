// keelbrix-test-bridge: the page tests' stand-in for the GTK shell.
#include "support/test_bridge.h"

int main(int argc, char** argv) { return kb::test::run_test_bridge(argc, argv); }
