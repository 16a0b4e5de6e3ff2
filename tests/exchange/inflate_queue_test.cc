#include "exchange/inflate_queue.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_codes.h"
#include "engine/row_block_pool.h"

namespace tzds {
namespace {

std::string Deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size,
           reinterpret_cast<const Bytef*>(plain.data()), plain.size());
  out.resize(size);
  return out;
}

PacketHeader Header(size_t rawLength) {
  PacketHeader h;
  h.compressed = true;
  h.rawLength = rawLength;
  return h;
}

std::vector<std::string> Lines(const InflatedPayload& r) {
  return std::vector<std::string>(r.lines.begin(), r.lines.end());
}

// With a worker and without one (one processor), results come in the
// order of submission, a broken payload with its code in its place; a
// result taken into the object of a longer one holds only its own bytes.
class InflateQueueModes : public ::testing::TestWithParam<bool> {};

TEST_P(InflateQueueModes, ResultsComeInSubmissionOrderWithTheirCodes) {
  InflateQueue queue(GetParam());
  std::unique_ptr<InflatedPayload> out;
  EXPECT_FALSE(queue.TakeFront(true, &out));
  const std::string first(5000, 'a'), third = "1,2,3\n";
  queue.Submit(Header(first.size()), Deflate(first));
  queue.Submit(Header(10), "not a zlib stream");
  queue.Submit(Header(third.size()), Deflate(third));
  ASSERT_TRUE(queue.TakeFront(true, &out));
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->bytes, first);
  EXPECT_FALSE(out->cut);
  ASSERT_TRUE(queue.TakeFront(true, &out));
  EXPECT_EQ(out->code, kErrPacketInflateFailed);
  ASSERT_TRUE(queue.TakeFront(true, &out));
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->bytes, third);
  EXPECT_TRUE(queue.empty());
  queue.Submit(Header(third.size()), Deflate(third));
  queue.Clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.TakeFront(true, &out));
}

// Text payloads asked to be cut come, where a worker cut them, with the
// lines the splitter gives, a last line without its line feed and NULs at
// the end included, many results in a row through reused objects (a
// result in the object of a longer one holds only its own bytes and
// lines).
TEST_P(InflateQueueModes, TextPayloadsComeCutIntoLines) {
  struct Case {
    std::string payload;
    std::vector<std::string> lines;
    bool quoteOpen;
  };
  const std::vector<Case> cases = {
      {"A:str,B:int\nx,1\ny,2\n", {"A:str,B:int", "x,1", "y,2"}, false},
      {"x,1\ny,2", {"x,1", "y,2"}, false},
      {std::string("x,1\n\0\0", 6), {"x,1"}, false},
      {"x,\"a\\\"\nb\"\r\nc\\d,2\n", {"x,\"a\\\"\nb\"", "cd,2"}, false},
      {"", {""}, false},
      {"x,1\n\"never closed\n", {"x,1"}, true},
  };
  InflateQueue queue(GetParam());
  for (int round = 0; round < 3; ++round)
    for (const Case& c : cases) queue.Submit(Header(c.payload.size()), Deflate(c.payload), true);
  std::unique_ptr<InflatedPayload> out;
  for (int round = 0; round < 3; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.payload);
      ASSERT_TRUE(queue.TakeFront(true, &out));
      EXPECT_EQ(out->code, 0);
      EXPECT_EQ(out->bytes, c.payload);
      // A worker leaves uncut what the taker waited for; inline nothing is
      // cut (the taker reads the lines straight from the bytes).
      if (!GetParam()) {
        EXPECT_FALSE(out->cut);
      }
      if (!out->cut) continue;
      EXPECT_EQ(Lines(*out), c.lines);
      EXPECT_EQ(out->quoteOpen, c.quoteOpen);
    }
  // Larger payloads are left to the caller to cut a window at a time.
  const std::string large(InflateQueue::kMaxCutPayload + 1, '\n');
  queue.Submit(Header(large.size()), Deflate(large), true);
  ASSERT_TRUE(queue.TakeFront(true, &out));
  EXPECT_EQ(out->bytes.size(), large.size());
  EXPECT_FALSE(out->cut);
}

INSTANTIATE_TEST_SUITE_P(WorkerOrInline, InflateQueueModes, ::testing::Bool());

// Whether the pool holds `bytes` prepared, waited for up to ten seconds.
bool PreparedReaches(size_t bytes) {
  for (int i = 0; i < 1000 && RowBlockPool::PreparedBytes() != bytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return RowBlockPool::PreparedBytes() == bytes;
}

// While text payloads are queued, a worker with nothing to inflate
// prepares the row blocks to come, the pool's few at most; Clear and the
// end of the queue stop it and free them.  Other payloads, and a queue
// without a worker, prepare none.
TEST(InflateQueueRows, AWorkerPreparesRowBlocksWhileTextIsQueued) {
  RowBlockPool::Release();  // kept blocks would be taken instead
  const std::string text = "x,1\ny,2\n";
  std::unique_ptr<InflatedPayload> out;
  {
    InflateQueue queue(true);
    queue.Submit(Header(text.size()), Deflate(text), false);
    ASSERT_TRUE(queue.TakeFront(true, &out));
    EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);

    queue.Submit(Header(text.size()), Deflate(text), true);
    EXPECT_TRUE(PreparedReaches(RowBlockPool::kPreparedBytes));
    ASSERT_TRUE(queue.TakeFront(true, &out));  // results still come
    EXPECT_EQ(out->bytes, text);
    queue.Clear();
    EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);

    queue.Submit(Header(text.size()), Deflate(text), true);  // a next load
    EXPECT_TRUE(PreparedReaches(RowBlockPool::kPreparedBytes));
  }
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);
  EXPECT_FALSE(RowBlockPool::PrepareWanted());

  InflateQueue inlineQueue(false);
  inlineQueue.Submit(Header(text.size()), Deflate(text), true);
  EXPECT_FALSE(RowBlockPool::PrepareWanted());
  ASSERT_TRUE(inlineQueue.TakeFront(true, &out));
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);
}

}  // namespace
}  // namespace tzds
