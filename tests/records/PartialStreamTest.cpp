/*
 * Tests TPartialStream, a window of a given offset and length over a parent stream. Building a
 * window moves the parent to the offset. Reads and writes stop at the window end, and seeks are
 * clamped to the range 0 through length and leave the parent at offset plus position. A parent
 * moved outside the window is pulled back to the nearest edge when the window's position is asked
 * for. Windows can nest inside windows. CountingStream counts parent reads, so a test can show
 * that an empty window never touches the parent.
 */
#include "records/PartialStream.h"

#include "platform/MemoryStream.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace krevan;

namespace {

// A parent of 100 bytes 0..99; counts the reads that reach it.
class CountingStream : public TMemoryStream {
public:
    // Each parent byte equals its own index, so any byte read shows the absolute parent position
    // it came from.
    CountingStream() : TMemoryStream(Bytes100()) {}
    // Counts every Read call that reaches the parent, including calls that return no bytes.
    int64_t Read(void* b, int64_t n) override {
        ++Reads;
        return TMemoryStream::Read(b, n);
    }
    int Reads = 0;

private:
    static std::vector<uint8_t> Bytes100() {
        std::vector<uint8_t> v(100);
        std::iota(v.begin(), v.end(), 0);
        return v;
    }
};

} // namespace

// Constructing the window alone moves the parent to 30, so the first byte read is parent byte 30.
TEST(PartialStream, CreateMovesParentToOffset) {
    CountingStream parent;
    TPartialStream w(parent, 30, 20);
    EXPECT_EQ(parent.Position(), 30);
    EXPECT_EQ(w.Position(), 0);
    EXPECT_EQ(w.Size(), 20);
    uint8_t b = 0;
    ASSERT_EQ(w.Read(&b, 1), 1);
    EXPECT_EQ(b, 30);
}

// A zero-length window answers the read with 0 without calling the parent at all.
TEST(PartialStream, EmptyWindowNeverReadsParent) {
    CountingStream parent;
    TPartialStream w(parent, 10, 0);
    uint8_t buf[8];
    EXPECT_EQ(w.Size(), 0);
    EXPECT_EQ(w.Read(buf, 8), 0);
    EXPECT_EQ(parent.Reads, 0);
}

// The window spans parent bytes 10 to 59. At position 40 only 10 bytes remain, starting with
// parent byte 50. A negative count reads nothing.
TEST(PartialStream, ReadStopsAtWindowEnd) {
    CountingStream parent;
    TPartialStream w(parent, 10, 50);
    w.SetPosition(40);
    uint8_t buf[100];
    EXPECT_EQ(w.Read(buf, 100), 10);
    EXPECT_EQ(buf[0], 50);
    EXPECT_EQ(w.Read(buf, 100), 0);
    EXPECT_EQ(w.Read(buf, -3), 0);
}

// The window covers parent bytes 5 to 8, so only 4 of the 10 bytes land. Byte 8 gets the value 4
// and byte 9 stays 0.
TEST(PartialStream, WriteStopsAtWindowEnd) {
    TMemoryStream parent(std::vector<uint8_t>(20, 0));
    TPartialStream w(parent, 5, 4);
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(w.Write(data, 10), 4);
    EXPECT_EQ(parent.Bytes()[8], 4);
    EXPECT_EQ(parent.Bytes()[9], 0);
}

struct SeekCase {
    const char* what;
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected; // window position; the window is 40 bytes at 20
};

class PartialStreamSeek : public ::testing::TestWithParam<SeekCase> {};

// Starting at position 10 sets the Current cases: 10 + 5 gives 15, 10 + 100 clamps to 40, and 10 -
// 50 clamps to 0.
TEST_P(PartialStreamSeek, ClampsToWindow) {
    const SeekCase tc = GetParam();
    CountingStream parent;
    TPartialStream w(parent, 20, 40);
    w.SetPosition(10);
    EXPECT_EQ(w.Seek(tc.offset, tc.origin), tc.expected) << tc.what;
    // After every seek the parent sits at the window offset 20 plus the clamped window position.
    EXPECT_EQ(parent.Position(), 20 + tc.expected) << tc.what;
}

INSTANTIATE_TEST_SUITE_P(
    PartialStream, PartialStreamSeek,
    ::testing::Values(SeekCase{"before start", -5, TSeekOrigin::Beginning, 0},
                      SeekCase{"past end", 45, TSeekOrigin::Beginning, 40},
                      SeekCase{"inside", 17, TSeekOrigin::Beginning, 17},
                      SeekCase{"+5 from end", 5, TSeekOrigin::End, 40},
                      SeekCase{"-(len+5) from end", -45, TSeekOrigin::End, 0},
                      SeekCase{"-4 from end", -4, TSeekOrigin::End, 36},
                      SeekCase{"current forward", 5, TSeekOrigin::Current, 15},
                      SeekCase{"current past end", 100, TSeekOrigin::Current, 40},
                      SeekCase{"current before start", -50, TSeekOrigin::Current, 0}));

// The window spans parent bytes 20 to 60. A parent at 5 reads as window position 0 and is moved to
// 20. A parent at 90 reads as 40 and is moved to 60.
TEST(PartialStream, ParentMovedOutsideIsPutBackAtTheEdge) {
    CountingStream parent;
    TPartialStream w(parent, 20, 40);
    parent.SetPosition(5);
    EXPECT_EQ(w.Position(), 0);
    EXPECT_EQ(parent.Position(), 20);
    parent.SetPosition(90);
    EXPECT_EQ(w.Position(), 40);
    EXPECT_EQ(parent.Position(), 60);
}

// The inner window starts at outer position 20, which is parent byte 30. The outer window has only
// 10 bytes left past that point, so the inner read returns bytes 30 to 39 despite claiming 50.
TEST(PartialStream, NestedWindowsAddOffsetsAndKeepOuterBound) {
    CountingStream parent;
    TPartialStream outer(parent, 10, 30);
    TPartialStream inner(outer, 20, 50); // claims more than the outer window holds
    uint8_t buf[64];
    EXPECT_EQ(inner.Read(buf, 64), 10);
    EXPECT_EQ(buf[0], 30);
    EXPECT_EQ(buf[9], 39);
}

// The window claims parent bytes 90 to 139, but the parent ends at 100, so only 10 bytes come
// back.
TEST(PartialStream, WindowPastParentEndReadsWhatThereIs) {
    CountingStream parent;
    TPartialStream w(parent, 90, 50);
    uint8_t buf[64];
    EXPECT_EQ(w.Read(buf, 64), 10);
}
