// The test bridge of the page tests (see test_bridge.cpp for its routes).
#pragma once

namespace kb::test {

// Runs the bridge until its standard input closes; the process's main.
int run_test_bridge(int argc, char** argv);

}  // namespace kb::test
