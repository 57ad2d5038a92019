// Wildcard file search: first match in name order, canonical absolute paths, regular-file filter.
#include "platform/FileSearch.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using platform::EFileKind;
using platform::FindFirstFile;

// Gives each test a folder of its own. By name, the folder 0.ini and the FIFO 00.ini sort before
// a.ini, so "*.ini" gives 0.ini for any kind but a.ini for regular files, which shows that the
// filter skips entries and does not just test the first match.
class FileSearch : public testing::Test {
protected:
    void SetUp() override {
        // Written before a.ini, so that creation order and name order differ.
        dir.Write("b.ini", "");
        dir.Write("a.ini", "");
        dir.Write("back\\slash.ini", "");
        dir.MakeFolder("0.ini");
        dir.MakeFifo("00.ini");
        dir.MakeFolder("sub");
    }
    std::wstring At(const std::string& name) const { return (dir.Path() / name).wstring(); }

    CTempFolder dir;
};

TEST_F(FileSearch, Matches) {
    struct {
        std::string name;
        EFileKind kind;
        std::string expected; // empty: no match
    } cases[] = {
        {"a.ini", EFileKind::eAny, "a.ini"},
        {"?.ini", EFileKind::eRegularFile, "a.ini"},
        {"*.ini", EFileKind::eAny, "0.ini"},
        {"*.ini", EFileKind::eRegularFile, "a.ini"},
        {"0*.ini", EFileKind::eRegularFile, ""},
        {"00.ini", EFileKind::eAny, "00.ini"},
        {"[b-z].ini", EFileKind::eAny, "b.ini"},
        {"sub/../b.ini", EFileKind::eRegularFile, "b.ini"},
        {"./sub/./../a.ini", EFileKind::eAny, "a.ini"},
        {"back\\slash.ini", EFileKind::eRegularFile, "back\\slash.ini"},
        {"backslash.ini", EFileKind::eAny, ""},
        {"c.ini", EFileKind::eAny, ""},
        {"*.none", EFileKind::eAny, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that a failed search must leave in place. "0*.ini" for regular files is such a
        // case: it matches only the folder and the FIFO.
        std::wstring found = L"untouched";
        const bool ok = FindFirstFile(At(c.name), found, c.kind);
        EXPECT_EQ(ok, !c.expected.empty());
        EXPECT_EQ(found, c.expected.empty() ? L"untouched" : At(c.expected));
    }
}

TEST_F(FileSearch, RelativeNamesAndLinksResolveToTheTarget) {
    // The link's own name matches "l*.ini", but the path found must be that of its target, b.ini,
    // in the parent folder.
    std::filesystem::create_symlink(dir.Path() / "b.ini", dir.Path() / "sub" / "link.ini");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path() / "sub");
    std::wstring found;
    const bool relative = FindFirstFile(L"../a*", found);
    // Kept aside because the next search writes to `found` again.
    const std::wstring relativeFound = found;
    const bool link = FindFirstFile(L"l*.ini", found, EFileKind::eRegularFile);
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked.
    std::filesystem::current_path(before);

    EXPECT_TRUE(relative);
    EXPECT_EQ(relativeFound, At("a.ini"));
    EXPECT_TRUE(link);
    EXPECT_EQ(found, At("b.ini"));

    std::wstring none = L"untouched";
    // An empty name is no match, not the current folder.
    EXPECT_FALSE(FindFirstFile(L"", none));
    EXPECT_EQ(none, L"untouched");
}

} // namespace
