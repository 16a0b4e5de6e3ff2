#include "tools/server/routes.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/server/binary_body.h"
#include "tools/server/line_source.h"
#include "tools/server/response_options.h"
#include "tools/server/response_stream.h"

namespace tzds::server {
namespace {

// Every body goes out as application/octet-stream: the bytes on the wire
// are exactly the ones a test asked for, and no client or proxy between
// takes them for text to recode.
constexpr const char* kBodyType = "application/octet-stream";
constexpr size_t kStreamSlice = 64 * 1024;
constexpr size_t kMaxLocation = 2048;

// The pieces of a body made while it is sent; false at its end.
using Producer = std::function<bool(std::string*)>;

// PacedBody hands a body out one slice per call, pausing where the
// delivery options ask: delay before every slice, and one stall before the
// byte at offset stall_after; with cut_after it abandons the answer at
// that offset.  No slice crosses either offset.  The body comes from a
// producer (generated while it is sent) or from a string.
class PacedBody : public BodySource {
 public:
  PacedBody(Producer producer, std::string body, const DeliveryOptions& d, size_t slice)
      : producer_(std::move(producer)),
        pending_(std::move(body)),
        exhausted_(!producer_),
        d_(d),
        slice_(slice) {}

  Step Next(const Exchange& exchange, std::string* piece) override {
    if (exchange.Stopping()) return kAbort;
    if (d_.stall_after && !stalled_ && sent_ == *d_.stall_after) {
      stalled_ = true;
      if (!exchange.Pause(d_.stall_after_ms)) return kAbort;
    }
    if (d_.cut_after && sent_ >= *d_.cut_after) return kAbort;
    size_t want = slice_;
    if (d_.stall_after && !stalled_) {
      want = static_cast<size_t>(std::min<uint64_t>(want, *d_.stall_after - sent_));
    }
    if (d_.cut_after) {
      want = static_cast<size_t>(std::min<uint64_t>(want, *d_.cut_after - sent_));
    }
    Fill(want);
    size_t n = std::min(want, pending_.size() - pos_);
    if (n == 0) return kEnd;
    if (d_.delay_ms > 0 && !exchange.Pause(d_.delay_ms)) return kAbort;
    piece->assign(pending_, pos_, n);
    pos_ += n;
    sent_ += n;
    return kPiece;
  }

 private:
  void Fill(size_t want) {
    if (pos_ > 0 && pos_ >= pending_.size() / 2) {
      pending_.erase(0, pos_);
      pos_ = 0;
    }
    std::string piece;
    while (!exhausted_ && pending_.size() - pos_ < want) {
      if (producer_(&piece)) {
        pending_ += piece;
      } else {
        exhausted_ = true;
      }
    }
  }

  Producer producer_;
  std::string pending_;
  size_t pos_ = 0;
  bool exhausted_;
  DeliveryOptions d_;
  size_t slice_;
  uint64_t sent_ = 0;
  bool stalled_ = false;
};

// The pieces of a ResponseStream.
Producer FromStream(std::unique_ptr<ResponseStream> stream) {
  std::shared_ptr<ResponseStream> shared(std::move(stream));
  return [shared](std::string* piece) { return shared->Next(piece); };
}

// The pieces of a repeated /raw body, about kStreamSlice bytes each.
Producer FromRaw(std::shared_ptr<RawRequest> raw) {
  struct State {
    int part = 0;  // 0 head, 1 repeats, 2 tail, 3 done
    uint64_t left = 0;
  };
  auto state = std::make_shared<State>();
  state->left = raw->repeat;
  return [raw, state](std::string* piece) {
    piece->clear();
    while (piece->size() < kStreamSlice && state->part < 3) {
      if (state->part == 0) {
        *piece += raw->head;
        state->part = 1;
      } else if (state->part == 1) {
        if (state->left == 0 || raw->unit.empty()) {
          state->part = 2;
          continue;
        }
        *piece += raw->unit;
        --state->left;
      } else {
        *piece += raw->tail;
        state->part = 3;
      }
    }
    return !piece->empty() || state->part < 3;
  };
}

// A cached body: sent whole from the cache, or in slices when chunked.
class SharedBody : public BodySource {
 public:
  explicit SharedBody(std::shared_ptr<const std::string> body) : body_(std::move(body)) {}
  Step Next(const Exchange& exchange, std::string* piece) override {
    if (exchange.Stopping()) return kAbort;
    if (pos_ >= body_->size()) return kEnd;
    size_t n = std::min(kStreamSlice, body_->size() - pos_);
    piece->assign(*body_, pos_, n);
    pos_ += n;
    return kPiece;
  }
  std::shared_ptr<const std::string> Whole() const override { return body_; }

