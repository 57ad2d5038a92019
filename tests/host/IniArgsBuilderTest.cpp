// The INI argument builder against real files: sections, includes, cycles, long contents, FIFOs.
// Each file is read once per process, so every test writes its own files into a fresh folder.
#include "host/IniArgsBuilder.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using Values = std::map<std::string, std::map<std::string, std::string>>;

// A path as the narrow text that goes both into the builder's constructor and into the "file="
// lines of the INI files. The tests write such files, build from one of them, and compare what
// Ini() returns, section to key to value, along with the loaded flag and the last name opened.
std::string P(const std::filesystem::path& path) {
    return path.string();
}

// The INI values without the section that the store fills from the settings store after reading.
Values Ini(const CIniArgsBuilder& b) {
    // A copy, so the erase below does not touch the builder.
    Values values = b.IniValues();
    values.erase("Registry");
    return values;
}

TEST(IniArgsBuilder, EmptyName) {
    CIniArgsBuilder b("");
    EXPECT_EQ(b.LastIniFileOpened(), L"(null)");
    EXPECT_FALSE(b.IniFileLoaded());
    EXPECT_TRUE(Ini(b).empty());

    CTempFolder dir;
    // Loads real values first, and the ASSERT below makes sure of them, so that the empty name
    // afterwards has something to clear.
    b.Reload(dir.Write("a.ini", "[S]\nk=v\n").wstring());
    ASSERT_FALSE(Ini(b).empty());
    b.Reload(L"");
    EXPECT_EQ(b.LastIniFileOpened(), L"(null)");
    EXPECT_FALSE(b.IniFileLoaded());
    EXPECT_TRUE(Ini(b).empty());
}

TEST(IniArgsBuilder, SectionsKeysAndAnIncludeReadWhereItStands) {
    CTempFolder dir;
    // Shares [Main] and [After] with the including file, so that the order of reading shows in the
    // values.
    const auto other = dir.Write("other.ini", "[Other]\nX=1\n[Main]\nPort=6\n[After]\nk=from other\n");
    const auto main = dir.Write("main.ini", "[Main]\nPort=5\nKey = Value\nno equals sign\n=empty key\n"
                                            "[INCLUDE]\nFile=" +
                                                P(other) + "\n[After]\nk=v\n");
    CIniArgsBuilder b(P(main));
    // Port is 5 until the include sets it to 6, and k is "from other" until the including file's
    // later [After] sets it to "v". Section and key names are lower-cased, blanks around '=' stay
    // in the key and value, a line without '=' is dropped, and "=empty key" gets the key "".
    const Values expected = {
        {"main", {{"port", "6"}, {"key ", " Value"}, {"", "empty key"}}},
        {"include", {{"file", P(other)}}},
        {"other", {{"x", "1"}}},
        {"after", {{"k", "v"}}},
    };
    EXPECT_EQ(Ini(b), expected);
    EXPECT_TRUE(b.IniFileLoaded());
    // Going on with main.ini after the include does not set the name back.
    EXPECT_EQ(b.LastIniFileOpened(), other.wstring());
}

