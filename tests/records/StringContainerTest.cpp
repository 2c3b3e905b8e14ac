/*
 * Tests TStringContainer, which keeps keyed strings in one byte block of entries. Each entry is a
 * 32-bit key, a 32-bit length and the text; the entries fill Size bytes of a Capacity-byte block,
 * and the unused tail is 0xFF. The stream form is the used size, the capacity and an extra word,
 * followed by the entries. The tests follow the growth and trim sizes, the exact saved bytes, and
 * LoadFromStream on short, negative, oversized and malformed input. They also cover Assign, Clear,
 * CompareValue and DrawValue. The file-local helpers read the slack bytes, load from a byte image
 * and record a draw call.
 */
#include "records/StringContainer.h"

#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"

#include <gtest/gtest.h>

using namespace krevan;
using krevan::testing::Bytes;
using krevan::testing::Concat;
using krevan::testing::Le32;
using krevan::testing::Text;

namespace {

// The bytes of the block from FSize to FCapacity.
Bytes Slack(const TStringContainer& c) {
    // Spans from Size to Capacity, so the result is empty when the block has no spare bytes.
    return Bytes(c.Data() + c.Size(), c.Data() + c.Capacity());
}

void Load(TStringContainer& c, const Bytes& form) {
    TMemoryStream s(form);
    c.LoadFromStream(s);
}

// Stores the text, rectangle and flags of the last DrawTextEx call so the test can inspect them.
class SlackRecorder : public TCanvas {
public:
    void DrawTextEx(std::string_view text, const TRect& rect, uint32_t flags) override {
        Text = std::string(text);
        Rect = rect;
        Flags = flags;
    }
    std::string Text;
    TRect Rect;
    uint32_t Flags = 0;
};

} // namespace

TEST(StringContainer, EmptyHasNoValuesAndNoBlock) {
    TStringContainer c;
    EXPECT_EQ(c.GetValue(1), "");
    EXPECT_EQ(c.FindEntry(1), -1);
    EXPECT_EQ(c.Data(), nullptr);
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.Capacity(), 0);
}

// The growth, removal and trim sequence, step by step: sizes, capacities and
// the 0xFF slack after each SetValue.
TEST(StringContainer, GrowAndTrimKeepSlackBelowSixteenFilledWithFF) {
    TStringContainer c;
    // The entry "abc" takes 4 + 4 + 3 = 11 bytes; capacity 12 leaves one spare 0xFF byte.
    c.SetValue(1, "abc");
    EXPECT_EQ(c.Size(), 11);
    EXPECT_EQ(c.Capacity(), 12);
    EXPECT_EQ(Slack(c), Bytes({0xFF}));

    c.SetValue(2, "hello world"); // 11 bytes
    // Adds 8 + 11 = 19 bytes, giving 30 used bytes in a 32-byte block.
    EXPECT_EQ(c.Size(), 30);
    EXPECT_EQ(c.Capacity(), 32);
    EXPECT_EQ(Slack(c), Bytes({0xFF, 0xFF}));

    c.SetValue(2, "");
    // Removing the non-empty entry drops Size back to 11. The 21 spare bytes are cut to 5 so that
    // the slack stays below 16.
    EXPECT_EQ(c.Size(), 11);
    EXPECT_EQ(c.Capacity(), 16);
    EXPECT_EQ(Slack(c), Bytes(5, 0xFF));
    EXPECT_EQ(c.GetValue(2), "");
    EXPECT_EQ(c.GetValue(1), "abc");
}

// Only the used bytes are saved, not the slack. The 12 header bytes hold used 13, capacity 16 and
// extra 0, followed by the 13 entry bytes, for 25 in all.
TEST(StringContainer, ExactBytesOfOneEntry) {
    TStringContainer c;
    c.SetValue(1, "Inbox");
    TMemoryStream s;
    c.SaveToStream(s);
    const Bytes expected = Concat({Le32(13), Le32(16), Le32(0), Le32(1), Le32(5), Text("Inbox")});
    EXPECT_EQ(s.Bytes(), expected);
    EXPECT_EQ(s.Bytes().size(), 25u);
}

// Empty text for a missing key stores nothing, and a negative key such as -1 is not stored at all.
TEST(StringContainer, SettingEmptyTextOnAbsentKeyAddsNothing) {
    TStringContainer c;
    c.SetValue(7, "");
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.Data(), nullptr);
    c.SetValue(-1, "x");
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.GetValue(-1), "");
}

// FindEntry returns the offset of an entry's length word, just past its key, so the loaded entry
// at 0 gives 4. A zero-length loaded entry keeps its place when set to empty again; a non-empty
// entry set to empty is removed instead.
TEST(StringContainer, EmptyEntryFromStreamStaysWhenSetEmptyAgain) {
    TStringContainer c;
    Load(c, Concat({Le32(8), Le32(8), Le32(0), Le32(4), Le32(0)}));
    ASSERT_EQ(c.FindEntry(4), 4);
    c.SetValue(4, "");
    EXPECT_EQ(c.FindEntry(4), 4);
    EXPECT_EQ(c.Size(), 8);
    EXPECT_EQ(c.GetValue(4), "");
}

