#include "platform/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/apartment.h"

namespace tzds {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Binary-safe bytes that differ from one position to the next.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977 + seed) & 0xff);
  return s;
}

const std::string& ChunkedBody() {
  static const std::string body = Pattern(4 * 65536 + 1, 7);
  return body;
}

constexpr size_t kBigSize = 16 << 20;
constexpr size_t kPiece = 65536;

// One server for the whole suite, on an ephemeral port of 127.0.0.1.
//   /chunks    ChunkedBody() in five chunks, with "x-Encoding: UTF-16"
//   /redirect  302 to the relative "/target?x=1"; /target counts its hits
//   /nowhere   301 without a Location
//   /fail      500 with a body; anything unknown is a 404 with a body
//   /echo      the request's Cache-Control and Pragma, as "cc|pragma"
//   /stall     one chunk "first", then silence until the suite ends
//   /big       kBigSize bytes of Pattern(_, 3), in pieces of kPiece
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stopping_ = false;
    server_ = new httplib::Server;
    server_->Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("x-Encoding", "UTF-16");
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t, httplib::DataSink& sink) {
                                         const std::string& body = ChunkedBody();
                                         for (size_t at = 0; at < body.size(); at += 65536)
                                           sink.write(body.data() + at, std::min<size_t>(65536, body.size() - at));
                                         sink.done();
                                         return true;
                                       });
    });
    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/target?x=1");
      res.set_content("moved", "text/plain");
    });
    server_->Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;  // and no Location
      res.set_content("moved", "text/plain");
    });
    server_->Get("/target", [](const httplib::Request&, httplib::Response& res) {
      ++targetHits_;
      res.set_content("target", "text/plain");
    });
    server_->Get("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server trouble", "text/plain");
    });
    server_->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cache-Control") + "|" + req.get_header_value("Pragma"),
                      "text/plain");
    });
    server_->Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        std::unique_lock<std::mutex> lock(stallMu_);
        stallCv_.wait_for(lock, seconds(30), [] { return stopping_; });
        return false;
      });
    });
    server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBigSize, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string piece = Pattern(kPiece, 3);
                                 return sink.write(piece.data(), std::min(length, kPiece));
                               });
    });
    // Idle connections kept by the clients hold the server's stop back
    // this long.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(milliseconds(1));
  }

  static void TearDownTestSuite() {
    {
      std::lock_guard<std::mutex> lock(stallMu_);
      stopping_ = true;
    }
    stallCv_.notify_all();
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
  }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  static httplib::Server* server_;
  static std::thread* thread_;
  static int port_;
  static std::atomic<int> targetHits_;
  static std::mutex stallMu_;
  static std::condition_variable stallCv_;
  static bool stopping_;
};

httplib::Server* HttpClientTest::server_ = nullptr;
std::thread* HttpClientTest::thread_ = nullptr;
int HttpClientTest::port_ = 0;
std::atomic<int> HttpClientTest::targetHits_{0};
std::mutex HttpClientTest::stallMu_;
std::condition_variable HttpClientTest::stallCv_;
bool HttpClientTest::stopping_ = false;

// Records what a client reports, and whether the order promises held:
// headers before data, nothing after done.
struct Recorder {
  int heads = 0;
  int chunks = 0;
  int dones = 0;
  bool outOfOrder = false;
  HttpResponse response;
  std::string body;
  HttpResult result;
  std::function<void()> onData;  // runs after each chunk is recorded
  std::function<void()> onDone;

  HttpClient::Callbacks Callbacks() {
    HttpClient::Callbacks c;
    c.headers = [this](const HttpResponse& r) {
      outOfOrder |= dones > 0 || heads > 0;
      ++heads;
      response = r;
    };
    c.data = [this](const char* data, size_t size) {
      outOfOrder |= dones > 0 || heads == 0;
      ++chunks;
      body.append(data, size);
      if (onData) onData();
    };
    c.done = [this](const HttpResult& r) {
      outOfOrder |= dones > 0;
      ++dones;
      result = r;
      if (onDone) onDone();
    };
    return c;
  }
};

bool PumpUntil(const std::function<bool()>& done) {
  return Apartment::Current()->RunUntil(done, seconds(20));
}

// Gives stray callbacks of finished clients a chance to show up.
void Settle() {
  for (int i = 0; i < 3; ++i) Apartment::Current()->RunOnce(milliseconds(10));
}

// Runs `client` to its end: inside Run when synchronous, else by pumping.
void RunToEnd(HttpClient& client, Recorder& rec, bool sync) {
  client.Run(rec.Callbacks());
  if (!sync) {
    EXPECT_TRUE(PumpUntil([&] { return rec.dones > 0; }));
  }
  Settle();
  EXPECT_EQ(rec.dones, 1);
  EXPECT_FALSE(rec.outOfOrder);
}