TEST(IniArgsBuilder, WhichLinesInclude) {
    // The section name and the key match in any case, and blanks at the ends of a line do not
    // matter. A blank before '=' does: it makes the key "file ", which includes nothing. An empty
    // value is not tried as a file, so the loaded flag stays true.
    struct {
        std::string section; // "%s" stands for the included file
        bool includes;
        bool loaded; // the include's outcome, or the top file's when nothing is included
    } cases[] = {
        {"[include]\nFILE=%s\n", true, true},
        {"[InClUdE]\n  file=%s  \n", true, true},
        {"[Include]\nfile =%s\n", false, true},
        {"[Include]\nfile= %s\n", false,
         false}, // the blank stays part of the name, which then matches nothing
        {"[Includes]\nfile=%s\n", false, true},
        {"[Main]\nfile=%s\n", false, true},
        {"[Include]\nfile=\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        CTempFolder dir;
        const auto included = dir.Write("inc.ini", "[Inc]\nz=1\n");
        std::string text = c.section;
        if (const auto at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, P(included));
        CIniArgsBuilder b(P(dir.Write("top.ini", text)));
        // Only the included file has an [Inc] section, so its presence tells whether the include
        // was read.
        EXPECT_EQ(Ini(b).count("inc"), c.includes ? 1u : 0u);
        EXPECT_EQ(b.IniFileLoaded(), c.loaded);
    }
}

TEST(IniArgsBuilder, IncludeCyclesEnd) {
    CTempFolder dir;
    const auto a = dir.Path() / "a.ini";
    const auto b = dir.Path() / "b.ini";
    dir.Write("a.ini", "[A]\nx=1\n[Include]\nfile=" + P(b) + "\n[Tail]\nt=a\n");
    dir.Write("b.ini", "[B]\ny=2\n[Include]\nfile=" + P(a) + "\n");
    // a.ini includes b.ini, which names a.ini again. That second a.ini is not read, and reading
    // goes back to the rest of a.ini, so [Tail] is still there. The include's "file" is first b's
    // path, then overwritten by b.ini's own line with a's path.
    CIniArgsBuilder builder(P(a));
    const Values expected = {
        {"a", {{"x", "1"}}}, {"b", {{"y", "2"}}}, {"include", {{"file", P(a)}}}, {"tail", {{"t", "a"}}}};
    EXPECT_EQ(Ini(builder), expected);
    EXPECT_TRUE(builder.IniFileLoaded());
    // A file skipped because it was already read still counts as the last one opened, and the
    // loaded flag stays true.
    EXPECT_EQ(builder.LastIniFileOpened(), a.wstring());

    // The same file under another spelling of its path is still the same file.
    const auto self = dir.Path() / "self.ini";
    // The pattern matches self.ini itself, so a file must be recognised by what its name resolves
    // to. The value stored for "file" is still the pattern as written.
    dir.Write("self.ini", "[Include]\nfile=" + P(dir.Path() / "." / "s*.ini") + "\n[S]\nk=v\n");
    CIniArgsBuilder selfIncluding(P(self));
    EXPECT_EQ(Ini(selfIncluding),
              (Values{{"include", {{"file", P(dir.Path() / "." / "s*.ini")}}}, {"s", {{"k", "v"}}}}));
    EXPECT_TRUE(selfIncluding.IniFileLoaded());
}

TEST(IniArgsBuilder, WildcardsInTheNameAndInAnInclude) {
    CTempFolder dir;
    dir.Write("other.ini", "[O]\nk=2\n");
    const std::string pattern = P(dir.Path() / "o?her.*");
    dir.Write("main.ini", "[M]\nk=1\n[Include]\nfile=" + pattern + "\n");
    CIniArgsBuilder b(P(dir.Path() / "ma*.ini"));
    EXPECT_EQ(Ini(b), (Values{{"m", {{"k", "1"}}}, {"include", {{"file", pattern}}}, {"o", {{"k", "2"}}}}));
    EXPECT_TRUE(b.IniFileLoaded());
    // The name kept is the pattern, not the file it matched. Widening it character by character
    // gives the same text only while the path is ASCII.
    EXPECT_EQ(b.LastIniFileOpened(), std::wstring(pattern.begin(), pattern.end()));

    CIniArgsBuilder none(P(dir.Path() / "*.none"));
    EXPECT_FALSE(none.IniFileLoaded());
    EXPECT_TRUE(Ini(none).empty());
}

TEST(IniArgsBuilder, LongSectionsAndManySectionsAreReadWhole) {
    CTempFolder dir;
    std::string text = "[Big]\n";
    std::map<std::string, std::string> big;
    char line[64];
    for (int i = 0; i < 400; ++i) {
        snprintf(line, sizeof line, "key%03d", i);
        const std::string key = line;
        snprintf(line, sizeof line, "value%03d", i);
        text += key + "=" + line + "\n"; // 16 characters a line with its NUL, 6,400 in all
        big[key] = line;
    }
    // One line far longer than the others, so that a single value, and not just the list as a
    // whole, has to survive the buffer's growth.
    const std::string longValue(5000, 'x');
    text += "long=" + longValue + "\n";
    big["long"] = longValue;
    Values expected = {{"big", big}};
    for (int i = 0; i < 200; ++i) { // about 2,400 characters of section names
        snprintf(line, sizeof line, "Section%03d", i);
        text += "[" + std::string(line) + "]\nk=" + std::to_string(i) + "\n";
        std::string lower = line;
        // The 'S' is the only capital in the name, so this alone gives the lower-cased form under
        // which the section is stored.
        lower[0] = 's';
        expected[lower] = {{"k", std::to_string(i)}};
    }
    // The size at which a list just fails to fit: 510 characters of lines, then 511.
    for (std::size_t n : {508u, 509u, 510u, 511u, 1022u}) {
        // The list's closing NUL makes n + 2 characters in all: 510 fills a buffer of 512 exactly,
        // 511 is one too many, and 1022 fills one of 1024.
        const std::string value(n - 2, 'v'); // "k=" + value + NUL is n + 1 characters
        text += "[Edge" + std::to_string(n) + "]\nk=" + value + "\n";
        expected["edge" + std::to_string(n)] = {{"k", value}};
    }
    CIniArgsBuilder b(P(dir.Write("big.ini", text)));
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not both maps
    // with their thousands of characters.
    EXPECT_TRUE(Ini(b) == expected) << "values differ from the file";
    EXPECT_EQ(Ini(b).at("big").at("long").size(), 5000u);
}

TEST(IniArgsBuilder, MissingIncludeClearsTheLoadedFlagOnly) {
    CTempFolder dir;
    const std::string missing = P(dir.Path() / "nope.ini");
    CIniArgsBuilder b(
        P(dir.Write("main.ini", "[Main]\nPort=5\n[Include]\nfile=" + missing + "\n[After]\nk=v\n")));
    // The flag follows the failed include although main.ini itself was read, and the missing name
    // becomes the last one opened. Reading still goes on, so [After] is in the values.
    EXPECT_FALSE(b.IniFileLoaded());
    EXPECT_EQ(b.LastIniFileOpened(), std::wstring(missing.begin(), missing.end()));
    EXPECT_EQ(Ini(b),
              (Values{{"main", {{"port", "5"}}}, {"include", {{"file", missing}}}, {"after", {{"k", "v"}}}}));
}

TEST(IniArgsBuilder, AFileIsReadOncePerProcess) {
    CTempFolder dir;
    const auto file = dir.Write("once.ini", "[S]\nk=v\n");
    CIniArgsBuilder first(P(file));
    // An ASSERT, because the empty results expected below mean something only if the first reading
    // found the values.
    ASSERT_EQ(Ini(first), (Values{{"s", {{"k", "v"}}}}));

    // The same path again, then a spelling with "." and a wildcard that resolves to it. Both count
    // as loaded but bring no values, and the last name opened is the one given, not the resolved
    // path.
    for (const std::string& name : {P(file), P(dir.Path() / "." / "on?e.ini")}) {
        SCOPED_TRACE(name);
        CIniArgsBuilder again(name);
        EXPECT_TRUE(again.IniFileLoaded());
        EXPECT_TRUE(Ini(again).empty());
        EXPECT_EQ(again.LastIniFileOpened(), std::wstring(name.begin(), name.end()));
    }
    // Reload drops the values this builder held, and the file is not read a second time even for
    // the builder that read it first, so it ends up empty.
    first.Reload(file.wstring());
    EXPECT_TRUE(first.IniFileLoaded());
    EXPECT_TRUE(Ini(first).empty());
}

TEST(IniArgsBuilder, FoldersAndFifosAreSkippedWithoutWaiting) {
    CTempFolder dir;
    const std::string folder = P(dir.MakeFolder("folder.ini"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
    // kind of file has to be checked before it is opened.
    const std::string fifo = P(dir.MakeFifo("fifo.ini"));
    const auto start = std::chrono::steady_clock::now();

    // Two "file" lines in one section are both tried in turn, but the map has one entry for the
    // key, so the FIFO's path, the later one, remains. Neither stops [After] from being read.
    CIniArgsBuilder b(
        P(dir.Write("main.ini", "[Include]\nfile=" + folder + "\nfile=" + fifo + "\n[After]\nk=v\n")));
    EXPECT_EQ(Ini(b), (Values{{"include", {{"file", fifo}}}, {"after", {{"k", "v"}}}}));
    EXPECT_FALSE(b.IniFileLoaded());
    EXPECT_EQ(b.LastIniFileOpened(), std::wstring(fifo.begin(), fifo.end()));

    CIniArgsBuilder direct(fifo);
    EXPECT_FALSE(direct.IniFileLoaded());
    EXPECT_TRUE(Ini(direct).empty());

    // A wildcard passes over what is not a regular file to the first one that is.
    dir.MakeFifo("a.cfg");
    dir.Write("b.cfg", "[B]\nk=1\n");
    CIniArgsBuilder wildcard(P(dir.Path() / "*.cfg"));
    EXPECT_TRUE(wildcard.IniFileLoaded());
    EXPECT_EQ(Ini(wildcard), (Values{{"b", {{"k", "1"}}}}));

    // The limit covers all three builders above.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(IniArgsBuilder, CommandLineArgumentsAndCopies) {
    CTempFolder dir;
    CIniArgsBuilder b(P(dir.Write("a.ini", "[S]\nk=v\n")));
    b.AddCommandLineArg("Port", "5");
    // Names are lower-cased, so this replaces the "Port" set just before.
    b.AddCommandLineArg("PORT", "6");
    // The form with a section also puts its key, without the section, among the command-line
    // arguments, which is why the map below has "key" beside "port".
    b.AddCommandLineArg("Run", "Key", "value");
    EXPECT_EQ(b.CommandLineArgs(), (std::map<std::string, std::string>{{"port", "6"}, {"key", "value"}}));
    std::string out;
    // GetArg finds both the argument given with a section and, further down, a value that came
    // only from the INI file.
    EXPECT_TRUE(b.GetArg("run", "key", out));
    EXPECT_EQ(out, "value");
    EXPECT_TRUE(b.GetArg("s", "k", out));
    EXPECT_EQ(out, "v");

    CIniArgsBuilder copy(b);
    // Starts from an empty name, with no values and the loaded flag false, so whatever matches
    // below must have come through the assignment.
    CIniArgsBuilder assigned("");
    assigned = b;
    for (const CIniArgsBuilder* c : {&copy, &assigned}) {
        EXPECT_EQ(c->IniValues(), b.IniValues());
        EXPECT_EQ(c->CommandLineArgs(), b.CommandLineArgs());
        EXPECT_TRUE(c->IniFileLoaded());
        EXPECT_EQ(c->LastIniFileOpened(), b.LastIniFileOpened());
    }
    // A change to the copy must not reach the original, whose port stays 6.
    copy.AddCommandLineArg("port", "7");
    EXPECT_EQ(b.CommandLineArgs().at("port"), "6");

    // Reading a file again replaces the INI values only.
    b.Reload(L"");
    EXPECT_TRUE(Ini(b).empty());
    // "port" and "key" outlive the reload.
    EXPECT_EQ(b.CommandLineArgs().size(), 2u);
}

// The using-declaration makes MakeVector callable from the test, which needs no builder object for
// it.
struct Lister : CIniArgsBuilder {
    using CIniArgsBuilder::MakeVector;
};

TEST(IniArgsBuilder, MakeVector) {
    // Nine characters are written and the literal adds a NUL, which makes the 10 passed as the
    // size. The list ends at its first empty string, so size 1 still yields all three names. Only
    // size 0 changes the outcome: nothing is read.
    const wchar_t list[] = L"Ab\0cD\0e\0\0";
    const wchar_t empty[] = L"\0\0";
    struct {
        const wchar_t* list;
        std::size_t size;
        bool lower;
        std::vector<std::wstring> appended;
    } cases[] = {
        {list, 10, false, {L"Ab", L"cD", L"e"}},
        {list, 10, true, {L"ab", L"cd", L"e"}},
        {list, 1, false, {L"Ab", L"cD", L"e"}},
        {list, 0, false, {}},
        {empty, 3, true, {}},
        {empty, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.lower ? " lower" : ""));
        // MakeVector must append: an entry already in the vector stays in front, even when the
        // list is empty.
        std::vector<std::wstring> out = {L"kept"};
        Lister::MakeVector(c.list, c.size, out, c.lower);
        std::vector<std::wstring> expected = {L"kept"};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(out, expected);
    }
}

} // namespace
