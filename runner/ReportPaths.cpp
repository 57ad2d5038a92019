// Only what the name itself shows, or the file system says now, is refused here: a folder.
#include "runner/ReportPaths.h"

#include <filesystem>
#include <system_error>

std::string RefusedReportPath(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    for (const std::string& path : paths) {
        std::error_code ec;
        const bool endsInSlash = !path.empty() && path.back() == '/';
        if (!endsInSlash && !fs::is_directory(path, ec))
            continue;
        const std::string folder = endsInSlash ? path.substr(0, path.find_last_not_of('/') + 1) : path;
        return "--junit '" + path + "' names a folder" + (endsInSlash ? " (it ends with '/')" : "") +
               "; give the report's file name, for example '" + (folder.empty() ? "/" : folder + "/") +
               "report.xml'";
    }
    return {};
}
