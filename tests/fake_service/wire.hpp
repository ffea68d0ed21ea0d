// The fake service's HTTP server: httplib's, with its own connection loop so that a request
// keeps every header the client sent. httplib's parser drops a header whose value is empty
// ("If-None-Match:"), which is exactly what some tests must see arrive; the loop reads each
// request through a stream that keeps the request's head, and puts such headers back, with an
// empty value, before the request is handled. Keep-alive, time-outs and everything else are
// httplib's own. Connections run on httplib's worker threads.
#pragma once

#include <string_view>

#include <httplib.h>

namespace sayo::fake {

class WireServer : public httplib::Server {
 private:
  // Called by httplib for each accepted connection (a private virtual of httplib::Server).
  bool process_and_close_socket(socket_t sock) override;
};

// The headers of a request head (request line, header lines, blank line) whose value is empty,
// added to `request` with an empty value. Other headers are left as httplib read them.
void restore_empty_headers(std::string_view head, httplib::Request& request);

}  // namespace sayo::fake
