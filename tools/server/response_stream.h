#ifndef TZDS_TOOLS_SERVER_RESPONSE_STREAM_H_
#define TZDS_TOOLS_SERVER_RESPONSE_STREAM_H_

// ResponseStream produces the body of one data response piece by piece
// from a LineSource, so that a generated table of any size streams in
// bounded memory (one packet, or about 64 KiB of text, at a time).
//
// The source's first line is the layout line, or a constant line
// ("constantkey:...", any letter case) followed by the layout line.  The
// body is, in order:
//
//   1. the allow-list line "@!allow.domains=<allow>", never recoded;
//   2. text format: a byte order mark when asked, then every line as the
//      source gives it, then an empty line and the result line when asked;
//   3. packet format: the message packet (unless it goes last), one packet
//      of each extra kind, text packets cut by TextPacketCutter (a result
//      block goes into the last one), the message packet when it goes
//      last, and the empty closing packet when asked.
//
// Text is recoded line by line into the body character set before it is
// framed, so packet sizes count the bytes that are sent.  Added lines end
// with the source's own line end ("\r\n" when its first line has one, else
// "\n"); lines inside packets always end with one.

#include <deque>
#include <memory>
#include <string>

#include "tools/server/framing.h"
#include "tools/server/line_source.h"
#include "tools/server/recoder.h"
#include "tools/server/response_options.h"

namespace tzds::server {

class ResponseStream {
 public:
  // Null with *error set when the body character set is unknown to iconv.
  static std::unique_ptr<ResponseStream> Create(
      std::unique_ptr<LineSource> source, const ResponseOptions& options,
      std::string* error);

  // Sets *piece to the next bytes of the body; false at its end.
  bool Next(std::string* piece);

 private:
  ResponseStream(std::unique_ptr<LineSource> source,
                 const ResponseOptions& options);

  std::string Recode(const std::string& utf8);
  void ReadHead();
  void Start();
  void TextBody();
  void PacketBody();
  void PushPacket(int kind, std::string payload);
  void PushMessagePacket();
  std::string Terminated(std::string line) const;

  std::unique_ptr<LineSource> source_;
  ResponseOptions options_;
  std::unique_ptr<Recoder> recoder_;
  std::string bom_;       // recoded byte order mark, when asked for
  std::string eol_ = "\n";
  std::string head_;      // constant and layout lines as read (UTF-8)
  std::string layout_;    // layout line as read (UTF-8)
  bool last_terminated_ = true;
  std::unique_ptr<TextPacketCutter> cutter_;
  enum class Stage { kStart, kBody, kDone } stage_ = Stage::kStart;
  std::deque<std::string> ready_;
};

// The whole body at once, for tests and benchmarks.  Empty with *error set
// on failure.
std::string BuildResponse(std::unique_ptr<LineSource> source,
                          const ResponseOptions& options, std::string* error);

}  // namespace tzds::server

#endif  // TZDS_TOOLS_SERVER_RESPONSE_STREAM_H_
