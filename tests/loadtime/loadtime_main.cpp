/*
 * Lets GoogleMock strip its own flags from argv, then parses the test paths before running any
 * test.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "test_paths.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::string error;
  if (!loadtime::parse_test_paths(argc, argv, &error)) {
    std::fprintf(stderr, "loadtime_test: %s\n", error.c_str());
    return 2;
  }
  return RUN_ALL_TESTS();
}
