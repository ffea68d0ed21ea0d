// The reporting client: a queue of envelopes sent by one upload thread.
#include <condition_variable>
#include <deque>
#include <random>
#include <thread>

#include "lib/handles.hpp"
#include "lib/reporting.hpp"

namespace sayo::reporting {
namespace {

// libcurl treats a return value other than size * count as a write error, so the full amount is
// claimed although the bytes are dropped. Without a callback the response body would go to
// standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) noexcept {
  return size * count;
}

// One POST of one envelope; true when the service answered 2xx.
bool send_envelope(const Dsn& dsn, const std::string& body) noexcept {
  CurlEasy h(curl_easy_init());
  if (!h) return false;
  CurlSlist headers;
  const std::string auth = "X-Sentry-Auth: " + dsn.auth_header(kClientName);
  // "Expect:" with no value removes the header libcurl may add by itself, so a large body is not
  // held back waiting for a 100 Continue reply.
  if (!slist_append(headers, "Content-Type: application/x-sentry-envelope") || !slist_append(headers, auth.c_str()) ||
      !slist_append(headers, "Expect:")) {
    return false;
  }
  const std::string url = dsn.envelope_url();
  const std::string agent(kClientName);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which does not work well in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body has to stay alive and unchanged until
  // curl_easy_perform returns. The size is set explicitly, so zero bytes do not end the body
  // early.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard_body);
  if (curl_easy_perform(c) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

}  // namespace

// The mutex guards envelopes, pending and stop. During a send the deque can be empty while pending
// is 1, which is why flush() waits on pending and not on the deque.
struct Client::Queue {
  std::mutex mutex;
  std::condition_variable work;  // an envelope was queued, or stop
  std::condition_variable idle;  // pending went down
  std::deque<std::string> envelopes;
  std::size_t pending = 0;  // queued plus the one being sent
  bool stop = false;
  std::thread thread;
};

Client::Client(ClientOptions options) : options_(std::move(options)), queue_(std::make_unique<Queue>()) {}

std::shared_ptr<Client> Client::create(ClientOptions options) {
  static std::once_flag curl_once;
  // Runs once per process, before an upload thread can make its first curl call, because global
  // initialization is not thread-safe in all libcurl builds.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<Client> client(new Client(std::move(options)));
  // The thread only touches *client, and ~Client joins it before anything is freed.
  client->queue_->thread = std::thread([raw = client.get()] { raw->upload_loop(); });
  return client;
}

// stop is set under the lock so the upload thread cannot miss it between testing its condition and
// going to sleep. The join waits for a send in progress, but envelopes still queued are discarded;
// call flush() first to give them time.
Client::~Client() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stop = true;
  }
  queue_->work.notify_all();
  if (queue_->thread.joinable()) queue_->thread.join();
}

void Client::capture_fatal(const PanicInfo& info) noexcept {
  try {
    if (options_.sample_rate < 1.0) {
      thread_local std::mt19937 rng{std::random_device{}()};
      // The draw lies in [0, 1): a rate of 0.25 keeps about a quarter of the events, and a rate of
      // 0 drops every one.
      if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= options_.sample_rate) return;
    }
    const std::string id = new_event_id();
    const auto now = std::chrono::system_clock::now();
    std::string envelope = build_envelope(build_event(info, options_, id, now), options_.dsn, id, now);
    {
      std::lock_guard lock(queue_->mutex);
      queue_->envelopes.push_back(std::move(envelope));
      ++queue_->pending;
    }
    queue_->work.notify_one();
  } catch (...) {
    // The failure itself still reaches standard error through the rest of the chain.
  }
}

bool Client::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mutex);
  // True means that nothing is left to send, not that the service accepted it: a failed send
  // lowers pending too.
  return queue_->idle.wait_for(lock, limit, [&] { return queue_->pending == 0; });
}

void Client::upload_loop() noexcept {
  set_thread_name("sayo-reporter");
  std::unique_lock lock(queue_->mutex);
  while (true) {
    queue_->work.wait(lock, [&] { return queue_->stop || !queue_->envelopes.empty(); });
    if (queue_->stop) return;
    std::string envelope = std::move(queue_->envelopes.front());
    queue_->envelopes.pop_front();
    // The envelope has been moved out of the queue, so other threads can capture and queue during
    // the slow network call.
    lock.unlock();
    // A failed send is dropped: reporting never reports on itself.
    static_cast<void>(send_envelope(options_.dsn, envelope));
    lock.lock();
    --queue_->pending;
    queue_->idle.notify_all();
  }
}

}  // namespace sayo::reporting
