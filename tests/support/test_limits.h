// The deadlines of program runs, lowered for a test program whose fakes
// never end: KB_TEST_QUICK_MS, KB_TEST_STANDARD_MS and KB_TEST_WATCHED_MS, in
// milliseconds, each when it is set. For the test bridge and the self-test
// program, which take their settings from the environment.
#pragma once

namespace kb::test {

void apply_test_limits_from_env();

}  // namespace kb::test
