// The headers nearly every suite includes, compiled once per build and
// reused by every test executable (GoogleTest's alone costs more to parse
// than most suites' own code).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