 private:
  std::shared_ptr<const std::string> body_;
  size_t pos_ = 0;
};

// Reads the response and delivery options of a request; a request with a
// bad option is answered 400 and false is returned.
bool ParseOptions(const HttpRequest& req, HttpResponse* res, ResponseOptions* options,
                  DeliveryOptions* delivery) {
  std::string error;
  if (ParseResponseOptions(req.params, options, &error) &&
      ParseDeliveryOptions(req.params, delivery, &error))
    return true;
  res->SetText(400, error);
  return false;
}

void SetHeaders(HttpResponse* res, const ResponseOptions& options) {
  for (auto& h : ResponseHeaders(options)) res->headers.push_back(std::move(h));
}

// Sends a body held in memory: with a Content-Length (also when paced),
// unless chunk= asks for chunked encoding.
void SendBody(HttpResponse* res, std::string body, const DeliveryOptions& d) {
  res->contentType = kBodyType;
  res->resetOnAbort = d.reset;
  if (d.chunk == 0 && d.delay_ms == 0 && !d.stall_after && !d.cut_after) {
    res->body = std::move(body);
    return;
  }
  if (d.chunk == 0) res->length = body.size();
  res->source = std::make_unique<PacedBody>(nullptr, std::move(body), d,
                                            d.chunk ? d.chunk : SIZE_MAX);
}

// The stall before the status line.  False when the answer is dropped
// (the client left) or replaced (the server stops).
bool StallBeforeAnswer(int ms, const Exchange& exchange, HttpResponse* res) {
  if (ms <= 0 || exchange.Pause(ms)) return true;
  if (exchange.Stopping()) {
    res->SetText(503, "stopping");
  } else {
    res->dropConnection = true;
  }
  return false;
}

}  // namespace

// The body of a first cache=1 request: generated while it is sent, and
// kept for the next request when it ends within the cache's cap.
class Routes::CachingBody : public BodySource {
 public:
  CachingBody(Routes* routes, std::string key, std::unique_ptr<ResponseStream> stream)
      : routes_(routes), key_(std::move(key)), stream_(std::move(stream)),
        kept_(std::make_shared<std::string>()) {}

  Step Next(const Exchange& exchange, std::string* piece) override {
    if (exchange.Stopping()) return kAbort;
    if (!stream_->Next(piece)) {
      if (kept_) routes_->CacheStore(key_, std::move(kept_));
      return kEnd;
    }
    if (kept_ && kept_->size() + piece->size() <= routes_->cacheBytes_) {
      kept_->append(*piece);
    } else {
      kept_.reset();
    }
    return kPiece;
  }

