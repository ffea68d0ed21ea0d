// RAII aliases for C handles used across modules (libcurl). Any thread; a handle is used by
// one thread at a time.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace sayo {

struct CurlEasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Appends to a list, keeping the old list on allocation failure (curl_slist_append returns null
// then and leaves the list alone).
inline bool slist_append(CurlSlist& list, const char* text) {
  curl_slist* grown = curl_slist_append(list.get(), text);
  if (!grown) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

}  // namespace sayo
