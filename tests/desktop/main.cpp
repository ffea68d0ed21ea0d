// Each test case runs on a private desktop: outside one, the binary starts itself again through
// scripts/desktop-env (listing the tests needs no desktop).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.hpp"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  const char* inside = std::getenv("SAYO_DESKTOP_ENV");
  if (!listing && !(inside && std::strcmp(inside, "1") == 0)) {
    std::string script = std::string(sayo::build::kSourceDir) + "/scripts/desktop-env";
    std::vector<char*> args{script.data()};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    perror("desktop-env");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
