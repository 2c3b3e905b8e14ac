#include "ScannerFixture.h"

#include "records/PartialStream.h"

#include <gtest/gtest.h>
#include <random>

using namespace krevan;
using namespace krevan::testing;

namespace {

TestItem Item(const std::string& name, const std::string& file, Bytes payload) {
    return TestItem{name, file, "acc", std::move(payload), {}, {}};
}

Bytes Patch(Bytes data, size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return data;
}

// A stream that hands out at most a few bytes per Read, so every read of
// the scanner crosses its boundaries.
class TrickleStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    bool CanReadAt() const override { return false; } // every byte through Read
    int64_t Read(void* b, int64_t n) override {
        int64_t done = 0;
        auto* out = static_cast<uint8_t*>(b);
        while (done < n) {
            const int64_t got = TMemoryStream::Read(out + done, std::min<int64_t>(3, n - done));
            if (got <= 0)
                break;
            done += got;
        }
        return done;
    }
};

} // namespace

TEST(Scanner, WholeArchiveListsSectionsItemsAndFolderItemsInOrder) {
    const BuiltArchive a = BuildArchive(SampleSections());
    const std::vector<Row> rows = ReadRows(a.Data);
    EXPECT_EQ(rows, Rows(a.Entries));
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0].Name, "Mail");
    EXPECT_EQ(rows[2].Name, "  INBOX.QSI") << "an unnamed item is listed under its file name";
    EXPECT_EQ(rows[4].Name, "  Archive");
    EXPECT_EQ(rows[5].Name, "    Receipts");
    EXPECT_EQ(rows[6].Name, "    TRIPS.QSB");
}

TEST(Scanner, ShortReadsGiveTheSameList) {
    const BuiltArchive a = BuildArchive(SampleSections());
    TrickleStream s(a.Data);
    TEntryList entries;
    ReadArchive(s, entries);
    EXPECT_EQ(Rows(entries), Rows(a.Entries));
}

TEST(Scanner, SectionKeysComeFromTheFileAndDataSizeIsTheListLength) {
    TestSection s{"Mail", "ann", {Item("Inbox", "IN.QSB", Text("payload"))}, {{77, "extra"}}};
    TMemoryStream stream(BuildArchive({s}).Data);
    TEntryList entries;
    ReadArchive(stream, entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->GetValue(77), "extra");
    EXPECT_EQ(entries[0]->GetValue(fkOffset), "");
    EXPECT_EQ(entries[1]->GetValue(fkDataSize), "7");
    EXPECT_EQ(entries[1]->GetValue(fkLength), "7");
}

TEST(Scanner, WrongMagicScansFromZeroAndListsTheHeaderAsASection) {
    const BuiltArchive a = BuildArchive({{"Mail", "", {Item("Inbox", "I.QSB", Text("xyz"))}, {}}});
    const Bytes damaged = Patch(a.Data, 0, Le32(0x12345678));
    const std::vector<Row> rows = ReadRows(damaged);
    // The header record passes the probe; the 4 bytes after it (the first
    // section's used word) are taken for its item-list length.
    ASSERT_FALSE(rows.empty());
    const int32_t firstUsed = GetLE32(&a.Data[static_cast<size_t>(a.SectionOffsets[0])]);
    EXPECT_EQ(rows[0].Name, "");
    EXPECT_EQ(rows[0].DataSize, std::to_string(firstUsed));
}

TEST(Scanner, MagicsAreAllAccepted) {
    for (const int32_t magic : kArchiveMagics) {
        const BuiltArchive a = BuildArchive(SampleSections(), magic);
        EXPECT_EQ(ReadRows(a.Data), Rows(a.Entries)) << std::hex << magic;
    }
}

// The header's offset decides where the scan starts; outside the file it
// starts at 0, and anything that passes the probe on the way is listed.
TEST(Scanner, HeaderOffsetOutsideTheFileStartsAtZero) {
    const BuiltArchive a = BuildArchive({{"Mail", "", {Item("Inbox", "I.QSB", Text("xyz"))}, {}}});
    TMemoryStream s(a.Data);
    TEntryList good;
    ReadArchive(s, good);

    // The header record holds the first section's offset as ten digits;
    // rewrite that text.
    auto withOffset = [&](const std::string& text) {
        Bytes d = a.Data;
        const std::string first = std::to_string(a.SectionOffsets[0]);
        const std::string old = std::string(10 - first.size(), '0') + first;
        auto at = std::search(d.begin(), d.end(), old.begin(), old.end());
        if (at == d.end())
            throw std::logic_error("no offset text in the header");
        std::copy(text.begin(), text.end(), at);
        return d;
    };
    const Bytes beyond = withOffset("0000099999");
    const std::vector<Row> fromZero = ReadRows(beyond);
    // From 0 the header record itself passes the probe and swallows the rest.
    ASSERT_FALSE(fromZero.empty());
    EXPECT_EQ(fromZero[0].Name, "");

    const std::string sizeText = std::to_string(a.Data.size());
    const Bytes atEnd = withOffset(std::string(10 - sizeText.size(), '0') + sizeText);
    EXPECT_TRUE(ReadRows(atEnd).empty()) << "an offset equal to the file size is accepted";
}

