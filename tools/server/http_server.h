#ifndef TZDS_TOOLS_SERVER_HTTP_SERVER_H_
#define TZDS_TOOLS_SERVER_HTTP_SERVER_H_

// HttpServer is the reference server's HTTP/1.1 listener: one listening
// socket, an accepting thread that also reads the request heads of all
// new connections at once, and a fixed pool of workers, each serving one
// connection with a complete head at a time: it calls the handler, sends
// the answer and closes the connection ("Connection: close" on every
// answer).
//
// Guarantees:
//   - Listen never shares a port: it sets SO_REUSEADDR (so that a restart
//     may bind a port whose old connections linger), never SO_REUSEPORT, so
//     a port with a live listener is refused with "address in use".
//   - The listen backlog is ServerLimits::backlog (the system's maximum by
//     default); at most queuedConnections heads are read at once, and
//     connections with a complete head wait in a queue of that size for a
//     worker; beyond it they are answered 503.
//   - A client slow to send its head holds no worker.  One that does not
//     complete it within headTimeoutMs is answered 408 and dropped; a head
//     that is malformed or too large is answered 400, 413, 414, 431, 501
//     or 505.
//   - Handlers and body sources wait through Exchange::Pause, which returns
//     early (false) when the client closes its connection or the server
//     stops, so a stalled answer never outlives its client.
//   - Stop (from any thread, also before Run) ends Run: the accepting stops,
//     pauses and writes in progress end, queued connections are closed.
// The handler runs on the worker threads and must be safe to call from
// several at once; it must outlive Run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/server/http_request.h"

namespace tzds::server {

// One connection while its request is being answered.
class Exchange {
 public:
  Exchange(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
  // Waits ms milliseconds; false as soon as the client has closed its end
  // or the server is stopping.
  bool Pause(int ms) const;
  // True once the server is stopping.
  bool Stopping() const;

 private:
  int fd_;
  int stopFd_;
};

// The body of an answer, produced while it is sent.
class BodySource {
 public:
  enum Step { kPiece, kEnd, kAbort };
  virtual ~BodySource() = default;
  // Sets *piece to the next bytes (kPiece), or ends the body (kEnd), or
  // abandons the answer (kAbort: the connection is closed as it stands).
  // May pause through `exchange`.
  virtual Step Next(const Exchange& exchange, std::string* piece) = 0;
  // A body already held whole in memory: sent from there, without Next
  // (unless the answer is chunked).  Null for a body produced as it goes.
  virtual std::shared_ptr<const std::string> Whole() const { return nullptr; }
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body`, unless `source` is set.  A source is sent with
  // Content-Length `length` when it is given, else in chunked encoding, one
  // chunk per piece (to an HTTP/1.0 client: as it comes, ended by the
  // close).
  std::string body;
  std::unique_ptr<BodySource> source;
  std::optional<uint64_t> length;
  // Close without answering (the client has gone, or the server stops).
  bool dropConnection = false;
  // When the source abandons the answer: end the connection with a TCP
  // reset instead of a close.
  bool resetOnAbort = false;

  void SetText(int statusCode, const std::string& text) {
    status = statusCode;
    contentType = "text/plain";
    body = text + "\n";
  }
};

using HttpHandler =
    std::function<void(const HttpRequest&, const Exchange&, HttpResponse*)>;
// Told of every answered request ("GET /data/orders -> 200").
using HttpLogger = std::function<void(const HttpRequest&, int status)>;

struct ServerLimits {
  int workers = 32;
  int backlog = 0;             // 0: the system's maximum (SOMAXCONN)
  int headTimeoutMs = 10000;   // from accept to the end of the request head
  int writeTimeoutMs = 60000;  // a client that reads nothing for this long
  size_t queuedConnections = 4096;
};

class HttpServer {
 public:
  HttpServer(HttpHandler handler, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void SetLogger(HttpLogger logger) { logger_ = std::move(logger); }

  // Binds host (an IPv4 address) and port (0: a free one) and listens.
  // False with *error when the address cannot be used, for example
  // "127.0.0.1:8080 is already in use".
  bool Listen(const std::string& host, int port, std::string* error);
  // The bound port, 0 before Listen.
  int port() const { return port_; }

  // Accepts and serves until Stop.  Returns when every worker has ended.
  void Run();
  void Stop();

 private:
  class Connection;
  struct Ready;
  void Accept();
  void HandOver(Ready ready);
  void Work();
  // Answers one connection; true when it is to end with a reset.
  bool Serve(Ready* ready);

  HttpHandler handler_;
  HttpLogger logger_;
  ServerLimits limits_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd, readable once Stop was called
  int port_ = 0;
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

// The reason phrase of a status code ("Not Found").
const char* StatusText(int status);

}  // namespace tzds::server

#endif  // TZDS_TOOLS_SERVER_HTTP_SERVER_H_
