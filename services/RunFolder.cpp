// One folder per run.
#include "services/RunFolder.h"

#include "services/TestSuiteLog.h"

#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

std::string MakeRunFolder(const std::string& baseName, std::string logName) {
    const fs::path base = fs::absolute(baseName);
    for (char& c : logName)
        if (c == ' ')
            c = '_'; // a folder name a shell and a CI glob take as it is
    if (logName.empty())
        logName = "suite";
    // Room, within a file name's 255 bytes, for the time stamp and a counter of any size.
    SanitizeFileName(logName, 255 - std::string_view("-YYYYmmdd-HHMMSS-4294967295").size());
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::create_directories(base);
    fs::path folder = base / (logName + "-" + stamp);
    for (int n = 2;; ++n) {
        std::error_code ec;
        if (fs::create_directory(folder, ec))
            return folder.string();
        if (!fs::exists(folder)) // not taken by another run: it cannot be made at all
            throw fs::filesystem_error("cannot create the folder", folder, ec);
        folder = base / (logName + "-" + stamp + "-" + std::to_string(n));
    }
}