void Fetch(const std::string& url, bool sync, Recorder& rec, HttpOptions options = {}) {
  options.synchronous = sync;
  std::shared_ptr<HttpClient> client = HttpClient::Create(url, options);
  ASSERT_TRUE(client) << url;
  RunToEnd(*client, rec, sync);
}

const char* Mode(bool sync) { return sync ? "synchronous" : "asynchronous"; }

TEST_F(HttpClientTest, DeliversHeadersThenEveryByteInOrder) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    Recorder rec;
    Fetch(Url("/chunks"), sync, rec);
    EXPECT_EQ(rec.result.end, HttpEnd::kDone);
    EXPECT_EQ(rec.heads, 1);
    EXPECT_EQ(rec.response.status, 200);
    EXPECT_EQ(rec.response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(rec.response.Header("X-ENCODING"), "UTF-16");
    EXPECT_EQ(rec.response.Header("x-BOM"), std::nullopt);
    EXPECT_TRUE(rec.body == ChunkedBody()) << rec.body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, RedirectsAndErrorStatusesEndWithoutBody) {
  struct Case {
    const char* path;
    HttpEnd end;
    std::string text;
  } cases[] = {
      {"/redirect", HttpEnd::kRedirect, Url("/target?x=1")},
      {"/nowhere", HttpEnd::kHttpError, "HTTP/1.1 301 Moved Permanently"},
      {"/missing", HttpEnd::kHttpError, "HTTP/1.1 404 Not Found"},
      {"/fail", HttpEnd::kHttpError, "HTTP/1.1 500 Internal Server Error"},
  };
  const int hits = targetHits_;
  for (bool sync : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Mode(sync)) + " " + c.path);
      Recorder rec;
      Fetch(Url(c.path), sync, rec);
      EXPECT_EQ(rec.result.end, c.end);
      EXPECT_EQ(rec.result.text, c.text);
      EXPECT_EQ(rec.heads, 0);
      EXPECT_EQ(rec.chunks, 0);
    }
  }
  EXPECT_EQ(targetHits_, hits);  // the redirect was not followed
}

TEST_F(HttpClientTest, NoCacheHeadersAreSentOnlyWhenAsked) {
  for (bool noCache : {true, false}) {
    Recorder rec;
    HttpOptions options;
    options.noCache = noCache;
    Fetch(Url("/echo"), true, rec, options);
    EXPECT_EQ(rec.body, noCache ? "no-cache|no-cache" : "|");
  }
}

TEST_F(HttpClientTest, RefusedConnectionFailsOnce) {
  // A bound socket that does not listen refuses connections.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    Recorder rec;
    Fetch(url, sync, rec);
    EXPECT_EQ(rec.result.end, HttpEnd::kFailed);
    EXPECT_FALSE(rec.result.text.empty());
    EXPECT_EQ(rec.heads, 0);
  }
  close(s);
}

TEST_F(HttpClientTest, AbortFromAnotherThreadEndsStalledTransfer) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    HttpOptions options;
    options.synchronous = sync;
    std::shared_ptr<HttpClient> client = HttpClient::Create(Url("/stall"), options);
    ASSERT_TRUE(client);
    Recorder rec;
    // The first chunk arrives while the server is still sending: the body
    // is streamed, not collected.
    std::atomic<bool> gotFirst{false};
    rec.onData = [&] { gotFirst = rec.body == "first"; };
    std::thread watchdog([&] {
      while (!gotFirst) std::this_thread::sleep_for(milliseconds(1));
      client->Abort();
      client->Abort();
    });
    if (sync) {
      RunToEnd(*client, rec, sync);
    } else {
      client->Run(rec.Callbacks());
      EXPECT_TRUE(PumpUntil([&] { return rec.dones > 0; }));
      Settle();
      EXPECT_EQ(rec.dones, 1);
    }
    watchdog.join();
    EXPECT_EQ(rec.result.end, HttpEnd::kAborted);
    EXPECT_EQ(rec.heads, 1);
    EXPECT_EQ(rec.body, "first");
  }
}

