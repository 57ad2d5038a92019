// The INI reader as the engine reads its own settings: any bytes as an INI file. Every value stored is
// found as stored and with blanks around its names; its number reads as the number reader reads the
// value without its blanks; and the line it is said to come from is the line that holds it.
#include "FuzzSupport.h"

#include "host/IniArgsBuilder.h"
#include "platform/NumberText.h"
#include "platform/Utf.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

bool Ascii(const std::string& text) {
    for (const char c : text)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string LowerTrimmed(std::string text) {
    text = CIniArgs::Unblanked(text);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    CIniArgs::toLower(text);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto path = fuzz::WriteScratch("settings.ini", text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    CIniArgsBuilder builder("");
    builder.Reload(Utf8ToUtf16(path.string()));
    for (const auto& [section, keys] : builder.IniValues()) {
        for (const auto& [key, value] : keys) {
            std::string read;
            FUZZ_CHECK(builder.GetArg(section, key, read) && read == value);
            FUZZ_CHECK(builder.GetArg(" " + section + "\t", "\t" + key + " ", read));

            unsigned number = 0;
            std::uint32_t expected = 0;
            const bool reads = platform::ReadUnsigned32(CIniArgs::Unblanked(value), expected) ==
                               platform::ENumberText::eNumber;
            FUZZ_CHECK(builder.GetArg(section, key, number) == reads);
            if (reads)
                FUZZ_CHECK(number == expected);

            const std::optional<CArgOrigin> origin = builder.Origin(section, key);
            FUZZ_CHECK(origin && origin->file == path.string());
            FUZZ_CHECK(origin->line >= 1 && static_cast<std::size_t>(origin->line) <= lines.size());
            const std::string& line = lines[static_cast<std::size_t>(origin->line) - 1];
            if (Ascii(line) && Ascii(key) && origin->line > 1)
                FUZZ_CHECK(LowerTrimmed(line).rfind(key, 0) == 0);
        }
    }
    return 0;
}
