// One owning alias per libcurl handle type. Internal to the api module.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace sayo::api::curl {

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
// libcurl refuses to free a share that an easy handle still uses, and that result is dropped here,
// so the easy handles must go first.
struct ShareDeleter {
  void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
// Frees the whole list, so only its head may be owned.
struct SlistDeleter {
  void operator()(curl_slist* h) const noexcept { curl_slist_free_all(h); }
};
// An easy handle merely refers to its mime structure, which must therefore outlive the transfer.
struct MimeDeleter {
  void operator()(curl_mime* h) const noexcept { curl_mime_free(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
// For strings libcurl allocated itself, such as those from curl_url_get.
struct CharDeleter {
  void operator()(char* p) const noexcept { curl_free(p); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Chars = std::unique_ptr<char, CharDeleter>;

}  // namespace sayo::api::curl
