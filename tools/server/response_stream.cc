#include "tools/server/response_stream.h"

#include <cctype>
#include <utility>

namespace tzds::server {
namespace {

constexpr size_t kTextPiece = 64 * 1024;
constexpr std::string_view kConstantPrefix = "constantkey:";
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

bool IsConstantLine(const std::string& line) {
  if (line.size() < kConstantPrefix.size()) return false;
  for (size_t i = 0; i < kConstantPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kConstantPrefix[i]) {
      return false;
    }
  }
  return true;
}

bool EndsWithNewline(const std::string& s) {
  return !s.empty() && s.back() == '\n';
}

bool IsBlank(const std::string& line) {
  return line == "\n" || line == "\r\n";
}

// Payloads of the extra packet kinds; their content is not used by readers.
std::string ExtraPayload(int kind) {
  if (kind == kPacketXml) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DataList/>\n";
  }
  return "ignored\n";
}

}  // namespace

std::unique_ptr<ResponseStream> ResponseStream::Create(
    std::unique_ptr<LineSource> source, const ResponseOptions& options,
    std::string* error) {
  std::unique_ptr<ResponseStream> s(
      new ResponseStream(std::move(source), options));
  if (!options.body_charset.empty()) {
    s->recoder_ = Recoder::Open(options.body_charset, error);
    if (!s->recoder_) return nullptr;
  }
  if (options.write_bom) s->bom_ = s->Recode(kUtf8Bom);
  s->ReadHead();
  return s;
}

ResponseStream::ResponseStream(std::unique_ptr<LineSource> source,
                               const ResponseOptions& options)
    : source_(std::move(source)), options_(options) {}

std::string ResponseStream::Recode(const std::string& utf8) {
  return recoder_ ? recoder_->Convert(utf8) : utf8;
}

std::string ResponseStream::Terminated(std::string line) const {
  if (!EndsWithNewline(line)) line += eol_;
  return line;
}

void ResponseStream::ReadHead() {
  std::string first;
  if (!source_->Next(&first)) return;
  if (first.size() >= 2 && first.compare(first.size() - 2, 2, "\r\n") == 0) {
    eol_ = "\r\n";
  }
  head_ = first;
  layout_ = first;
  if (IsConstantLine(first) && source_->Next(&layout_)) head_ += layout_;
  last_terminated_ = EndsWithNewline(head_);
}

bool ResponseStream::Next(std::string* piece) {
  while (ready_.empty() && stage_ != Stage::kDone) {
    if (stage_ == Stage::kStart) {
      Start();
      stage_ = Stage::kBody;
    } else if (options_.format == BodyFormat::kText) {
      TextBody();
    } else {
      PacketBody();
    }
  }
  if (ready_.empty()) return false;
  *piece = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void ResponseStream::Start() {
  if (options_.allow) {
    ready_.push_back("@!allow.domains=" + *options_.allow + eol_);
  }
  if (options_.format == BodyFormat::kText) {
    std::string first = bom_ + Recode(head_);
    if (!first.empty()) ready_.push_back(std::move(first));
    return;
  }
  if (options_.message && !options_.message_last) PushMessagePacket();
  for (int kind : options_.extra_kinds) {
    PushPacket(kind, Recode(ExtraPayload(kind)));
  }
  // head_ is the constant line (ended, as the source cut it) and the
  // layout line, or the layout line alone.
  cutter_ = std::make_unique<TextPacketCutter>(
      options_.packet_bytes, head_.empty() ? "" : Recode(Terminated(head_)),
      layout_.empty() ? "" : Recode(Terminated(layout_)));
}

void ResponseStream::TextBody() {
  std::string piece;
  std::string line;
  while (piece.size() < kTextPiece) {
    if (!source_->Next(&line)) {
      if (options_.result) {
        std::string tail = last_terminated_ ? "" : eol_;
        tail += eol_ + *options_.result + eol_;
        piece += Recode(tail);
      }
      stage_ = Stage::kDone;
      break;
    }
    last_terminated_ = EndsWithNewline(line);
    piece += Recode(line);
  }
  if (!piece.empty()) ready_.push_back(std::move(piece));
}

void ResponseStream::PacketBody() {
  std::string line;
  std::string done;
  while (source_->Next(&line)) {
    if (cutter_->Add(Recode(Terminated(line)), IsBlank(line), &done)) {
      PushPacket(kPacketText, std::move(done));
      return;
    }
  }
  if (options_.result) {
    if (cutter_->Add(Recode(eol_), true, &done)) {
      PushPacket(kPacketText, std::move(done));
    }
    if (cutter_->Add(Recode(*options_.result + eol_), false, &done)) {
      PushPacket(kPacketText, std::move(done));
    }
  }
  if (cutter_->Finish(&done)) PushPacket(kPacketText, std::move(done));
  if (options_.message && options_.message_last) PushMessagePacket();
  if (options_.close) {
    std::string closing;
    AppendClosingPacket(&closing);
    ready_.push_back(std::move(closing));
  }
  stage_ = Stage::kDone;
}

void ResponseStream::PushPacket(int kind, std::string payload) {
  if (kind != kPacketIgnored) payload.insert(0, bom_);
  std::string packet;
  if (!AppendPacket(kind, payload, options_.compress, &packet,
                    options_.compress_level)) {
    stage_ = Stage::kDone;  // zlib out of memory: end the body here
    return;
  }
  ready_.push_back(std::move(packet));
}

void ResponseStream::PushMessagePacket() {
  PushPacket(kPacketMessages,
             Recode(MessagePayload(options_.message_title,
                                   options_.message_lines)));
}

std::string BuildResponse(std::unique_ptr<LineSource> source,
                          const ResponseOptions& options, std::string* error) {
  auto stream = ResponseStream::Create(std::move(source), options, error);
  std::string body;
  if (!stream) return body;
  std::string piece;
  while (stream->Next(&piece)) body += piece;
  return body;
}

}  // namespace tzds::server
