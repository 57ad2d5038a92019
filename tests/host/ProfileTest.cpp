// INI reading: section names, section lines, the buffer contract and what is never opened.
#include "platform/Profile.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The list as the caller sees it when its buffer has `size` characters, up to the final empty string.
struct Read {
    // Counts each string together with its own NUL but not the NUL that ends the list, so "ab=1"
    // and "cd=2" give 10.
    std::uint32_t result;
    std::wstring list; // the strings, each followed by its NUL
};

// Steps from string to string until it meets an empty one. The buffer must hold that empty string,
// since no size limits the walk. A string cut short still comes back with its NUL: "ab=1", NUL,
// "cd=", NUL, NUL gives 9 characters.
std::wstring ListIn(const std::vector<wchar_t>& buffer) {
    std::wstring list;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1)
        list += std::wstring(p) + L'\0';
    return list;
}

Read Names(const std::wstring& path, std::uint32_t size = 4096) {
    // With '#' everywhere, a NUL found later was written by the call; a vector left at its default
    // would be all zeros and look terminated by itself.
    std::vector<wchar_t> buffer(size, L'#');
    const std::uint32_t result = GetPrivateProfileSectionNamesW(buffer.data(), size, path.c_str());
    return {result, ListIn(buffer)};
}

Read Lines(const std::wstring& path, const wchar_t* section, std::uint32_t size = 4096) {
    std::vector<wchar_t> buffer(size, L'#');
    const std::uint32_t result = GetPrivateProfileSectionW(section, buffer.data(), size, path.c_str());
    return {result, ListIn(buffer)};
}

// The key before the first section belongs to none, and [MAIN] continues [Main]. The empty name in
// [] is not listed, yet it ends the section above, so lost=1 turns up nowhere. The literal is
// split before "e ]" because a hex escape takes every hex digit that follows, and would read the e
// as part of \x9F.
const char kIni[] = "\xEF\xBB\xBF"
                    "orphan=1\n"
                    "[Main]\r\n"
                    "  Port=5  \r\n"
                    "Key = Value\n"
                    "\n"
                    "; a comment\n"
                    "   ;indented comment\n"
                    "no equals sign\n"
                    "[ Gr\xC3\xB6\xC3\x9F"
                    "e ] trailing text\n"
                    "k=\xE2\x82\xAC\n"
                    "[]\n"
                    "lost=1\n"
                    "[MAIN]\n"
                    "Later=2\n"
                    "[Empty]\n";

TEST(Profile, SectionNamesInFileOrder) {
    CTempFolder dir;
    const std::wstring path = dir.Write("a.ini", kIni).wstring();
    const Read r = Names(path);
    // The length is given because the literal alone would stop at its first NUL: 4 + 5 + 5
    // characters and three NULs make 17.
    const std::wstring expected(L"Main\0Gr\u00F6\u00DFe\0Empty\0", 17);
    EXPECT_EQ(r.list, expected);
    EXPECT_EQ(r.result, expected.size());
}

// The section name matches without regard to case, and both Main sections come back as one list in
// file order: 7 + 12 + 15 + 8 = 42 characters, NULs included.
TEST(Profile, SectionLines) {
    CTempFolder dir;
    const std::wstring path = dir.Write("a.ini", kIni).wstring();
    struct {
        const wchar_t* section;
        std::wstring lines;
    } cases[] = {
        {L"Main", std::wstring(L"Port=5\0Key = Value\0no equals sign\0Later=2\0", 42)},
        {L"mAIN", std::wstring(L"Port=5\0Key = Value\0no equals sign\0Later=2\0", 42)},
        {L"Gr\u00F6\u00DFe", std::wstring(L"k=\u20AC\0", 4)},
        {L"Empty", L""},
        {L"", L""},
        {L"Missing", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.section)));
        const Read r = Lines(path, c.section);
        EXPECT_EQ(r.list, c.lines);
        EXPECT_EQ(r.result, c.lines.size());
    }
}