// Replacing with a longer or shorter text keeps the entry between its
// neighbours; the block stays a valid walk.
TEST(StringContainer, ReplacingKeepsOrder) {
    struct Case {
        const char* replacement;
    };
    for (const Case tc : {Case{"x"}, Case{"a much longer value than before"}, Case{"same"}}) {
        SCOPED_TRACE(tc.replacement);
        TStringContainer c;
        c.SetValue(1, "one");
        c.SetValue(2, "same");
        c.SetValue(3, "three");
        c.SetValue(2, tc.replacement);
        EXPECT_EQ(c.FindEntry(1), 4);
        // Entry 1 fills bytes 0 to 10, so entry 2 starts at 11 and its length word sits at 15
        // whatever the new text's length.
        EXPECT_EQ(c.FindEntry(2), 4 + 8 + 3);
        EXPECT_EQ(c.GetValue(1), "one");
        EXPECT_EQ(c.GetValue(2), tc.replacement);
        EXPECT_EQ(c.GetValue(3), "three");
        EXPECT_LT(c.Capacity() - c.Size(), 16);
        for (uint8_t b : Slack(c))
            EXPECT_EQ(b, 0xFF);
    }
}

TEST(StringContainer, RemovingMiddleEntryClosesTheGap) {
    TStringContainer c;
    c.SetValue(1, "one");
    c.SetValue(2, "two");
    c.SetValue(3, "three");
    c.SetValue(2, "");
    EXPECT_EQ(c.GetValue(3), "three");
    // Entry 3 moves up from 22 to 11, putting its length word at 15. Size becomes 11 for "one"
    // plus 8 + 5 for "three".
    EXPECT_EQ(c.FindEntry(3), 4 + 8 + 3);
    EXPECT_EQ(c.Size(), 11 + 13);
}

struct LoadCase {
    int32_t used;
    int32_t capacity;
    // Each case loads a header with these used and capacity words and compares the resulting
    // capacity, or checks that the old content survives.
    int32_t expectedCapacity; // -1: container unchanged
};

class LoadCapacity : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadCapacity, RoundsUsedToSixteenOrRefuses) {
    const LoadCase tc = GetParam();
    TStringContainer c;
    c.SetValue(9, "before");
    Bytes entries;
    // When used is at least 8, this builds one entry (key 1 plus used - 8 bytes of text) that
    // fills the used size exactly. Smaller or negative used values get no entries.
    if (tc.used >= 8)
        entries = Concat({Le32(1), Le32(tc.used - 8), Bytes(tc.used - 8, 'v')});
    // The stored extra word 77 is read past but not kept, and the earlier key 9 is replaced by the
    // loaded block.
    Load(c, Concat({Le32(tc.used), Le32(tc.capacity), Le32(77), entries}));
    if (tc.expectedCapacity < 0) {
        EXPECT_EQ(c.GetValue(9), "before");
        return;
    }
    EXPECT_EQ(c.Capacity(), tc.expectedCapacity);
    EXPECT_EQ(c.Size(), tc.used);
    EXPECT_EQ(c.Extra(), 0) << "the stored extra word is never taken";
    EXPECT_EQ(c.GetValue(9), "");
    if (tc.used == 0) {
        EXPECT_EQ(c.Data(), nullptr);
    }
}

// Used 33 rounds up to 48, the next multiple of 16, ignoring the stored 40. A capacity below used
// (20 over 19) or a negative used value leaves the container unchanged. Used 0 leaves no block at
// all.
INSTANTIATE_TEST_SUITE_P(StringContainer, LoadCapacity,
                         ::testing::Values(LoadCase{30, 32, 32}, LoadCase{33, 40, 48},
                                           LoadCase{20, 19, -1}, LoadCase{-4, 10, -1},
                                           LoadCase{0, 0, 0}, LoadCase{16, 16, 16}));

// Only two of the three header words are present; the load returns without throwing and keeps the
// old value.
TEST(StringContainer, HeaderCutShortLeavesContainerUnchanged) {
    TStringContainer c;
    c.SetValue(1, "kept");
    Load(c, Concat({Le32(8), Le32(8)}));
    EXPECT_EQ(c.GetValue(1), "kept");
}

// Entry bytes that end early must never be taken for entries, and a huge
// claim must not allocate what the stream cannot deliver.
TEST(StringContainer, EntryBytesCutShortFailToLoad) {
    TStringContainer c;
    c.SetValue(1, "kept");
    TMemoryStream s(Concat({Le32(2000000000), Le32(2000000000), Le32(0), Le32(1), Le32(3), Text("abc")}));
    EXPECT_THROW(c.LoadFromStream(s), EStreamError);
    EXPECT_EQ(c.GetValue(1), "kept");
    EXPECT_EQ(c.Size(), 12);
}