TEST_F(HttpClientTest, AbortInsideCallbacksStopsDelivery) {
  for (bool sync : {true, false}) {
    for (bool inHeaders : {true, false}) {
      SCOPED_TRACE(std::string(Mode(sync)) + (inHeaders ? " in headers" : " in data"));
      HttpOptions options;
      options.synchronous = sync;
      std::shared_ptr<HttpClient> client = HttpClient::Create(Url("/big"), options);
      ASSERT_TRUE(client);
      Recorder rec;
      HttpClient::Callbacks callbacks = rec.Callbacks();
      auto headers = callbacks.headers;
      callbacks.headers = [&, headers](const HttpResponse& r) {
        headers(r);
        if (inHeaders) client->Abort();
      };
      rec.onData = [&] { client->Abort(); };
      client->Run(std::move(callbacks));
      if (!sync) {
        EXPECT_TRUE(PumpUntil([&] { return rec.dones > 0; }));
      }
      client->Abort();  // after done: nothing more happens
      Settle();
      EXPECT_EQ(rec.dones, 1);
      EXPECT_FALSE(rec.outOfOrder);
      EXPECT_EQ(rec.result.end, HttpEnd::kAborted);
      EXPECT_EQ(rec.chunks, inHeaders ? 0 : 1);
      EXPECT_LT(rec.body.size(), kBigSize);
    }
  }
}

TEST_F(HttpClientTest, AbortBeforeRunSendsNothing) {
  const int hits = targetHits_;
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    HttpOptions options;
    options.synchronous = sync;
    std::shared_ptr<HttpClient> client = HttpClient::Create(Url("/target"), options);
    ASSERT_TRUE(client);
    client->Abort();
    Recorder rec;
    RunToEnd(*client, rec, sync);
    EXPECT_EQ(rec.result.end, HttpEnd::kAborted);
    EXPECT_EQ(rec.heads, 0);
  }
  EXPECT_EQ(targetHits_, hits);
}

TEST_F(HttpClientTest, TransferOfAnEndedThreadEndsQuietly) {
  std::shared_ptr<HttpClient> client;
  Recorder rec;
  std::thread owner([&] {
    client = HttpClient::Start(Url("/stall"), HttpOptions(), rec.Callbacks());
    PumpUntil([&] { return !rec.body.empty(); });
  });
  owner.join();
  client->Abort();  // to an apartment nobody pumps any more
  client.reset();
  EXPECT_EQ(rec.body, "first");
  EXPECT_EQ(rec.dones, 0);
}

TEST_F(HttpClientTest, FileAddresses) {
  std::string path = testing::TempDir() + "/http_client_test_" + std::to_string(getpid()) + ".bin";
  const std::string content = Pattern(300000, 11);
  std::ofstream(path, std::ios::binary) << content;
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    Recorder rec;
    Fetch("file://" + path, sync, rec);
    EXPECT_EQ(rec.result.end, HttpEnd::kDone);
    EXPECT_EQ(rec.heads, 1);
    EXPECT_EQ(rec.response.status, 0);
    EXPECT_TRUE(rec.body == content) << rec.body.size() << " bytes";

    Recorder missing;
    Fetch("file://" + path + ".missing", sync, missing);
    EXPECT_EQ(missing.result.end, HttpEnd::kFailed);
    EXPECT_EQ(missing.heads, 0);
  }
  std::remove(path.c_str());
}

TEST_F(HttpClientTest, UnusableAddressesAreRefusedWithoutCallbacks) {
  for (const char* url : {"", "rows.txt", "http://", "ftp://127.0.0.1/x", "mailto:a@b.example",
                          "http://127.0.0.1:99999/"}) {
    Recorder rec;
    EXPECT_FALSE(HttpClient::Start(url, HttpOptions(), rec.Callbacks())) << url;
    Settle();
    EXPECT_EQ(rec.dones + rec.heads + rec.chunks, 0) << url;
  }
}

TEST_F(HttpClientTest, CallbacksMayDropTheClientAndStartOthers) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(Mode(sync));
    HttpOptions options;
    options.synchronous = sync;
    Recorder first, fromData, fromDone;
    std::shared_ptr<HttpClient> client = HttpClient::Create(Url("/chunks"), options);
    ASSERT_TRUE(client);
    std::shared_ptr<HttpClient> started;
    first.onData = [&] {
      client.reset();  // the caller's only reference
      if (!started) started = HttpClient::Start(Url("/echo"), options, fromData.Callbacks());
    };
    first.onDone = [&] { HttpClient::Start(Url("/target"), options, fromDone.Callbacks()); };
    client->Run(first.Callbacks());
    EXPECT_TRUE(PumpUntil([&] { return first.dones + fromData.dones + fromDone.dones == 3; }));
    Settle();
    EXPECT_EQ(first.result.end, HttpEnd::kDone);
    EXPECT_TRUE(first.body == ChunkedBody());
    EXPECT_EQ(fromData.body, "no-cache|no-cache");
    EXPECT_EQ(fromDone.body, "target");
    for (Recorder* r : {&first, &fromData, &fromDone}) {
      EXPECT_EQ(r->dones, 1);
      EXPECT_FALSE(r->outOfOrder);
    }
  }
}

}  // namespace
}  // namespace tzds