 private:
  Routes* routes_;
  std::string key_;
  std::unique_ptr<ResponseStream> stream_;
  std::shared_ptr<std::string> kept_;  // null once the body outgrew the cap
};

void Routes::Handle(const HttpRequest& req, const Exchange& exchange, HttpResponse* res) {
  const std::string& p = req.path;
  if (p == "/data" || p == "/data/") return List(res);
  if (p.compare(0, 6, "/data/") == 0) return Data(req, exchange, res);
  if (p == "/gen") return Generate(req, exchange, res);
  if (p == "/raw") return Raw(req, exchange, res);
  if (p == "/redirect") return Redirect(req, res);
  if (p == "/status") return Status(req, res);
  res->SetText(404, "not found");
}

void Routes::List(HttpResponse* res) const {
  std::string text;
  for (const std::string& name : folder_->TableNames()) text += name + "\n";
  res->status = 200;
  res->contentType = "text/plain; charset=utf-8";
  res->body = std::move(text);
}

void Routes::Data(const HttpRequest& req, const Exchange& exchange, HttpResponse* res) const {
  int fd = -1;
  switch (folder_->OpenFile(std::string_view(req.path).substr(6), &fd)) {
    case DataFolder::Status::kOk:
      break;
    case DataFolder::Status::kNotFound:
      return res->SetText(404, "no such data file");
    case DataFolder::Status::kRefused:
      return res->SetText(403, "refused: not a data file of this folder");
  }
  Serve(req, exchange, res, std::make_unique<FileLines>(fd), false);
}

void Routes::Generate(const HttpRequest& req, const Exchange& exchange, HttpResponse* res) {
  TableRequest table;
  std::string error;
  if (!ParseTableRequest(req.params, &table, &error)) return res->SetText(400, error);
  auto source = std::make_unique<SyntheticTable>(table.rows, table.columns);
  if (req.has_param("cache")) return ServeCached(req, exchange, res, std::move(source));
  Serve(req, exchange, res, std::move(source), true);
}

void Routes::Raw(const HttpRequest& req, const Exchange& exchange, HttpResponse* res) const {
  ResponseOptions options;
  DeliveryOptions delivery;
  if (!ParseOptions(req, res, &options, &delivery)) return;
  auto raw = std::make_shared<RawRequest>();
  std::string error;
  if (!ParseRawRequest(req.params, raw.get(), &error)) return res->SetText(400, error);
  if (!StallBeforeAnswer(delivery.stall_ms, exchange, res)) return;
  SetHeaders(res, options);
  if (raw->repeat == 1 && raw->head.empty() && raw->tail.empty())
    return SendBody(res, std::move(raw->unit), delivery);
  // A body of any size, made while it is sent.
  res->contentType = kBodyType;
  res->resetOnAbort = delivery.reset;
  if (delivery.chunk == 0) res->length = raw->length();
  res->source = std::make_unique<PacedBody>(FromRaw(raw), std::string(), delivery,
                                            delivery.chunk ? delivery.chunk : kStreamSlice);
}

void Routes::Redirect(const HttpRequest& req, HttpResponse* res) const {
  std::string to = req.param("to");
  bool local = to.size() >= 1 && to.size() <= kMaxLocation && to[0] == '/' &&
               (to.size() == 1 || to[1] != '/') &&
               std::none_of(to.begin(), to.end(), [](unsigned char c) {
                 return c < 0x21 || c == 0x7F || c == '\\';
               });
  if (!local) return res->SetText(400, "to: expected a path on this server");
  int code = 302;
  if (req.has_param("code")) {
    std::string c = req.param("code");
    if (c != "301" && c != "302" && c != "303" && c != "307" && c != "308")
      return res->SetText(400, "code: expected 301, 302, 303, 307 or 308");
    code = std::stoi(c);
  }
  res->SetText(code, "moved to " + to);
  res->headers.emplace_back("Location", to);
}

void Routes::Status(const HttpRequest& req, HttpResponse* res) const {
  std::string c = req.param("code");
  int code = 0;
  if (c.size() == 3 && std::all_of(c.begin(), c.end(), [](unsigned char d) {
        return std::isdigit(d) != 0;
      }))
    code = std::stoi(c);
  if (code < 200 || code > 599) return res->SetText(400, "code: expected a status from 200 to 599");
  res->SetText(code, "status " + c);
}

bool Routes::ServeBinary(const HttpRequest& req, HttpResponse* res,
                         std::unique_ptr<LineSource>& source, bool cache) const {
  BinaryOptions binary;
  std::string error;
  if (!ParseBinaryOptions(req.params, &binary, &error)) return res->SetText(400, error), true;
  if (binary.format == 0) return false;
  // Encrypted bodies are never kept: each has its own session key.
  cache = cache && !binary.encrypt;
  std::string key = "binary:" + req.path;
  for (const auto& p : req.params)
    if (p.first.rfind("X-", 0) != 0 && p.first.rfind("SP-", 0) != 0)
      key += "&" + p.first + "=" + p.second;
  auto* routes = const_cast<Routes*>(this);  // the cache is guarded by its own lock
  std::shared_ptr<const std::string> body = cache ? routes->CacheFind(key) : nullptr;
  if (!body) {
    auto built = std::make_shared<std::string>();
    if (!BuildBinaryBody(std::move(source), binary, keys_, built.get(), &error))
      return res->SetText(binary.encrypt ? 403 : 400, error), true;
    body = std::move(built);
    if (cache) routes->CacheStore(key, body);
  }
  res->contentType = kBodyType;
  res->length = body->size();
  res->source = std::make_unique<SharedBody>(std::move(body));
  return true;
}

void Routes::ServeCached(const HttpRequest& req, const Exchange& exchange, HttpResponse* res,
                         std::unique_ptr<LineSource> source) {
  if (ServeBinary(req, res, source, true)) return;
  ResponseOptions options;
  DeliveryOptions delivery;
  std::string error;
  if (!ParseOptions(req, res, &options, &delivery)) return;
  // The client's own parameters (X-UIClient, X-UUID, SP-...) do not
  // change the body, so they are no part of the key.
  std::string key = req.path;
  for (const auto& p : req.params)
    if (p.first.rfind("X-", 0) != 0 && p.first.rfind("SP-", 0) != 0)
      key += "&" + p.first + "=" + p.second;
  std::shared_ptr<const std::string> body = CacheFind(key);
  if (!body) {
    auto stream = ResponseStream::Create(std::move(source), options, &error);
    if (!stream) return res->SetText(400, error);
    SetHeaders(res, options);
    res->contentType = kBodyType;
    res->source = std::make_unique<CachingBody>(this, key, std::move(stream));
    return;
  }
  (void)exchange;
  SetHeaders(res, options);
  res->contentType = kBodyType;
  res->length = body->size();
  res->source = std::make_unique<SharedBody>(std::move(body));
}

void Routes::Serve(const HttpRequest& req, const Exchange& exchange, HttpResponse* res,
                   std::unique_ptr<LineSource> source, bool streaming) const {
  if (ServeBinary(req, res, source, false)) return;
  ResponseOptions options;
  DeliveryOptions delivery;
  std::string error;
  if (!ParseOptions(req, res, &options, &delivery)) return;
  auto stream = ResponseStream::Create(std::move(source), options, &error);
  if (!stream) return res->SetText(400, error);
  if (!StallBeforeAnswer(delivery.stall_ms, exchange, res)) return;
  SetHeaders(res, options);
  if (streaming || delivery.chunk != 0) {
    res->contentType = kBodyType;
    res->resetOnAbort = delivery.reset;
    res->source = std::make_unique<PacedBody>(FromStream(std::move(stream)), std::string(),
                                              delivery,
                                              delivery.chunk ? delivery.chunk : kStreamSlice);
    return;
  }
  std::string body;
  std::string piece;
  while (stream->Next(&piece)) body += piece;
  SendBody(res, std::move(body), delivery);
}

std::shared_ptr<const std::string> Routes::CacheFind(const std::string& key) {
  std::lock_guard<std::mutex> lock(cacheMu_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return nullptr;
  it->second.lastUse = ++useCounter_;
  return it->second.body;
}

void Routes::CacheStore(const std::string& key, std::shared_ptr<const std::string> body) {
  std::lock_guard<std::mutex> lock(cacheMu_);
  if (body->size() > cacheBytes_ || cache_.count(key)) return;
  // The least recently used bodies go until the new one fits.
  while (cacheTotal_ + body->size() > cacheBytes_ && !cache_.empty()) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    cacheTotal_ -= oldest->second.body->size();
    cache_.erase(oldest);
  }
  cacheTotal_ += body->size();
  cache_[key] = CacheEntry{std::move(body), ++useCounter_};
}

uint64_t Routes::cachedBytes() const {
  std::lock_guard<std::mutex> lock(cacheMu_);
  return cacheTotal_;
}

}  // namespace tzds::server
