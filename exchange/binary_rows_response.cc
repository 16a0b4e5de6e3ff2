#include "exchange/binary_rows_response.h"

#include <algorithm>
#include <new>

#include "engine/error_codes.h"
#include "exchange/load_refusal.h"
#include "exchange/row_buffer_intake.h"
#include "platform/code_page.h"

namespace tzds {

void BinaryResponse::Fail(int code, TextRef detail) {
  if (whole_) {
    const uint64_t id = host_.loadId();
    host_.AnnounceLayout();
    if (host_.loadId() != id || !host_.reading()) return;
  }
  host_.Fail(code, detail);
}

void BinaryResponse::FailWith(int code) {
  LoadTarget& target = host_.target();
  // A packet without its data block names the address it came from.
  if (code == kErrNotLoaded)
    Fail(code, Text(u"DataID=" + std::u16string(target.dataId().view())));
  else
    Fail(code, TextRef());
}

void BinaryResponse::RunParts(std::string* buffer, bool final) {
  size_t offset = 0;
  bool loaded = false;
  const uint64_t id = host_.loadId();
  // A buffer that shrank is not the one the rows were checked in.
  if (buffer->size() < seen_) ForgetArrivingRows();
  while (host_.reading()) {
    std::string_view rest(buffer->data() + offset, buffer->size() - offset);
    BinaryStep step = NextBinaryPartPacket(rest, final);
    if (step.error) {
      ForgetArrivingRows();
      FailWith(step.error);
      return;
    }
    if (!step.complete) break;
    // What was checked as it arrived belongs to the packet at the start.
    const RowCheckProgress checked = arriving_;
    const bool front = offset == 0 && arrivingAt_ > 0;
    ForgetArrivingRows();
    if (!OnePacket(step, front ? &checked : nullptr)) return;
    if (host_.loadId() != id) return;
    loaded = loaded || step.action == BlockAction::kLoadRows;
    offset += step.packet.end;
  }
  if (!host_.reading() || host_.loadId() != id) return;
  buffer->erase(0, offset);
  MakeRoomForPacket(buffer);
  CheckArrivingRows(*buffer);
  if (loaded) {
    host_.AnnounceLayout();
    if (host_.loadId() != id || !host_.reading()) return;
    host_.AnnounceProgress();
  }
}

// Only reads the bytes that are there; a packet that turns out broken
// fails when it is read whole, as it would have.  Wanting memory for the
// check only leaves it to be made then.
void BinaryResponse::CheckArrivingRows(const std::string& buffer) {
  uint64_t at = 0, length = 0;
  if (!BinaryPacketContent(buffer, &at, &length) || at >= buffer.size()) return;
  if (arrivingAt_ != at) arriving_ = RowCheckProgress();
  arrivingAt_ = at;
  seen_ = buffer.size();
  const std::string_view arrived(buffer.data() + at,
                                 std::min<uint64_t>(buffer.size() - at, length));
  try {
    arrivingReader_.CheckArrivedRows(arrived, length, &arriving_);
  } catch (const std::bad_alloc&) {
    // Not checked ahead: the whole packet is checked when it is complete.
    ForgetArrivingRows();
    return;
  }
  if (!roomMade_ && arriving_.tableRows > 0) {
    roomMade_ = true;
    MakeRoomForRows(arriving_.tableRows);
  }
}

// The row list grows while the bytes arrive rather than when the packet
// is loaded.  Only the list's capacity changes, which nothing reads; a
// packet that then fails leaves room unused, and a failed reservation
// changes nothing.  The rows count is the server's word, so no more is
// made than the row memory budget allows.
void BinaryResponse::MakeRoomForRows(size_t rows) {
  StoreSwitch& store = host_.target().store();
  if (store.largeTableMode() || store.CountColumn() == 0) return;
  const int rowSize = store.memory().columns().RowSize();
  if (rowSize <= 0 ||
      !CurrentRowMemoryBudget().Allows(int64_t{store.CountRow()} + int64_t(rows), rowSize))
    return;
  try {
    store.memory().ReserveRows(rows);
  } catch (const std::bad_alloc&) {
  }
}

// A packet whose length is known gets its room at once, instead of the
// buffer doubling (and copying) its way up to it, with some room more for
// the start of the next packet that arrives with its last bytes.  The
// length is the server's word, so the room made is capped; a larger
// packet grows as any buffer does, and a failed reservation changes
// nothing.
void BinaryResponse::MakeRoomForPacket(std::string* buffer) {
  const uint64_t length = BinaryPacketLength(*buffer);
  if (length == 0 || length > kMaxPacketRoom) return;
  const uint64_t room = length + kPacketRoomAhead;
  if (room <= buffer->capacity()) return;
  try {
    buffer->reserve(static_cast<size_t>(room));
  } catch (const std::bad_alloc&) {
  }
}

bool BinaryResponse::RunWhole(std::string* buffer) {
  const uint64_t id = host_.loadId();
  // A failing format-40 load still tells the listeners of the layout
  // first.
  whole_ = true;
  BinaryStep step = WholeBinaryResponse(*buffer);
  if (step.error) {
    FailWith(step.error);
    return false;
  }
  if (!OnePacket(step, nullptr)) return false;
  buffer->clear();
  if (host_.loadId() != id || !host_.reading()) return false;
  host_.AnnounceLayout();
  return host_.loadId() == id && host_.reading();
}

bool BinaryResponse::OnePacket(const BinaryStep& step, const RowCheckProgress* checked) {
  LoadTarget& target = host_.target();
  const BinaryPacket& p = step.packet;
  const Text message(CodePageToUtf16(target.hostCodePage(), p.resultMessage));
  const int32_t code = static_cast<int32_t>(p.resultCode);
  if (p.resultCode < 0) {
    target.SetServerMessage(code, Text(u""));
    Fail(kErrServerMessage, message);
    return false;
  }
  target.SetServerMessage(code, message);
  const bool first = packets_ == 0;
  ++packets_;
  if (step.action == BlockAction::kEndTable) return true;
  RowBufferFrame frame;
  if (ReadRowsPayload(p.rowBuffer, &frame) != 0) {
    FailWith(kErrBadData);
    return false;
  }
  if (first && !host_.headerKnown()) {
    target.store().ClearAll();
    target.SetCurrentRow(-1);
  }
  IntakeResult r = TakeRowBuffer(target, frame.content, false, unprotector_, checked);
  if (r.code) {
    Fail(r.code, r.detail);
    return false;
  }
  return true;
}

}  // namespace tzds
