// Counting sections, items and folder items for the status bar.

#include "ui/EntryCounts.h"
#include "ArchiveWriter.h"
#include "platform/MemoryStream.h"

#include <gtest/gtest.h>

namespace krevan {
namespace {

using namespace krevan::testing;

TEntryCounts CountArchive(const std::vector<TestSection>& Sections) {
    TMemoryStream stream(BuildArchive(Sections).Data);
    TEntryList entries;
    EXPECT_TRUE(ReadArchive(stream, entries));
    return CountEntries(entries);
}

TEST(EntryCounts, CountsByStructureNotByLooks) {
    auto item = [](std::string Name, std::string File) {
        return TestItem{std::move(Name), std::move(File), "", ChunkStream(Text("x")), {}, {}};
    };
    // Names that look like deeper nesting than they are: an item named with
    // two leading spaces is listed with four, yet is no folder item.
    TestItem spaced = item("  Spaced", "SPACED.QSB");
    TestItem tree = item("Tree", "TREE.TRE");
    tree.Payload.clear();
    tree.FolderItems = {item("A", "A.QSB"), item("  B", "B.QSB"), item("C", "C.QSB")};
    TestSection mail{"Mail", "", {item("Inbox", "INBOX.QSB"), spaced}, {}};
    TestSection folders{"FOLDERS", "", {tree, item("After", "AFTER.QSB")}, {}};
    TestSection empty{"  Indented section", "", {}, {}};

    struct TCase {
        const char* What;
        std::vector<TestSection> Sections;
        int64_t Sections_, Items, FolderItems;
    };
    const TCase cases[] = {
        {"sample", SampleSections(), 3, 4, 2},
        {"look-alike names", {mail, folders, empty}, 3, 4, 3},
        {"nothing", {}, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TEntryCounts counts = CountArchive(c.Sections);
        EXPECT_EQ(counts.Sections, c.Sections_);
        EXPECT_EQ(counts.Items, c.Items);
        EXPECT_EQ(counts.FolderItems, c.FolderItems);
    }
}

} // namespace
} // namespace krevan
