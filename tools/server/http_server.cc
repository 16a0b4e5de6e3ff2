#include "tools/server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace tzds::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBlock = 4096;
constexpr int kLingerMs = 200;
constexpr size_t kLingerBytes = 64 * 1024;
constexpr int kAcceptRetryMs = 50;

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool StopRequested(int stopFd) {
  pollfd p{stopFd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Waits up to ms for `events` on fd, or for the stop.  Returns the
// revents of fd (0 on time-out), or -1 when the server stops.
int WaitFor(int fd, short events, int stopFd, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int n = poll(p, 2, MillisUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return POLLERR;
    if (p[1].revents) return -1;
    return p[0].revents;
  }
}

}  // namespace

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

bool Exchange::Pause(int ms) const {
  if (ms <= 0) return !Stopping();
  // POLLRDHUP: the client closed (or half-closed) its end; POLLHUP and
  // POLLERR always come.  Data the client sends meanwhile is no reason to
  // wake.
  int r = WaitFor(fd_, POLLRDHUP, stopFd_, ms);
  return r == 0;
}

bool Exchange::Stopping() const { return StopRequested(stopFd_); }

// A connection handed from the accepting thread to a worker: its complete
// head, or the status that answers it without a request (408, 431).
struct HttpServer::Ready {
  int fd = -1;
  std::string bytes;  // the head (and whatever followed it)
  size_t headLength = 0;
  int earlyStatus = 0;
  std::string earlyText;
};

struct HttpServer::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Ready> ready;
  bool stopping = false;
};

// Writes of one connection, each bounded by the write time-out and ended
// by the stop.
class HttpServer::Connection {
 public:
  Connection(int fd, int stopFd, int writeTimeoutMs)
      : fd_(fd), stopFd_(stopFd), writeTimeoutMs_(writeTimeoutMs) {}

  bool Write(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = send(fd_, p, n, MSG_NOSIGNAL);
      if (w > 0) {
        p += w;
        n -= static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int r = WaitFor(fd_, POLLOUT, stopFd_, writeTimeoutMs_);
        if (r <= 0 || (r & (POLLERR | POLLHUP))) return false;
        continue;
      }
      return false;
    }
    return true;
  }
  bool Write(const std::string& s) { return Write(s.data(), s.size()); }

 private:
  int fd_;
  int stopFd_;
  int writeTimeoutMs_;
};

HttpServer::HttpServer(HttpHandler handler, ServerLimits limits)
    : handler_(std::move(handler)), limits_(limits), queue_(std::make_unique<Queue>()) {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  if (listenFd_ >= 0) close(listenFd_);
  if (stopFd_ >= 0) close(stopFd_);
  for (Ready& r : queue_->ready) close(r.fd);
}

bool HttpServer::Listen(const std::string& host, int port, std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address and port: " + host + ":" + std::to_string(port);
    return false;
  }
  if (stopFd_ < 0) {
    *error = std::string("cannot make the stop event: ") + std::strerror(errno);
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const std::string where = host + ":" + std::to_string(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(fd);
    *error = e == EADDRINUSE ? where + " is already in use (another server listens there)"
                             : "cannot bind " + where + ": " + std::strerror(e);
    return false;
  }
  int backlog = limits_.backlog > 0 ? limits_.backlog : SOMAXCONN;
  if (listen(fd, backlog) != 0) {
    int e = errno;
    close(fd);
    *error = e == EADDRINUSE ? where + " is already in use (another server listens there)"
                             : "cannot listen on " + where + ": " + std::strerror(e);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  return true;
}

void HttpServer::Stop() {
  uint64_t one = 1;
  if (stopFd_ >= 0) (void)!write(stopFd_, &one, sizeof one);
  std::lock_guard<std::mutex> lock(queue_->mu);
  queue_->stopping = true;
  queue_->cv.notify_all();
}

void HttpServer::Run() {
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, limits_.workers); ++i) workers.emplace_back([this] { Work(); });
  Accept();
  {
    std::lock_guard<std::mutex> lock(queue_->mu);
    queue_->stopping = true;
    queue_->cv.notify_all();
  }
  for (std::thread& t : workers) t.join();
  std::lock_guard<std::mutex> lock(queue_->mu);
  for (Ready& r : queue_->ready) close(r.fd);
  queue_->ready.clear();
}