TEST(Scanner, EmptySectionIsListedAndScanGoesOnRightAfterIt) {
    const BuiltArchive a = BuildArchive({{"Empty", "", {}, {}}, {"Next", "", {Item("A", "A.QSB", Text("1"))}, {}}});
    const std::vector<Row> rows = ReadRows(a.Data);
    EXPECT_EQ(rows, Rows(a.Entries));
    EXPECT_EQ(rows[0].DataSize, "0");
}

TEST(Scanner, LastItemClaimingTooMuchLosesTheWholeList) {
    TestSection s{"Mail", "", {Item("A", "A.QSB", Text("aaaa")), Item("B", "B.QSB", Text("bbbb"))}, {}};
    TestSection after{"After", "", {Item("C", "C.QSB", Text("c"))}, {}};
    BuiltArchive a = BuildArchive({s, after});
    // B's payload length word sits 8 bytes before the end of the first
    // section (4 length bytes + 4 payload bytes); make it claim 5.
    const size_t bLength = static_cast<size_t>(a.SectionOffsets[1]) - 8;
    const Bytes damaged = Patch(a.Data, bLength, Le32(5));
    const std::vector<Row> rows = ReadRows(damaged);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Name, "Mail");
    EXPECT_EQ(rows[1].Name, "After");
    EXPECT_EQ(rows[2].Name, "  C");
}

TEST(Scanner, BadFolderItemLosesOnlyThatItemsFolderList) {
    TestItem good{"Good", "G.TRE", "", {}, {Item("Deep", "D.QSB", Text("dd"))}, {}};
    TestItem bad{"Bad", "B.TRE", "", {}, {Item("Lost", "L.QSB", Text("ll"))}, {}};
    BuiltArchive a = BuildArchive({{"FOLDERS", "", {bad, good}, {}}});
    // "Bad"'s folder list: make its only folder item claim 3 payload bytes
    // where 2 remain.
    const size_t at = static_cast<size_t>(a.Entries[2].Offset) - 4;
    const std::vector<Row> rows = ReadRows(Patch(a.Data, at, Le32(3)));
    std::vector<std::string> names;
    for (const auto& r : rows)
        names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"FOLDERS", "  Bad", "  Good", "    Deep"}));
}

TEST(Scanner, FoldersNameIgnoresAsciiCaseAndFolderItemsNestNoFurther) {
    for (const char* name : {"folders", "Folders", "FOLDERS"}) {
        TestItem inner{"FOLDERS", "F.TRE", "", {}, {Item("X", "X.QSB", Text("x"))}, {}};
        // A folder item named FOLDERS whose payload is itself an item list:
        // never searched for a further level.
        TestItem nested{"Outer", "O.TRE", "", {}, {}, {}};
        const Bytes innerList = WithBody(RecordForm({{1, "Y"}}), Text("y"));
        nested.FolderItems.push_back({"FOLDERS", "N.TRE", "", innerList, {}, {}});
        const BuiltArchive a = BuildArchive({{name, "", {inner, nested}, {}}});
        const std::vector<Row> rows = ReadRows(a.Data);
        EXPECT_EQ(rows, Rows(a.Entries)) << name;
        EXPECT_EQ(rows.size(), 5u) << name;
    }
    const BuiltArchive plain = BuildArchive({{"Folder", "", {TestItem{"I", "I.TRE", "", {}, {Item("X", "X.QSB", Text("x"))}, {}}}, {}}});
    EXPECT_EQ(ReadRows(plain.Data).size(), 2u) << "only FOLDERS sections have folder items";
}

TEST(Scanner, FolderItemOffsetsAreAbsolute) {
    const BuiltArchive a = BuildArchive(SampleSections());
    TMemoryStream s(a.Data);
    TEntryList entries;
    ReadArchive(s, entries);
    for (const auto& e : entries) {
        if (e->GetValue(fkName).rfind("    ", 0) != 0)
            continue;
        const int64_t off = std::stoll(e->GetValue(fkOffset));
        const int64_t len = std::stoll(e->GetValue(fkLength));
        ASSERT_LE(off + len, static_cast<int64_t>(a.Data.size()));
        // The payload is a chunk stream: its first word is the first chunk's size.
        EXPECT_GT(GetLE32(&a.Data[static_cast<size_t>(off)]), 0);
    }
}

TEST(Scanner, SectionRunningPastTheEndIsListedWithoutItemsAndEndsTheScan) {
    const BuiltArchive a = BuildArchive({{"Mail", "", {Item("A", "A.QSB", Text("aaaa"))}, {}}});
    // The section's length word follows its record: 12 header bytes + 12 entry bytes.
    const size_t at = static_cast<size_t>(a.SectionOffsets[0]) + 24;
    const std::vector<Row> rows = ReadRows(Patch(a.Data, at, Le32(1000000)));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "Mail");
    EXPECT_EQ(rows[0].DataSize, "1000000");
}

