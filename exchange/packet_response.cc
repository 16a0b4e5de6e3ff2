#include "exchange/packet_response.h"

#include <algorithm>
#include <vector>

#include "engine/column_info.h"
#include "engine/layout_text.h"
#include "exchange/binary_response.h"
#include "exchange/direct_rows.h"
#include "exchange/payload_cipher.h"
#include "exchange/row_buffer_intake.h"
#include "exchange/load_refusal.h"
#include "platform/budgets.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/xml_check.h"

namespace tzds {

namespace {

constexpr size_t kSplitWindow = size_t{1} << 20;
// The first window of a payload: small, so that rows are read straight from
// the payload soon after the header lines.
constexpr size_t kFirstSplitWindow = size_t{64} << 10;

}  // namespace

void PacketResponse::Clear() {
  pending_.clear();
  inflater_.Clear();
  inflated_.reset();
  std::string().swap(lastLine_);
  splitter_.reset();
  packetsProcessed_ = 0;
  packetsQueued_ = 0;
  lastPacketKind_ = -1;
  inflatedBytes_ = 0;
  budgets_.reset();
}

void PacketResponse::Run(std::string* buffer, bool final) {
  if (!budgets_) budgets_ = ReadBudgets();
  size_t offset = 0;
  int broken = 0;
  std::string overBudget;
  while (host_.reading()) {
    std::string_view rest(buffer->data() + offset, buffer->size() - offset);
    PacketFrame frame;
    PacketScan scan = ScanPacket(rest, &frame);
    if (scan == PacketScan::kNoMarker) {
      offset = buffer->size();
      break;
    }
    if (scan == PacketScan::kBadMagic) {
      broken = kErrPacketBadMagic;
      break;
    }
    if (frame.headerRead && !(overBudget = BudgetRefusal(frame.header)).empty()) {
      broken = kErrNoMemory;  // the packets before it are read first
      offset += frame.start;
      break;
    }
    if (scan == PacketScan::kNeedMore) {
      if (final) broken = PacketShortfallCode(rest);
      offset += frame.start;
      break;
    }
    Queue(frame);
    offset += frame.end;
  }
  if (!host_.reading()) return;
  buffer->erase(0, offset);
  const uint64_t id = host_.loadId();
  Drain(final || broken != 0);
  if (broken && host_.loadId() == id && host_.reading())
    host_.Fail(broken, overBudget.empty() ? Text() : Text(Utf8ToUtf16(overBudget)));
  // Every packet is read: the buffers kept for the next ones go.
  if (final && host_.loadId() == id && pending_.empty()) {
    inflater_.Clear();
    inflated_.reset();
    std::string().swap(lastLine_);
  }
}

PacketResponse::LoadBudgets PacketResponse::ReadBudgets() {
  return LoadBudgets{BudgetValue(kBudgetPacketBytes), BudgetValue(kBudgetInflatedPacket),
                     BudgetValue(kBudgetInflatedLoad), CurrentRowMemoryBudget()};
}

// Why a packet whose header states more than the budgets allow fails the
// load (before its payload is buffered or inflated), or empty.
std::string PacketResponse::BudgetRefusal(const PacketHeader& h) const {
  if (h.block == 'F' && h.payloadLength == 0) return std::string();
  const LoadBudgets& b = *budgets_;
  std::string detail;
  if (h.payloadLength > b.packetBytes) {
    detail = BudgetDetail("a payload of " + std::to_string(h.payloadLength) + " bytes",
                          kBudgetPacketBytes);
  } else if (h.compressed && h.rawLength > b.inflatedPacket) {
    detail = BudgetDetail("an inflated payload of " + std::to_string(h.rawLength) + " bytes",
                          kBudgetInflatedPacket);
  } else if (h.compressed && inflatedBytes_ + h.rawLength > b.inflatedLoad) {
    detail = BudgetDetail("the inflated payloads of this load", kBudgetInflatedLoad);
  }
  return detail;
}

void PacketResponse::Queue(const PacketFrame& frame) {
  PendingPacket p;
  p.header = frame.header;
  if (p.header.block == 'F' && p.header.payloadLength == 0) p.header.compressed = false;
  ++packetsQueued_;
  if (p.header.compressed) {
    inflatedBytes_ += p.header.rawLength;
    // Text payloads may be cut into lines where they inflate (they are
    // never decrypted: the inflated bytes are the text).
    const bool cut = p.header.kind == kPacketText &&
                     !PayloadIsEncrypted(p.header.kind, true, host_.useEncrypt());
    inflater_.Submit(p.header, frame.payload, cut, LeadBytes(host_.RowCodePage()));
  } else {
    p.payload.assign(frame.payload);
  }
  pending_.push_back(std::move(p));
}

void PacketResponse::Drain(bool wait) {
  const uint64_t id = host_.loadId();
  bool processed = false;
  while (host_.reading() && !pending_.empty()) {
    PendingPacket& front = pending_.front();
    if (front.header.compressed) {
      // Inflated into the memory of the packet before.
      if (!inflater_.TakeFront(wait, &inflated_)) break;
      if (inflated_->code) {
        host_.Fail(inflated_->code, TextRef());
        return;
      }
      if (PayloadIsEncrypted(front.header.kind, true, host_.useEncrypt())) {
        const std::string_view key = host_.sessionKey();
        if (key.empty() || DecryptPayload(key, &inflated_->bytes) != 0) {
          host_.Fail(kErrDecrypt, TextRef());
          return;
        }
      }
    }
    // The payload is held here while it is read: a listener told of the
    // packet may clear this reader.
    const PacketHeader header = front.header;
    const std::string plain = std::move(front.payload);
    std::unique_ptr<InflatedPayload> inflated = std::move(inflated_);
    pending_.pop_front();
    int code = header.compressed ? OnePacket(header, inflated->bytes, inflated.get())
                                 : OnePacket(header, plain, nullptr);
    if (host_.loadId() != id || !host_.reading()) return;  // the packet ended the load
    inflated_ = std::move(inflated);  // the next result is inflated into it
    if (code) {
      host_.Fail(code, TextRef());
      return;
    }
    processed = true;
    host_.AnnounceLayout();
    if (host_.loadId() != id) return;
  }
  if (processed && host_.reading() &&
      (lastPacketKind_ == kPacketRows || lastPacketKind_ == kPacketText ||
       lastPacketKind_ == kPacketIgnored))
    host_.AnnounceProgress();
}

// One packet with its payload decompressed.
int PacketResponse::OnePacket(const PacketHeader& h, std::string_view payload,
                              const InflatedPayload* inflated) {
  if (h.block == 'F' && h.payloadLength == 0) return 0;
  lastPacketKind_ = h.kind;
  switch (h.kind) {
    case kPacketXml:
      return XmlPacket(payload);
    case kPacketRows:
      return RowsPacket(payload);
    case kPacketText:
      return TextPacket(payload, inflated && inflated->cut ? inflated : nullptr);
    case kPacketIgnored:
      return 0;
    case kPacketMessages:
      return MessagePacket(payload);
  }
  return kErrPacketContent;
}

int PacketResponse::TextPacket(std::string_view payload, const InflatedPayload* cut) {
  LoadTarget& target = host_.target();
  if (!budgets_) budgets_ = ReadBudgets();  // a listener cleared the reader
  TextPacketState state(&target.store(), target.layout(), packetsProcessed_ > 0,
                        target.hostCodePage(), budgets_->rows);
  if (cut) {
    // Cut where it inflated.
    if (!TextLines(&state, cut->lines)) return state.code;
    if (cut->quoteOpen) {
      FailOpenQuote();
      return 0;
    }
    ++packetsProcessed_;
    return 0;
  }
  while (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
  const bool* lead = LeadBytes(host_.RowCodePage());
  if (!splitter_ || splitterLead_ != lead) {
    splitter_ = std::make_unique<TextLineSplitter>(lead);
    splitterLead_ = lead;
  }
  splitter_->Reset();
  // The lines are split a window at a time, so that a payload of many
  // short lines never holds a view per line at once.  Once the header lines
  // are behind, rows are read straight from the payload where they can be
  // (ReadRowsDirectly); the splitter goes on after what that read.
  size_t done = 0, window = 0;
  while (window < payload.size()) {
    if (state.rows && !state.resultNext && lead == nullptr) {
      std::string_view rest = payload.substr(done);
      if (!ReadRowsDirectly(host_, state.rowBudget, &rest)) return 0;
      if (rest.size() < payload.size() - done) {
        done = payload.size() - rest.size();
        window = std::max(window, done);
        splitter_->Reset();
        if (done == payload.size()) break;
      }
    }
    const size_t step = window == 0 ? kFirstSplitWindow : kSplitWindow;
    window = std::min(payload.size(), std::max(window, done) + step);
    done += splitter_->Split(payload.substr(done, window - done), &lines_);
    if (!TextLines(&state, lines_)) return state.code;
  }
  // A last line without its line feed is read from a copy that ends it
  // (an empty payload is one empty line).
  if (done < payload.size() || payload.empty()) {
    lastLine_.assign(payload.substr(done));
    lastLine_ += '\n';
    const size_t consumed = splitter_->Split(lastLine_, &lines_);
    if (!TextLines(&state, lines_)) return state.code;
    // Only a quote that never closed leaves bytes behind (see TextResponse).
    if (consumed < lastLine_.size()) {
      FailOpenQuote();
      return 0;
    }
  }
  ++packetsProcessed_;
  return 0;
}

PacketResponse::TextPacketState::TextPacketState(ColumnSink* store, std::string* layout,
                                                 bool headerKnown, int codePage,
                                                 const RowMemoryBudget& rowBudget)
    : header(store, layout, headerKnown, codePage), rowBudget(rowBudget) {}

void PacketResponse::FailOpenQuote() {
  host_.Fail(kErrBadData, Text(u"(a quote opened after row " +
                               Utf8ToUtf16(std::to_string(host_.target().store().CountRow())) +
                               u" is never closed)"));
}

// Lines of a text packet, in order; false when the packet ended
// (state->code is the packet's result then).
bool PacketResponse::TextLines(TextPacketState* state,
                               const std::vector<std::string_view>& lines) {
  LoadTarget& target = host_.target();
  // What every row of the packet uses, looked up once: the store and the
  // row images' size do not change once rows are read, nor the code page
  // within a load.
  StoreSwitch* store = nullptr;
  TableStore* memory = nullptr;
  int rowSize = 0, codePage = 0;
  for (std::string_view line : lines) {
    if (state->resultNext) {
      const uint64_t id = host_.loadId();
      host_.ResultLine(line);
      if (host_.loadId() == id) ++packetsProcessed_;
      return false;
    }
    if (!state->rows) {
      switch (state->header.Feed(line)) {
        case HeaderLineReader::kConsumed:
          continue;
        case HeaderLineReader::kResultBlock:
          state->resultNext = true;
          continue;
        case HeaderLineReader::kMismatch:
          state->code = kErrLayoutMismatch;
          return false;
        case HeaderLineReader::kRefused:
          host_.Fail(kErrNoMemory, LayoutRefusedDetail());
          return false;
        case HeaderLineReader::kRow:
          state->rows = true;
          break;
      }
    }
    if (line.empty()) {
      state->resultNext = true;
      continue;
    }
    if (!store) {
      store = &target.store();
      memory = &store->memory();
      rowSize = memory->columns().RowSize();
      codePage = host_.RowCodePage();
    }
    if (!state->rowBudget.Allows(int64_t{memory->CountRow()} + 1, rowSize)) {
      host_.Fail(kErrNoMemory, state->rowBudget.Detail());
      return false;
    }
    const int row = store->AppendCodePageRow(codePage, line, kStatusNormal, 0);
    if (row < 0) {
      host_.Fail(RowRefusalCode(row), RowRefusalDetail(row, store->CountRow()));
      return false;
    }
  }
  return true;
}

// A binary row buffer (framed).  The first packet of a fresh load empties
// the store; the columns come from the buffer when the store has none.
int PacketResponse::RowsPacket(std::string_view payload) {
  RowBufferFrame frame;
  if (ReadRowsPayload(payload, &frame) != 0) return kErrBadData;
  LoadTarget& target = host_.target();
  if (!host_.headerKnown() && packetsProcessed_ == 0) {
    target.store().ClearAll();
    target.SetCurrentRow(-1);
  }
  if (frame.letter != kBlockEnd) {
    IntakeResult r = TakeRowBuffer(target, frame.content, false, unprotector_);
    if (r.code) return r.code;
  }
  ++packetsProcessed_;
  return 0;
}

// The text of an XML or message payload as UTF-8: UTF-16 after its byte
// order mark for UTF-16 data, UTF-8 as it is, other data in the host's
// code page.  False for character sets a payload cannot be in.
bool PacketResponse::PayloadToUtf8(std::string_view payload, std::string* out) {
  while (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
  LoadTarget& target = host_.target();
  const int cs = target.dataCharset();
  if (cs == CP_UTF16BE || cs == CP_UTF7) return false;
  if (cs == CP_UTF16LE) {
    if (payload.size() >= 2) payload.remove_prefix(2);
    *out = Utf16ToUtf8(CodePageToUtf16(CP_UTF16LE, payload));
  } else if (cs == CP_UTF8) {
    out->assign(payload);
  } else {
    *out = Utf16ToUtf8(CodePageToUtf16(target.hostCodePage(), payload));
  }
  return true;
}

// The document is only checked to parse.
int PacketResponse::XmlPacket(std::string_view payload) {
  std::string text;
  if (!PayloadToUtf8(payload, &text)) return kErrPacketContent;
  return IsWellFormedXml(text) ? 0 : kErrPacketContent;
}

int PacketResponse::MessagePacket(std::string_view payload) {
  std::string text;
  if (!PayloadToUtf8(payload, &text)) return kErrPacketContent;
  std::vector<std::string_view> lines;
  if (!SplitMessageLines(text, &lines)) return kErrPacketContent;
  if (lines.size() >= 2 && lines[1].empty()) return kErrPacketContent;
  std::vector<std::vector<std::string>> fields;
  for (size_t i = 1; i < lines.size(); ++i) {
    fields.push_back(SplitQuotedFields(lines[i]));
    const std::vector<std::string>& f = fields.back();
    if (f.empty()) return kErrPacketContent;
    if (f.size() < 3) return kErrMessageIncomplete;
    host_.AddServerError(Text::FromUtf8(f[0]), Text::FromUtf8(f[1]), Text::FromUtf8(f[2]));
    if (f[0].empty() || f[1].empty() || f[2].empty()) return kErrServerErrorEmptyField;
  }
  if (fields.empty()) return kErrMessageIncomplete;
  const std::vector<std::string>& result = fields[0];
  const bool resultWord = host_.wholeResponse() ? EqualsIgnoreAsciiCase(result[0], "Result")
                                                : result[0] == "Result";
  if (!resultWord) return kErrMessageIncomplete;
  if (result[1] != "0") {
    if (fields.size() < 2) return kErrPacketContent;
    const std::vector<std::string>& detail = fields[1];
    std::string message = "[" + detail[0] + "-" + detail[1] + "] " + detail[2];
    host_.Fail(kErrServerMessage, Text::FromUtf8(message));
    return 0;
  }
  // A message packet is no data packet: a text packet after it still
  // defines the layout.
  if (fields.size() >= 2)
    host_.target().SetServerMessage(LeadingInteger(fields[1][1]),
                                    Text::FromUtf8(fields[1][2]));
  return 0;
}

}  // namespace tzds