// A negative key read from a stream never matches, and the search for key 0 finds nothing past it
// either.
TEST(StringContainer, NegativeFirstKeyReadsAsEmpty) {
    TStringContainer c;
    Load(c, Concat({Le32(11), Le32(11), Le32(0), Le32(-1), Le32(3), Text("abc")}));
    EXPECT_EQ(c.GetValue(-1), "");
    EXPECT_EQ(c.FindEntry(0), -1);
}

// After the walk stops early, a new value lands behind the stopping point
// and cannot be read back; setting it again appends once more.
TEST(StringContainer, ValueSetBehindBrokenWalkIsUnreachable) {
    TStringContainer c;
    Load(c, Concat({Le32(8), Le32(8), Le32(0), Le32(-5), Le32(0)}));
    c.SetValue(1, "x");
    EXPECT_EQ(c.GetValue(1), "");
    EXPECT_EQ(c.Size(), 17);
    c.SetValue(1, "x");
    EXPECT_EQ(c.Size(), 26);
}

// The first image's entry claims 4 bytes but only 3 fit within Size 11. The second image's entry
// claims length -1. Both count as absent.
TEST(StringContainer, EntryRunningPastSizeCountsAsAbsent) {
    TStringContainer c;
    Load(c, Concat({Le32(11), Le32(11), Le32(0), Le32(1), Le32(4), Text("abc")}));
    EXPECT_EQ(c.FindEntry(1), -1);
    Load(c, Concat({Le32(8), Le32(8), Le32(0), Le32(1), Le32(-1)}));
    EXPECT_EQ(c.FindEntry(1), -1);
}

// When the same key appears twice in loaded data, the first entry in the walk wins.
TEST(StringContainer, DuplicateKeyInLoadedDataFindsFirst) {
    TStringContainer c;
    Load(c, Concat({Le32(18), Le32(18), Le32(0), Le32(1), Le32(1), Text("a"), Le32(1), Le32(1), Text("b")}));
    EXPECT_EQ(c.GetValue(1), "a");
}

// The save writes the rounded capacity 48 rather than the loaded 40, and the extra word set
// afterwards rather than the loaded 12345.
TEST(StringContainer, SaveWritesLoadedRoundedCapacityAndOwnExtra) {
    TStringContainer c;
    const Bytes entries = Concat({Le32(1), Le32(25), Bytes(25, 'z')});
    Load(c, Concat({Le32(33), Le32(40), Le32(12345), entries}));
    c.SetExtra(5);
    TMemoryStream out;
    c.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), Concat({Le32(33), Le32(48), Le32(5), entries}));
}

// The whole block is copied, slack included, along with the extra word. The target's old key 5 is
// gone, and assigning nullptr empties the target.
TEST(StringContainer, AssignCopiesBlockSlackAndExtra) {
    TStringContainer source;
    source.SetValue(1, "abc");
    source.SetExtra(9);
    TStringContainer copy;
    copy.SetValue(5, "old");
    copy.Assign(&source);
    EXPECT_EQ(copy.Size(), source.Size());
    EXPECT_EQ(copy.Capacity(), source.Capacity());
    EXPECT_EQ(copy.Extra(), 9);
    EXPECT_EQ(Bytes(copy.Data(), copy.Data() + copy.Capacity()),
              Bytes(source.Data(), source.Data() + source.Capacity()));
    EXPECT_EQ(copy.GetValue(5), "");
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_EQ(copy.Data(), nullptr);
}

TEST(StringContainer, ClearEmptiesEverything) {
    TStringContainer c;
    c.SetValue(1, "abc");
    c.SetExtra(3);
    c.Clear();
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.Capacity(), 0);
    EXPECT_EQ(c.Extra(), 0);
    EXPECT_EQ(c.GetValue(1), "");
}

TEST(StringContainer, CompareValueIgnoresCase) {
    TStringContainer a, b;
    a.SetValue(1, "Inbox");
    b.SetValue(1, "INBOX");
    // A missing other container compares as 1.
    EXPECT_EQ(a.CompareValue(nullptr, 1), 1);
    EXPECT_EQ(a.CompareValue(&b, 1), 0);
    b.SetValue(1, "Archive");
    EXPECT_EQ(a.CompareValue(&b, 1), -1); // Other's text sorts first
    b.SetValue(1, "zebra");
    EXPECT_EQ(a.CompareValue(&b, 1), 1);
}

// Drawing stops at the zero byte. The rectangle is moved in by 2 on the left and 1 on the right,
// and its top and bottom are unchanged.
TEST(StringContainer, DrawValueInsetsRectAndStopsAtZeroByte) {
    TStringContainer c;
    c.SetValue(1, std::string("A&B\0hidden", 10));
    SlackRecorder canvas;
    c.DrawValue(1, canvas, TRect{10, 20, 110, 40});
    EXPECT_EQ(canvas.Text, "A&B");
    EXPECT_EQ(canvas.Rect.Left, 12);
    EXPECT_EQ(canvas.Rect.Right, 109);
    EXPECT_EQ(canvas.Rect.Top, 20);
    EXPECT_EQ(canvas.Rect.Bottom, 40);
    EXPECT_EQ(canvas.Flags, 0x8824u);
}