TEST(Scanner, GarbageBetweenSectionsIsSkipped) {
    const BuiltArchive one = BuildArchive({{"One", "", {Item("A", "A.QSB", Text("a"))}, {}}});
    const BuiltArchive two = BuildArchive({{"Two", "", {Item("B", "B.QSB", Text("b"))}, {}}});
    Bytes data = one.Data;
    std::mt19937 rng(7);
    for (int i = 0; i < 301; ++i)
        data.push_back(static_cast<uint8_t>(0x80 | rng())); // never a plausible used word
    const Bytes second(two.Data.begin() + two.SectionOffsets[0], two.Data.end());
    Append(data, second);
    std::vector<std::string> names;
    for (const auto& r : ReadRows(data))
        names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"One", "  A", "Two", "  B"}));
}

// Every truncation of a whole archive: no hang, no bytes invented, and the
// sections wholly before the cut are listed as in the whole archive.
TEST(Scanner, EveryTruncationListsWhatLiesBeforeTheCut) {
    const BuiltArchive a = BuildArchive(SampleSections());
    const std::vector<Row> whole = Rows(a.Entries);
    for (size_t cut = 0; cut < a.Data.size(); ++cut) {
        const Bytes data(a.Data.begin(), a.Data.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::vector<Row> rows = ReadRows(data);
        // Sections whose bytes all lie before the cut come first, unchanged.
        size_t complete = 0;
        for (size_t s = 0; s + 1 < a.SectionOffsets.size(); ++s)
            if (static_cast<size_t>(a.SectionOffsets[s + 1]) <= cut)
                ++complete;
        size_t expectRows = 0;
        for (size_t i = 0, seen = 0; i < whole.size(); ++i) {
            if (whole[i].Offset.empty() && seen++ == complete)
                break;
            ++expectRows;
        }
        ASSERT_GE(rows.size(), expectRows) << "cut at " << cut;
        for (size_t i = 0; i < expectRows; ++i)
            ASSERT_EQ(rows[i], whole[i]) << "cut at " << cut << " row " << i;
        // Past the cut the scan probes byte by byte and may take fragments of
        // the cut section for records; those come after the intact prefix.
    }
}

TEST(Scanner, ProbeRules) {
    struct Case {
        const char* what;
        int32_t used, capacity;
        int64_t pos, fileSize;
        bool expected;
    };
    const Case cases[] = {
        {"plain", 20, 20, 0, 100, true},
        {"slack 32", 20, 52, 0, 100, true},
        {"slack 33", 20, 53, 0, 100, false},
        {"used 0", 0, 0, 0, 100, false},
        {"used 4095", 4095, 4095, 0, 5000, true},
        {"used 4096", 4096, 4096, 0, 5000, false},
        {"capacity below used", 20, 19, 0, 100, false},
        {"negative used", -1, 10, 0, 100, false},
        {"reaches the end from pos", 20, 20, 80, 100, true},
        {"one past the end", 20, 20, 81, 100, false},
    };
    for (const auto& c : cases) {
        const Bytes h = Concat({Le32(c.used), Le32(c.capacity), Le32(-1)});
        EXPECT_EQ(IsRecordHeader(h.data(), c.pos, c.fileSize), c.expected) << c.what;
    }
}

TEST(Scanner, ItemListParsesIntoItsOwnCoordinates) {
    const Bytes list = Concat({WithBody(RecordForm({{1, "A"}}), Text("abc")),
                               WithBody(RecordForm({}), Text(""))});
    TMemoryStream s(Concat({Text("PREFIX"), list, Text("TAIL")}));
    s.SetPosition(6);
    auto items = ParseItemList(s, 6 + static_cast<int64_t>(list.size()));
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0]->GetValue(fkOffset), std::to_string(6 + 12 + 9 + 4));
    EXPECT_EQ((*items)[0]->GetValue(fkLength), "3");
    EXPECT_EQ((*items)[1]->GetValue(fkLength), "0");
    EXPECT_EQ((*items)[1]->GetValue(fkOffset), std::to_string(6 + list.size()));

    // A record that fails its checks stays empty and parsing goes on.
    TMemoryStream bad(Concat({Le32(20), Le32(10), Le32(0), Le32(0)}));
    auto kept = ParseItemList(bad, 16);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)[0]->FindEntry(1), -1);
    EXPECT_EQ((*kept)[0]->GetValue(fkOffset), "16");
    EXPECT_EQ((*kept)[0]->GetValue(fkLength), "0");
}

TEST(Scanner, HugeClaimsCostNoMemory) {
    // An item record claiming ~2 GB in a tiny file must fail to load, not
    // allocate: the section is listed without items.
    const Bytes item = Concat({Le32(2000000000), Le32(2000000000), Le32(0), Text("tiny")});
    const Bytes section = WithBody(RecordForm({{1, "S"}}), item);
    const Bytes data = Concat({Le32(kMagic), RecordForm({{28, "+"}, {26, "33"}}), section});
    const std::vector<Row> rows = ReadRows(data);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "S");
}
