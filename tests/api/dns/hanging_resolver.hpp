// A name server that never answers, for the whole test process: the process moves into a
// mount namespace of its own where /etc/resolv.conf names a loopback address on which a UDP
// socket reads queries and never replies. getaddrinfo (and so libcurl's threaded resolver)
// then blocks for minutes on any name outside /etc/hosts, as with a dead DNS server.
//
// Call enter_hanging_resolver() first thing in main(), while the process has one thread
// (a mount namespace cannot be entered by a threaded process). Needs root (CAP_SYS_ADMIN).
#pragma once

#include <expected>
#include <string>

namespace sayo::test_support {

// A name that only the hanging server could resolve.
inline constexpr const char* kHangingHost = "api.sayo-hang.test";

// The name server's address, or why the namespace could not be set up.
std::expected<std::string, std::string> enter_hanging_resolver();

}  // namespace sayo::test_support
