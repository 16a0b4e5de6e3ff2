#include "platform/http_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "platform/apartment.h"
#include "platform/url.h"
#include "platform/version.h"

namespace tzds {
namespace {

// libcurl reads the socket in pieces of up to this size (its limit is
// CURL_MAX_READ_SIZE, 10 MiB since 7.88); the write callback still gets at
// most CURL_MAX_WRITE_SIZE (16 KiB) a call.  Large reads mean fewer system
// calls and let the receive window grow on fast links: on loopback 2 MiB
// loads faster than both 512 KiB and 4 MiB.
constexpr long kBufferSize = 2 * 1024 * 1024;
// How soon an operation libcurl refused as re-entrant is tried again.
constexpr std::chrono::milliseconds kRetryDelay(10);

const char* UserAgent() {
  static const std::string agent =
      "tzdataset/" + std::to_string(TZDS_VERSION_MAJOR) + "." + std::to_string(TZDS_VERSION_MINOR) +
      "." + std::to_string(TZDS_VERSION_PATCH) + "." + std::to_string(TZDS_VERSION_TWEAK);
  return agent.c_str();
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when there is no number.
long StatusOf(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  long status = 0;
  for (size_t i = space + 1; space != std::string_view::npos && i < statusLine.size(); ++i) {
    if (statusLine[i] < '0' || statusLine[i] > '9') break;
    status = status * 10 + (statusLine[i] - '0');
  }
  return status;
}

class Transfer;

// The libcurl multi handle of one thread, driven by that thread's
// apartment: libcurl's sockets become fd watches, its timeout a timer.
// Owns a reference to every transfer it runs.
class MultiDriver {
 public:
  static MultiDriver& ForThisThread() {
    thread_local MultiDriver driver;
    return driver;
  }

  // Hands `t` to libcurl; a refusal ends it with kFailed at the next pump.
  void Add(const std::shared_ptr<Transfer>& t);
  // Ends `t` with kAborted unless it has already ended.
  void Cancel(const std::shared_ptr<Transfer>& t);

 private:
  MultiDriver();
  ~MultiDriver();

  static int OnSocket(CURL* easy, curl_socket_t s, int what, void* self, void* socketData);
  static int OnTimer(CURLM* multi, long timeoutMs, void* self);
  void Act(curl_socket_t s, int events);
  void AddDeferred();
  void ReapDone();

  std::shared_ptr<Apartment> apartment_;
  CURLM* multi_ = nullptr;
  uint64_t timer_ = 0;
  std::set<curl_socket_t> watched_;
  std::map<CURL*, std::shared_ptr<Transfer>> running_;
  // Transfers started from inside a libcurl callback, which may not add
  // handles; they join once libcurl has returned.
  std::vector<std::shared_ptr<Transfer>> deferred_;
};

class Transfer final : public HttpClient, public std::enable_shared_from_this<Transfer> {
 public:
  explicit Transfer(const HttpOptions& options) : options_(options) {}
  ~Transfer() override;

  // Parses `url` and sets the easy handle up; false when it cannot be
  // fetched.
  bool Prepare(const std::string& url);
  void Run(Callbacks callbacks) override;
  void Abort() override;

  CURL* easy() const { return easy_; }
  // Owner thread, outside libcurl's callbacks: reports the end, judged
  // from what the response head said, Abort, and libcurl's `code`.
  void Finish(CURLcode code, const char* message = nullptr);
  // Ends without reporting (the owner thread is going away).
  void Detach();

 private:
  enum class State { kCreated, kRunning, kFinished };

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // Each returns false to stop the transfer.
  bool HeaderLine(std::string_view line);
  bool HeadEnded();
  bool DeliverHead();
  std::optional<std::string> RedirectTarget();
  void SetOptions();
  void RunSynchronously();
  void CancelOnOwner();

  const HttpOptions options_;
  CURLU* url_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* requestHeaders_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  std::shared_ptr<Apartment> apartment_;  // the owner's, for asynchronous clients

  State state_ = State::kCreated;
  Callbacks callbacks_;
  HttpResponse response_;
  bool headDelivered_ = false;
  bool outOfMemory_ = false;  // a data callback threw std::bad_alloc
  std::optional<HttpResult> early_;  // an end decided by the response head
  std::atomic<bool> aborted_{false};

  std::mutex wakeMu_;
  CURLM* syncMulti_ = nullptr;  // guarded by wakeMu_; set while Run runs synchronously
};

// ---- MultiDriver

MultiDriver::MultiDriver() : apartment_(Apartment::Current()) {
  InitCurlOnce();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiDriver::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiDriver::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

MultiDriver::~MultiDriver() {
  for (auto& entry : running_) {
    curl_multi_remove_handle(multi_, entry.first);
    entry.second->Detach();
  }
  for (auto& t : deferred_) t->Detach();
  running_.clear();
  deferred_.clear();
  curl_multi_cleanup(multi_);
  for (curl_socket_t s : watched_) apartment_->UnwatchFd(s);
  if (timer_) apartment_->CancelTimer(timer_);
}

void MultiDriver::Add(const std::shared_ptr<Transfer>& t) {
  CURLMcode rc = curl_multi_add_handle(multi_, t->easy());
  if (rc == CURLM_OK) {
    running_[t->easy()] = t;
  } else if (rc == CURLM_RECURSIVE_API_CALL) {
    deferred_.push_back(t);
  } else {
    apartment_->Post([t, rc] { t->Finish(CURLE_FAILED_INIT, curl_multi_strerror(rc)); });
  }
}

void MultiDriver::Cancel(const std::shared_ptr<Transfer>& t) {
  auto waiting = std::find(deferred_.begin(), deferred_.end(), t);
  if (waiting != deferred_.end()) {
    deferred_.erase(waiting);
    t->Finish(CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  auto it = running_.find(t->easy());
  if (it == running_.end()) return;
  if (curl_multi_remove_handle(multi_, t->easy()) == CURLM_RECURSIVE_API_CALL) {
    // A libcurl callback on this thread is pumping the apartment.
    std::weak_ptr<Transfer> weak = t;
    apartment_->AddTimer(kRetryDelay, [this, weak] {
      if (std::shared_ptr<Transfer> again = weak.lock()) Cancel(again);
    });
    return;
  }
  running_.erase(it);
  t->Finish(CURLE_ABORTED_BY_CALLBACK);
}

int MultiDriver::OnSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* d = static_cast<MultiDriver*>(self);
  if (what == CURL_POLL_REMOVE) {
    d->apartment_->UnwatchFd(s);
    d->watched_.erase(s);
    return 0;
  }
  short events = 0;
  if (what & CURL_POLL_IN) events |= POLLIN;
  if (what & CURL_POLL_OUT) events |= POLLOUT;
  d->apartment_->WatchFd(s, events, [d, s](short revents) {
    int flags = 0;
    if (revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
    if (revents & POLLOUT) flags |= CURL_CSELECT_OUT;
    if (revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
    d->Act(s, flags);
  });
  d->watched_.insert(s);
  return 0;
}

int MultiDriver::OnTimer(CURLM*, long timeoutMs, void* self) {
  auto* d = static_cast<MultiDriver*>(self);
  if (d->timer_) d->apartment_->CancelTimer(d->timer_);
  d->timer_ = 0;
  if (timeoutMs >= 0) {
    d->timer_ = d->apartment_->AddTimer(std::chrono::milliseconds(timeoutMs), [d] {
      d->timer_ = 0;
      d->Act(CURL_SOCKET_TIMEOUT, 0);
    });
  }
  return 0;
}

void MultiDriver::Act(curl_socket_t s, int events) {
  int running = 0;
  if (curl_multi_socket_action(multi_, s, events, &running) == CURLM_RECURSIVE_API_CALL) {
    // Pumped from inside one of libcurl's callbacks.  A socket reports its
    // readiness again at the next poll; a timeout has to be re-armed.
    if (s == CURL_SOCKET_TIMEOUT && !timer_) {
      timer_ = apartment_->AddTimer(kRetryDelay, [this] {
        timer_ = 0;
        Act(CURL_SOCKET_TIMEOUT, 0);
      });
    }
    return;
  }
  AddDeferred();
  ReapDone();
}

void MultiDriver::AddDeferred() {
  std::vector<std::shared_ptr<Transfer>> batch;
  batch.swap(deferred_);
  for (const std::shared_ptr<Transfer>& t : batch) Add(t);
}

void MultiDriver::ReapDone() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    curl_multi_remove_handle(multi_, easy);
    auto it = running_.find(easy);
    if (it == running_.end()) continue;
    std::shared_ptr<Transfer> t = std::move(it->second);
    running_.erase(it);
    t->Finish(code);  // may start, abort or pump; nothing here is held across it
  }
}

// ---- Transfer

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(requestHeaders_);
  curl_url_cleanup(url_);
}

bool Transfer::Prepare(const std::string& url) {
  InitCurlOnce();
  url_ = curl_url();
  if (!url_ ||
      curl_url_set(url_, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE) !=
          CURLUE_OK)
    return false;
  char* scheme = nullptr;
  if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string lower(scheme);
  curl_free(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
  if (lower != "http" && lower != "https" && lower != "file") return false;
  easy_ = curl_easy_init();
  if (!easy_) return false;
  SetOptions();
  if (!options_.synchronous) apartment_ = Apartment::Current();
  return true;
}

void Transfer::SetOptions() {
  curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, UserAgent());
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  // The progress callback runs at least about once a second even while
  // nothing arrives, so an abort is noticed on a silent connection too.
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  if (options_.connectTimeoutMs > 0)
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  if (options_.noCache) {
    requestHeaders_ = curl_slist_append(requestHeaders_, "Cache-Control: no-cache");
    requestHeaders_ = curl_slist_append(requestHeaders_, "Pragma: no-cache");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
  }
}

void Transfer::Run(Callbacks callbacks) {
  if (state_ != State::kCreated) return;
  state_ = State::kRunning;
  callbacks_ = std::move(callbacks);
  // A callback may drop the caller's last reference.
  std::shared_ptr<Transfer> self = shared_from_this();
  if (options_.synchronous) {
    RunSynchronously();
    return;
  }
  if (aborted_) {
    apartment_->Post([self] { self->Finish(CURLE_ABORTED_BY_CALLBACK); });
    return;
  }
  MultiDriver::ForThisThread().Add(self);
}

void Transfer::RunSynchronously() {
  CURLM* multi = curl_multi_init();
  if (!multi) {
    Finish(CURLE_OUT_OF_MEMORY);
    return;
  }
  CURLMcode mc = curl_multi_add_handle(multi, easy_);
  {
    std::lock_guard<std::mutex> lock(wakeMu_);
    syncMulti_ = multi;
  }
  CURLcode code = CURLE_OK;
  bool ended = false;
  while (mc == CURLM_OK && !ended) {
    // An Abort from another thread wakes the wait below.
    if (aborted_) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    mc = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      code = msg->data.result;
      ended = true;
    }
    if (mc == CURLM_OK && !ended) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(wakeMu_);
    syncMulti_ = nullptr;
  }
  curl_multi_remove_handle(multi, easy_);
  curl_multi_cleanup(multi);
  Finish(mc == CURLM_OK ? code : CURLE_FAILED_INIT,
         mc == CURLM_OK ? nullptr : curl_multi_strerror(mc));
}

void Transfer::Abort() {
  if (aborted_.exchange(true)) return;
  if (options_.synchronous) {
    std::lock_guard<std::mutex> lock(wakeMu_);
    if (syncMulti_) curl_multi_wakeup(syncMulti_);
    return;
  }
  std::weak_ptr<Transfer> weak = weak_from_this();
  apartment_->Post([weak] {
    if (std::shared_ptr<Transfer> t = weak.lock()) t->CancelOnOwner();
  });
}

void Transfer::CancelOnOwner() {
  if (state_ == State::kRunning) MultiDriver::ForThisThread().Cancel(shared_from_this());
}

void Transfer::Finish(CURLcode code, const char* message) {
  if (state_ == State::kFinished) return;
  HttpResult result;
  if (early_) {
    result = *early_;
  } else if (aborted_) {
    result.end = HttpEnd::kAborted;
  } else if (code == CURLE_OK) {
    // A file, or an empty one, has no head of its own.
    if (!headDelivered_) DeliverHead();
    result.end = aborted_ ? HttpEnd::kAborted : HttpEnd::kDone;
  } else if (outOfMemory_) {
    result.end = HttpEnd::kReadFailed;
    result.text = "out of memory in a data callback";
  } else {
    // Once the head was handed on the response had begun: a later failure
    // is one of reading it, not of reaching the server.
    result.end = headDelivered_ ? HttpEnd::kReadFailed : HttpEnd::kFailed;
    result.text = message ? message : error_[0] ? error_ : curl_easy_strerror(code);
  }
  state_ = State::kFinished;
  Callbacks callbacks = std::move(callbacks_);
  callbacks_ = Callbacks();
  if (callbacks.done) callbacks.done(result);
}

void Transfer::Detach() {
  state_ = State::kFinished;
  callbacks_ = Callbacks();
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  size_t n = size * count;
  return static_cast<Transfer*>(self)->HeaderLine(std::string_view(data, n)) ? n : 0;
}

bool Transfer::HeaderLine(std::string_view line) {
  if (aborted_) return false;
  if (headDelivered_) return true;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // each response, interim ones too, starts afresh
    response_ = HttpResponse();
    response_.statusLine = std::string(line);
    response_.status = StatusOf(line);
  } else if (line.empty()) {
    return HeadEnded();
  } else if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation
    if (!response_.headers.empty()) response_.headers.back().second += " " + std::string(Trim(line));
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    response_.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

bool Transfer::HeadEnded() {
  long status = response_.status;
  if (status >= 100 && status < 200) return true;  // interim; the final head follows
  if (status < 300) return DeliverHead();
  early_ = HttpResult{HttpEnd::kHttpError, response_.statusLine};
  if (status < 400) {
    if (std::optional<std::string> target = RedirectTarget())
      early_ = HttpResult{HttpEnd::kRedirect, *target};
  }
  return false;  // the body of a redirect or an error is not wanted
}

// libcurl knows its own redirect target (CURLINFO_REDIRECT_URL) only once
// the body has been read; the transfer stops at the head instead, so the
// Location header is resolved here, against the requested address.
std::optional<std::string> Transfer::RedirectTarget() {
  std::optional<std::string> location = response_.Header("Location");
  if (!location || location->empty()) return std::nullopt;
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  return ResolveUrl(effective ? effective : "", *location);
}

bool Transfer::DeliverHead() {
  headDelivered_ = true;
  if (callbacks_.headers) callbacks_.headers(response_);
  return !aborted_;
}

size_t Transfer::OnData(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  if (t->aborted_ || t->early_) return 0;
  if (!t->headDelivered_ && !t->DeliverHead()) return 0;
  // An allocation failure of the owner never crosses libcurl: the
  // transfer ends as a read failure.
  try {
    if (n && t->callbacks_.data) t->callbacks_.data(data, n);
  } catch (const std::bad_alloc&) {
    t->outOfMemory_ = true;
    return 0;
  }
  return t->aborted_ ? 0 : n;
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->aborted_ ? 1 : 0;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& header : headers)
    if (EqualsIgnoringCase(header.first, name)) return header.second;
  return std::nullopt;
}

std::shared_ptr<HttpClient> HttpClient::Create(const std::string& url, const HttpOptions& options) {
  auto t = std::make_shared<Transfer>(options);
  if (!t->Prepare(url)) return nullptr;
  return t;
}

std::shared_ptr<HttpClient> HttpClient::Start(const std::string& url, const HttpOptions& options,
                                              Callbacks callbacks) {
  std::shared_ptr<HttpClient> client = Create(url, options);
  if (client) client->Run(std::move(callbacks));
  return client;
}

}  // namespace tzds