TEST(Profile, SmallBuffersAreCutAndEndInTwoNuls) {
    CTempFolder dir;
    const std::wstring path = dir.Write("a.ini", "[S]\nab=1\ncd=2\n").wstring();
    const std::wstring full(L"ab=1\0cd=2\0", 10); // 10 characters, 11 with the final NUL
    for (std::uint32_t size : {11u, 12u, 100u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Lines(path, L"S", size).result, 10u);
        EXPECT_EQ(Lines(path, L"S", size).list, full);
    }
    struct {
        std::uint32_t size;
        std::wstring list;
    } cut[] = {
        {10, std::wstring(L"ab=1\0cd=\0", 9)},
        {7, std::wstring(L"ab=1\0", 5)},
        {6, std::wstring(L"ab=1\0", 5)},
        {3, L"a" + std::wstring(1, L'\0')},
        {2, L""},
    };
    // A cut list keeps size - 2 characters, then two NULs. With size 10 the eight characters
    // "ab=1", NUL, "cd=" stay and the NULs take places 8 and 9. With size 6 only "ab=1" stays, and
    // the first closing NUL doubles as its own.
    for (const auto& c : cut) {
        SCOPED_TRACE(c.size);
        std::vector<wchar_t> buffer(c.size + 1, L'#');
        EXPECT_EQ(GetPrivateProfileSectionW(L"S", buffer.data(), c.size, path.c_str()), c.size - 2);
        EXPECT_EQ(buffer[c.size - 1], L'\0');
        EXPECT_EQ(buffer[c.size - 2], L'\0');
        EXPECT_EQ(buffer[c.size], L'#') << "wrote past the buffer";
        EXPECT_EQ(Lines(path, L"S", c.size).list, c.list);
    }
    // One character has no room for two NULs, so it takes a single one; with size 0 even a null
    // buffer is accepted.
    wchar_t one = L'#';
    EXPECT_EQ(GetPrivateProfileSectionNamesW(&one, 1, path.c_str()), 0u);
    EXPECT_EQ(one, L'\0');
    EXPECT_EQ(GetPrivateProfileSectionNamesW(nullptr, 0, path.c_str()), 0u);
}

TEST(Profile, EveryCallSeesTheFileAsItStands) {
    CTempFolder dir;
    const std::wstring path = dir.Write("a.ini", "[S]\nk=1\n").wstring();
    const std::wstring other = dir.Write("b.ini", "[T]\nk=3\n").wstring();
    EXPECT_EQ(Lines(path, L"S").list, std::wstring(L"k=1\0", 4));
    dir.Write("a.ini", "[S]\nk=2\n"); // same size, likely the same time stamp
    EXPECT_EQ(Lines(path, L"S").list, std::wstring(L"k=2\0", 4));
    EXPECT_EQ(Lines(other, L"T").list, std::wstring(L"k=3\0", 4));
    EXPECT_EQ(Lines(path, L"S").list, std::wstring(L"k=2\0", 4));
}

TEST(Profile, OnlyRegularFilesAreRead) {
    CTempFolder dir;
    dir.Write("real.ini", "[S]\nk=v\n");
    const std::wstring folder = dir.MakeFolder("folder.ini").wstring();
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would wait without
    // end.
    const std::wstring fifo = dir.MakeFifo("fifo.ini").wstring();
    const std::wstring missing = (dir.Path() / "missing.ini").wstring();
    const auto start = std::chrono::steady_clock::now();
    for (const std::wstring& path : {folder, fifo, missing, std::wstring(L"/dev/null"), std::wstring()}) {
        SCOPED_TRACE(testing::PrintToString(path));
        EXPECT_EQ(Names(path).result, 0u);
        EXPECT_EQ(Names(path).list, L"");
        EXPECT_EQ(Lines(path, L"S").list, L"");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(GetPrivateProfileSectionW(L"S", nullptr, 10, nullptr), 0u);
    EXPECT_EQ(Lines((dir.Path() / "real.ini").wstring(), nullptr).list, L"");
}

} // namespace
