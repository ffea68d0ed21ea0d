// The window process of the real `sayo` draws nothing with GL, so it loads no GL driver (Mesa's
// brings LLVM); the web process, which cannot run without its EGL display, and every program
// started from Sayo still see the environment the user gave it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/support.hpp"

namespace sayo::test {
namespace {

using namespace std::chrono_literals;

std::string read_proc(int pid, const char* what) { return read_file("/proc/" + std::to_string(pid) + "/" + what); }

using WindowProcessGl = WithHome;

TEST_F(WindowProcessGl, NoDriverInSayoAndTheWebProcessKeepsTheUsersEnvironment) {
  int port = free_port();
  Sayo sayo(home_, port);
  Inspector page(port);
  ASSERT_TRUE(page.connect_window(kPage, "main", 60s)) << sayo.output();
  ASSERT_TRUE(eventually([] { return visible_window("Sayo"); }, 20s)) << sayo.output();
  ASSERT_TRUE(page.wait_for("document.fonts.status", "loaded", 10s));

  const std::string maps = read_proc(sayo.pid(), "maps");
  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"libLLVM", "swrast_dri", "libEGL_mesa", "libGLX_mesa", "libgallium"})
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver << " is mapped in sayo";

  auto web = sayo.web_processes();
  ASSERT_EQ(web.size(), 1u);
  const std::string environ = read_proc(web.front(), "environ");
  ASSERT_FALSE(environ.empty());
  for (const char* name : {"GDK_GL=", "__EGL_VENDOR_LIBRARY_DIRS="})
    EXPECT_EQ(environ.find(std::string(1, '\0') + name), std::string::npos) << name << " leaked to the web process";
  // The page drew with the web process's own EGL display.
  EXPECT_NE(read_proc(web.front(), "maps").find("libEGL_mesa"), std::string::npos);
  EXPECT_TRUE(sayo.running()) << sayo.output();
}

TEST_F(WindowProcessGl, WhatTheUserSetIsLeftAsItIs) {
  int port = free_port();
  Sayo sayo(home_, port, {}, {{"__EGL_VENDOR_LIBRARY_DIRS", "/usr/share/glvnd/egl_vendor.d"}, {"GDK_GL", "legacy"}});
  Inspector page(port);
  ASSERT_TRUE(page.connect_window(kPage, "main", 60s)) << sayo.output();
  auto web = sayo.web_processes();
  ASSERT_EQ(web.size(), 1u);
  const std::string environ = read_proc(web.front(), "environ");
  EXPECT_NE(environ.find("__EGL_VENDOR_LIBRARY_DIRS=/usr/share/glvnd/egl_vendor.d"), std::string::npos);
  EXPECT_NE(environ.find("GDK_GL=legacy"), std::string::npos);
  // The user's driver list holds in sayo too.
  EXPECT_NE(read_proc(sayo.pid(), "maps").find("libEGL_mesa"), std::string::npos) << sayo.output();
}

}  // namespace
}  // namespace sayo::test
