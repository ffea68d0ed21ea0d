// sayo-fake-service: the loopback dictation service as a program, for end-to-end tests and
// for trying Sayo without the real service.
//
//   sayo-fake-service [--port N] [--script FILE] [--quiet]
//
// Prints "listening on http://127.0.0.1:<port>" once ready, logs each request on standard
// error unless --quiet, and runs until SIGINT or SIGTERM. A script (see FakeService::load_script)
// adds users, tokens and scripted replies.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fake_service/fake_service.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sayo-fake-service [--port N] [--script FILE] [--quiet]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string script_path;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg == "--script" && i + 1 < argc) script_path = argv[++i];
    else if (arg == "--quiet") quiet = true;
    else return usage();
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    sayo::fake::FakeService service(port);
    if (!script_path.empty()) {
      std::ifstream in(script_path);
      if (!in) {
        std::fprintf(stderr, "sayo-fake-service: cannot read %s\n", script_path.c_str());
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      auto script = sayo::json::Json::parse(text.str(), nullptr, false);
      if (script.is_discarded()) {
        std::fprintf(stderr, "sayo-fake-service: %s is not JSON\n", script_path.c_str());
        return 1;
      }
      if (auto error = service.load_script(script)) {
        std::fprintf(stderr, "sayo-fake-service: %s\n", error->c_str());
        return 1;
      }
    }
    if (!quiet) {
      service.on_request([](const sayo::fake::RecordedRequest& r) {
        std::fprintf(stderr, "%s %s%s%s (%zu bytes)\n", r.method.c_str(), r.path.c_str(), r.query.empty() ? "" : "?",
                     r.query.c_str(), r.body.size());
      });
    }
    std::printf("listening on %s\n", service.base_url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sayo-fake-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
