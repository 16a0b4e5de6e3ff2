#include "tools/server/framing.h"

#include <zlib.h>

#include <cstring>
#include <utility>

namespace tzds::server {
namespace {

constexpr size_t kKindOffset = 34;
constexpr size_t kBlockOffset = 76;
constexpr size_t kCompressedOffset = 78;
constexpr size_t kPlainLengthOffset = 79;
constexpr size_t kPayloadLengthOffset = 118;

// Writes value as width zero-padded decimal digits at p.
void PutDecimal(char* p, size_t width, uint64_t value) {
  for (size_t i = width; i > 0; --i) {
    p[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool Deflate(std::string_view in, int level, std::string* out) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  out->resize(size);
  int rc = compress2(reinterpret_cast<Bytef*>(out->data()), &size,
                     reinterpret_cast<const Bytef*>(in.data()),
                     static_cast<uLong>(in.size()), level);
  if (rc != Z_OK) return false;
  out->resize(size);
  return true;
}

}  // namespace

std::string PacketHeader(int kind, char block, bool compressed,
                         uint64_t plain_length, uint64_t payload_length) {
  std::string h(kPacketHeaderSize, ' ');
  h[0] = static_cast<char>(kPacketMarker);
  std::memcpy(&h[1], kPacketMagic.data(), kPacketMagic.size());
  PutDecimal(&h[kKindOffset], 2, static_cast<uint64_t>(kind));
  h[kBlockOffset] = block;
  if (compressed) h[kCompressedOffset] = 'L';
  PutDecimal(&h[kPlainLengthOffset], 10, plain_length);
  PutDecimal(&h[kPayloadLengthOffset], 10, payload_length);
  return h;
}

bool AppendPacket(int kind, std::string_view payload, bool compress,
                  std::string* out, int level) {
  if (!compress) {
    out->append(PacketHeader(kind, kBlockData, false, payload.size(),
                             payload.size()));
    out->append(payload);
    return true;
  }
  std::string packed;
  if (!Deflate(payload, level, &packed)) return false;
  out->append(
      PacketHeader(kind, kBlockData, true, payload.size(), packed.size()));
  out->append(packed);
  return true;
}

void AppendClosingPacket(std::string* out) {
  out->append(PacketHeader(kPacketText, kBlockClosing, false, 0, 0));
}

std::string MessagePayload(std::string_view title,
                           const std::vector<std::string>& lines) {
  std::string p(title);
  p += '\n';
  for (const std::string& line : lines) {
    p += line;
    p += '\n';
  }
  return p;
}

TextPacketCutter::TextPacketCutter(size_t target, std::string first_head,
                                   std::string head)
    : target_(target), head_(std::move(head)), current_(std::move(first_head)) {}

bool TextPacketCutter::Add(std::string_view line, bool blank,
                           std::string* done) {
  bool closed = false;
  if (lines_ > 0 && !last_blank_ && current_.size() + line.size() > target_) {
    *done = std::move(current_);
    current_ = head_;
    lines_ = 0;
    closed = true;
  }
  current_.append(line);
  ++lines_;
  last_blank_ = blank;
  return closed;
}

bool TextPacketCutter::Finish(std::string* done) {
  if (current_.empty()) return false;
  *done = std::move(current_);
  current_.clear();
  lines_ = 0;
  return true;
}

}  // namespace tzds::server
