#include "api/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stop_token>

#include "api/curl_handles.hpp"

namespace sayo::api {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool global_init() {
  // curl_global_init is thread-safe in this libcurl (7.84+), but once is enough.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string display;  // without user name and password
};

std::expected<ParsedUrl, std::string> parse_url(const std::string& url) {
  curl::Url handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(rc));
  ParsedUrl out;
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::string();
    curl::Chars owned(raw);
    return std::string(raw);
  };
  out.scheme = part(CURLUPART_SCHEME);
  out.host = part(CURLUPART_HOST);
  // User info may hold a password; error texts show the URL without it.
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  out.display = part(CURLUPART_URL);
  return out;
}

// A URL that did not parse, for error texts: whatever stands between the scheme and the last
// "@" may be a user name and password, so it is left out.
std::string without_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// The state one transfer's callbacks fill in.
struct Transfer {
  HttpResponse response;
  bool headers_done = false;
};

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {
      // A new status line (an interim 1xx reply, or the final one) starts a new header set.
      t.response.headers.clear();
      t.headers_done = false;
      auto space = line.find(' ');
      long status = 0;
      if (space != std::string_view::npos) {
        auto rest = line.substr(space + 1);
        std::from_chars(rest.data(), rest.data() + rest.size(), status);
      }
      t.response.status = status;
    } else if (trim_blanks(line).empty()) {
      if (t.response.status >= 200) t.headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t.response.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                      std::string(trim_blanks(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;  // out of memory: abort the transfer
  }
  return n;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    t.response.body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// GET, PUT and DELETE may be repeated without changing the outcome; POST and PATCH may not.
bool is_idempotent(Method method) {
  return method == Method::get || method == Method::put || method == Method::del;
}

struct Wake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
  }
  return "GET";
}

std::optional<std::string> refuse_secret_over(std::string_view url) {
  auto parsed = parse_url(std::string(url));
  if (!parsed) return parsed.error();
  if (parsed->scheme == "https") return std::nullopt;
  if (parsed->scheme == "http" && is_loopback_host(parsed->host)) return std::nullopt;
  return "refusing to send credentials over unencrypted " + parsed->scheme + " to " + parsed->host +
         "; use https (plain http is allowed only to a loopback address)";
}

// One connection slot: a multi handle keeps the slot's live connections between requests.
struct Slot {
  curl::Multi multi;
  curl::Easy easy;
};

struct HttpPool::Impl {
  // Declared before `share`: curl_share_cleanup still takes the share's own lock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  curl::Share share;
  std::mutex idle_mutex;
  std::vector<std::unique_ptr<Slot>> idle;  // destroyed before `share`

  static constexpr std::size_t kMaxIdle = 8;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  std::unique_ptr<Slot> take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi.reset(curl_multi_init());
    slot->easy.reset(curl_easy_init());
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  void give_back(std::unique_ptr<Slot> slot) {
    std::lock_guard guard(idle_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(slot));
  }
};

HttpPool::HttpPool(HttpOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

HttpPool::~HttpPool() = default;

std::expected<std::shared_ptr<HttpPool>, std::string> HttpPool::create(HttpOptions options) {
  if (!global_init()) return std::unexpected(std::string("libcurl could not be initialised"));
  std::shared_ptr<HttpPool> pool(new HttpPool(std::move(options)));
  auto& impl = *pool->impl_;
  impl.share.reset(curl_share_init());
  if (!impl.share) return std::unexpected(std::string("libcurl share handle could not be created"));
  CURLSH* sh = impl.share.get();
  CURLSHcode rc = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_USERDATA, &impl);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(rc)));
  return pool;
}

std::expected<HttpResponse, std::string> HttpPool::send(const HttpRequest& request,
                                                        const rt::CancellationToken* cancel) const {
  auto parsed = parse_url(request.url);
  const std::string shown = parsed ? parsed->display : without_user_info(request.url);
  auto fail = [&](std::string_view why) {
    return std::unexpected("error sending request for url (" + shown + "): " + std::string(why));
  };
  if (!parsed) return fail(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail("URL scheme `" + parsed->scheme + "` is not allowed; only http and https");
  if (request.carries_secret)
    if (auto refusal = refuse_secret_over(request.url)) return fail(*refusal);
  if (cancel && cancel->is_cancelled()) return fail(kCancelledText);

  auto slot = impl_->take();
  if (!slot) return fail("libcurl handle could not be created");
  CURL* e = slot->easy.get();
  CURLM* m = slot->multi.get();
  curl_easy_reset(e);  // keeps the slot's live connection

  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl::Slist header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next) {
      (void)header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // libcurl drops a header given as "Name:" with nothing after it; "Name;" sends it empty.
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    add_header(blank ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before large bodies.
  add_header("Expect:");
  const bool has_type = find_header(request.headers, "Content-Type").has_value();

  curl::Mime mime;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A name lookup that hangs must not hold up a time-out or a cancellation: without this,
  // ending the transfer waits for the resolver thread's getaddrinfo to return.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl silently sends a request again on a fresh connection when a reused one turns out
  // closed before any reply byte, even a POST the service may already have taken (an upload
  // it counted, a sign-up it made). A request that must go at most once never reuses one.
  if (!is_idempotent(request.method)) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(e));
    for (const auto& p : request.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
    if (request.method != Method::post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
  } else if (request.method == Method::get || (request.method == Method::del && !request.body)) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (request.method == Method::del) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    // curl would otherwise label the body as a form.
    if (!has_type) add_header("Content-Type:");
    if (request.method != Method::post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(request.method).data());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode result = CURLE_OK;
  bool cancelled = false;
  std::string multi_error;
  if (auto mc = curl_multi_add_handle(m, e); mc != CURLM_OK) {
    curl_easy_reset(e);
    return fail(curl_multi_strerror(mc));
  }
  {
    // Cancelling wakes the poll below at once, so an abort does not wait for a time-out.
    std::optional<std::stop_callback<Wake>> wake;
    if (cancel) wake.emplace(cancel->stop_token(), Wake{m});
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        break;
      }
      if (cancel && cancel->is_cancelled()) {
        cancelled = true;
        break;
      }
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
    }
  }
  curl_multi_remove_handle(m, e);
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_reset(e);  // drops the pointers into this frame (headers, mime, buffers)
  impl_->give_back(std::move(slot));

  // A cancelled request is a cancellation even when its status and headers had arrived: the
  // caller must not take the cut-off reply for the service's answer.
  if (cancelled) return fail(kCancelledText);
  std::string error;
  if (!multi_error.empty()) error = multi_error;
  else if (result != CURLE_OK) error = errbuf[0] ? std::string(errbuf.data()) : curl_easy_strerror(result);
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();

  if (!error.empty()) {
    if (!transfer.headers_done) return fail(error);
    // The status and headers arrived; the body did not arrive whole.
    transfer.response.body.clear();
    transfer.response.body_error = "error decoding response body for url (" + shown + "): " + error;
  }
  if (code != 0) transfer.response.status = code;
  return std::move(transfer.response);
}

}  // namespace sayo::api
