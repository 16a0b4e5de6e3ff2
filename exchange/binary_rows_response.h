#ifndef TZDS_EXCHANGE_BINARY_ROWS_RESPONSE_H_
#define TZDS_EXCHANGE_BINARY_ROWS_RESPONSE_H_

// BinaryResponse reads the two binary response formats (framing in
// exchange/binary_response.h): format 40, one packet with a "G" block read
// at the end of the data, and format 4022, packets read as each becomes
// complete ("S" and "F" blocks loaded, "X" counted).  Each packet's result
// block sets ErrorCode and ErrorMsg, or fails the load with 50015 when its
// code is negative; its row buffer enters the store through
// TakeRowBuffer.  The first packet of a fresh load empties the store.
//
// One reader per load session; Clear() makes it ready for the next load.
// The unprotector, when given, must outlive the reader.

#include <string>
#include <string_view>

#include "exchange/binary_response.h"
#include "exchange/response_reader.h"
#include "exchange/row_block_load.h"

namespace tzds {

class BinaryResponse {
 public:
  explicit BinaryResponse(ResponseHost& host) : host_(host) {}
  BinaryResponse(const BinaryResponse&) = delete;
  BinaryResponse& operator=(const BinaryResponse&) = delete;

  void Clear() {
    packets_ = 0;
    whole_ = false;
    ForgetArrivingRows();
  }
  void SetUnprotector(ValueUnprotector* unprotector) { unprotector_ = unprotector; }

  // Format 4022: reads the complete packets off *buffer; with `final` a
  // cut packet fails the load.  The rows of the packet still arriving are
  // checked as far as they are there, so that only the rest is checked
  // when it is complete: *buffer is the one of the last call, grown at its
  // end only (or emptied).
  void RunParts(std::string* buffer, bool final);
  // Format 40 at the end of the data: the one packet.  False when it
  // failed the load.
  bool RunWhole(std::string* buffer);
  // Packets read so far in this load.
  int packets() const { return packets_; }

 private:
  // The most room made ahead for one packet.
  static constexpr uint64_t kMaxPacketRoom = uint64_t{64} << 20;
  static constexpr uint64_t kPacketRoomAhead = uint64_t{1} << 20;
  void MakeRoomForPacket(std::string* buffer);
  // One complete packet; false when it ended the load.  `checked`: how
  // far its rows were found sound as they arrived, or null.
  bool OnePacket(const BinaryStep& step, const RowCheckProgress* checked);
  // The rows of the packet at the start of *buffer that are there.
  void CheckArrivingRows(const std::string& buffer);
  void ForgetArrivingRows() {
    arriving_ = RowCheckProgress();
    arrivingAt_ = 0;
    seen_ = 0;
    roomMade_ = false;
  }
  // Room in the store's row list for the rows of the packet arriving.
  void MakeRoomForRows(size_t rows);
  void FailWith(int code);
  void Fail(int code, TextRef detail);

  ResponseHost& host_;
  ValueUnprotector* unprotector_ = nullptr;
  int packets_ = 0;
  bool whole_ = false;  // format 40
  // The packet at the start of the buffer, while it arrives: where its
  // content begins, how far its rows are sound, and the buffer's size then.
  RowBufferReader arrivingReader_;
  RowCheckProgress arriving_;
  uint64_t arrivingAt_ = 0;
  size_t seen_ = 0;
  bool roomMade_ = false;  // MakeRoomForRows ran for it
};

}  // namespace tzds

#endif  // TZDS_EXCHANGE_BINARY_ROWS_RESPONSE_H_