void HttpServer::HandOver(Ready ready) {
  std::unique_lock<std::mutex> lock(queue_->mu);
  if (queue_->ready.size() >= limits_.queuedConnections) {
    lock.unlock();
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n"
        "Connection: close\r\n\r\nbusy\n";
    (void)!send(ready.fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    close(ready.fd);
    return;
  }
  queue_->ready.push_back(std::move(ready));
  queue_->cv.notify_one();
}

// Accepts connections and reads their heads, all in this one thread, so
// that a client that is slow to send its head holds no worker: a worker
// gets a connection only once its head is complete, too large, or late.
void HttpServer::Accept() {
  struct Pending {
    int fd;
    std::string bytes;
    Clock::time_point deadline;
  };
  std::vector<Pending> pending;
  std::vector<pollfd> polled;
  char block[kReadBlock];
  for (;;) {
    // The listening socket is left alone while as many heads are pending
    // as the queue takes: the backlog holds the rest.
    const bool accepting = pending.size() < limits_.queuedConnections;
    polled.assign({{stopFd_, POLLIN, 0}, {accepting ? listenFd_ : -1, POLLIN, 0}});
    Clock::time_point wake = Clock::now() + std::chrono::seconds(60);
    for (const Pending& p : pending) {
      polled.push_back({p.fd, POLLIN, 0});
      wake = std::min(wake, p.deadline);
    }
    int n = poll(polled.data(), polled.size(), MillisUntil(wake));
    if (n < 0 && errno != EINTR) n = 0;
    if (polled[0].revents) break;
    if (polled[1].revents) {
      for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // Out of descriptors or memory: the connection stays in the
          // backlog; wait a little instead of spinning on it.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pollfd p{stopFd_, POLLIN, 0};
            poll(&p, 1, kAcceptRetryMs);
          }
          break;  // EAGAIN: all taken
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pending.push_back(
            {fd, std::string(), Clock::now() + std::chrono::milliseconds(limits_.headTimeoutMs)});
        if (pending.size() >= limits_.queuedConnections) break;
      }
    }
    // Polled entries 2.. are the pending connections before the accepts.
    const Clock::time_point now = Clock::now();
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      bool readable = i + 2 < polled.size() && polled[i + 2].revents != 0;
      if (readable) {
        ssize_t got = recv(p.fd, block, sizeof block, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
          close(p.fd);  // the client left before its head was complete
          continue;
        }
        if (got > 0) p.bytes.append(block, static_cast<size_t>(got));
      }
      Ready r;
      r.fd = p.fd;
      if (size_t length = HeadLength(p.bytes)) {
        r.headLength = length;
        r.bytes = std::move(p.bytes);
      } else if (p.bytes.size() > kMaxHeadBytes) {
        r.earlyStatus = 431;
        r.earlyText = "request head too large";
      } else if (now >= p.deadline) {
        r.earlyStatus = 408;
        r.earlyText = "request head timed out";
      } else {
        still.push_back(std::move(p));
        continue;
      }
      HandOver(std::move(r));
    }
    pending.swap(still);
  }
  for (Pending& p : pending) close(p.fd);
}

void HttpServer::Work() {
  for (;;) {
    Ready ready;
    {
      std::unique_lock<std::mutex> lock(queue_->mu);
      queue_->cv.wait(lock, [this] { return queue_->stopping || !queue_->ready.empty(); });
      if (queue_->stopping) return;
      ready = std::move(queue_->ready.front());
      queue_->ready.pop_front();
    }
    const int fd = ready.fd;
    if (Serve(&ready)) {
      linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
      continue;
    }
    // Lingering close: the client reads the whole answer before a reset
    // caused by bytes it sent after its head could discard it.
    shutdown(fd, SHUT_WR);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    size_t drained = 0;
    char buf[kReadBlock];
    while (drained < kLingerBytes) {
      int r = WaitFor(fd, POLLIN, stopFd_, MillisUntil(deadline));
      if (r <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;
      if (n > 0) drained += static_cast<size_t>(n);
    }
    close(fd);
  }
}

bool HttpServer::Serve(Ready* ready) {
  const int fd = ready->fd;
  Connection out(fd, stopFd_, limits_.writeTimeoutMs);
  HttpRequest request;
  auto answer = [&](int status, const std::string& text) {
    std::string body = text + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out.Write(head + body);
    if (logger_) logger_(request, status);
    return false;
  };

  if (ready->earlyStatus) return answer(ready->earlyStatus, ready->earlyText);
  std::string error;
  if (int status = ParseRequestHead(std::string_view(ready->bytes).substr(0, ready->headLength),
                                    &request,
                                    &error)) {
    return answer(status, error);
  }
  if (request.method != "GET") return answer(405, "only GET is served");

  Exchange exchange(fd, stopFd_);
  HttpResponse res;
  handler_(request, exchange, &res);
  if (res.dropConnection) return false;

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) +
                     "\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  head += "Content-Type: " + res.contentType + "\r\n";
  // An HTTP/1.0 client knows no chunks: its body ends with the connection.
  const bool chunked = res.source && !res.length && request.version != "HTTP/1.0";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (res.source && !res.length) {
    // no length: the close ends the body
  } else {
    uint64_t length = res.source ? *res.length : res.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (logger_) logger_(request, res.status);
  if (!res.source) {
    out.Write(head + res.body);
    return false;
  }
  if (!out.Write(head)) return false;
  if (std::shared_ptr<const std::string> whole = chunked ? nullptr : res.source->Whole()) {
    // Straight from the shared body, in large writes, the stop heard between.
    constexpr size_t kWholeSlice = 1 << 20;
    for (size_t at = 0; at < whole->size(); at += kWholeSlice) {
      if (exchange.Stopping()) return res.resetOnAbort;
      if (!out.Write(whole->data() + at, std::min(kWholeSlice, whole->size() - at))) return false;
    }
    return false;
  }
  std::string piece;
  for (;;) {
    piece.clear();
    BodySource::Step step = res.source->Next(exchange, &piece);
    if (step == BodySource::kAbort) return res.resetOnAbort;
    if (step == BodySource::kEnd) break;
    if (piece.empty()) continue;
    if (chunked) {
      char size[24];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      piece.insert(0, size);
      piece += "\r\n";
    }
    if (!out.Write(piece)) return false;
  }
  if (chunked) out.Write("0\r\n\r\n", 5);
  return false;
}

}  // namespace tzds::server
