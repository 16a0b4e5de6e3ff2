#ifndef TZDS_EXCHANGE_PACKET_RESPONSE_H_
#define TZDS_EXCHANGE_PACKET_RESPONSE_H_

// PacketResponse reads a packet stream as it arrives: complete packets are
// taken off the buffer in order, compressed payloads inflate on a worker
// (InflateQueue) while earlier packets are read, and each packet is read
// by its kind: text rows, XML (checked only), ignored, and message packets
// that fill the server error list or fail the load.  One reader per load
// session; Clear() makes it ready for the next load.
//
// Bounds: a header stating a payload over the packet budget, an inflated
// size over the per-packet budget, or inflated sizes that add up over the
// per-load budget fails the load (kErrNoMemory) as soon as the header is
// read, before the payload is buffered; text payloads over
// InflateQueue::kMaxCutPayload are split a window at a time.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout_text.h"
#include "exchange/load_refusal.h"
#include "exchange/inflate_queue.h"
#include "exchange/response_framing.h"
#include "exchange/response_reader.h"
#include "exchange/row_block_load.h"

namespace tzds {

class PacketResponse {
 public:
  explicit PacketResponse(ResponseHost& host) : host_(host) {}
  PacketResponse(const PacketResponse&) = delete;
  PacketResponse& operator=(const PacketResponse&) = delete;

  // Drops every packet not read yet (and the inflater's work).
  void Clear();
  // Takes the complete packets off *buffer and reads those that are ready;
  // with `final` it waits for all of them.  A packet that will never be
  // whole fails the load after the packets before it.
  void Run(std::string* buffer, bool final);
  // Packets taken off the buffer so far in this load.
  int packetsQueued() const { return packetsQueued_; }
  // Protected cells of binary-rows packets (may be null; must outlive it).
  void SetUnprotector(ValueUnprotector* unprotector) { unprotector_ = unprotector; }

 private:
  // A complete packet not read yet; a compressed payload waits in the
  // inflate queue (its entry here holds no payload).
  struct PendingPacket {
    PacketHeader header;
    std::string payload;
  };

  // The budgets of this load, read at its first packets (a setting is
  // looked up once a load, not once a packet).
  struct LoadBudgets {
    uint64_t packetBytes;
    uint64_t inflatedPacket;
    uint64_t inflatedLoad;
    RowMemoryBudget rows;
  };
  static LoadBudgets ReadBudgets();
  std::string BudgetRefusal(const PacketHeader& header) const;
  void Queue(const PacketFrame& frame);
  void Drain(bool wait);
  // `inflated`: the payload's result when it was compressed, or null.
  int OnePacket(const PacketHeader& header, std::string_view payload,
                const InflatedPayload* inflated);
  // What a text packet's lines carry from one to the next.
  struct TextPacketState {
    TextPacketState(ColumnSink* store, std::string* layout, bool headerKnown, int codePage,
                    const RowMemoryBudget& rowBudget);
    HeaderLineReader header;
    bool rows = false;        // the header lines are behind
    bool resultNext = false;  // the next line is a result line
    RowMemoryBudget rowBudget;
    int code = 0;             // the packet's result once it ended early
  };

  // `cut`: the payload's lines when they were cut where it inflated.
  int TextPacket(std::string_view payload, const InflatedPayload* cut);
  bool TextLines(TextPacketState* state, const std::vector<std::string_view>& lines);
  void FailOpenQuote();
  int XmlPacket(std::string_view payload);
  int MessagePacket(std::string_view payload);
  int RowsPacket(std::string_view payload);
  bool PayloadToUtf8(std::string_view payload, std::string* out);

  ResponseHost& host_;
  ValueUnprotector* unprotector_ = nullptr;
  std::deque<PendingPacket> pending_;
  InflateQueue inflater_;
  std::unique_ptr<InflatedPayload> inflated_;  // read last (its memory is reused)
  // Kept from packet to packet: the splitter and its lines, and the copy
  // of a last line without its line feed.
  std::unique_ptr<TextLineSplitter> splitter_;
  const bool* splitterLead_ = nullptr;
  std::vector<std::string_view> lines_;
  std::string lastLine_;
  int packetsProcessed_ = 0;
  int packetsQueued_ = 0;
  int lastPacketKind_ = -1;
  uint64_t inflatedBytes_ = 0;  // stated raw lengths of the compressed packets queued
  std::optional<LoadBudgets> budgets_;  // read once a load
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_PACKET_RESPONSE_H_
