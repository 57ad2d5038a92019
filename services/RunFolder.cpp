// One folder per run.
#include "services/RunFolder.h"

#include "services/TestSuiteLog.h"

#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

std::string RunFolderTail(unsigned socket, const std::string& serial) {
    if (socket == 0)
        return {};
    return "socket" + std::to_string(socket) + (serial.empty() ? "" : "-" + serial);
}

std::string MakeRunFolder(const std::string& baseName, std::string logName, const std::string& tail,
                          std::time_t when) {
    const fs::path base = fs::absolute(baseName);
    for (char& c : logName)
        if (c == ' ')
            c = '_'; // a folder name a shell and a CI glob take as it is
    if (logName.empty())
        logName = "suite";
    // Room, within a file name's 255 bytes, for the time stamp and a counter of any size.
    std::string end = tail;
    if (!end.empty()) {
        SanitizeFileName(end, 100);
        end.insert(0, "-");
    }
    SanitizeFileName(logName, 255 - end.size() - std::string_view("-YYYYmmdd-HHMMSS-4294967295").size());
    const std::time_t now = when != 0 ? when : std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::create_directories(base);
    fs::path folder = base / (logName + "-" + stamp + end);
    for (int n = 2;; ++n) {
        std::error_code ec;
        if (fs::create_directory(folder, ec))
            return folder.string();
        if (!fs::exists(folder)) // not taken by another run: it cannot be made at all
            throw fs::filesystem_error("cannot create the folder", folder, ec);
        folder = base / (logName + "-" + stamp + end + "-" + std::to_string(n));
    }
}
