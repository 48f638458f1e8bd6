// Tests that start threads are declared with these in place of TEST and
// TEST_F. The build finds them by this spelling (at the start of a line) and
// runs them as a ctest entry of their own per program, "<module>_threads",
// labelled "threads"; the ThreadSanitizer preset runs exactly that label.
// The check tests/check_threaded_tests.py fails for a test that starts a
// thread without being declared so.
#pragma once

#include <gtest/gtest.h>

#define QMX_THREADED_TEST(suite, name) TEST(suite, name)
#define QMX_THREADED_TEST_F(fixture, name) TEST_F(fixture, name)
