// A test library in C++ that reads the run's settings through the public reader alone, and records what
// it found, one line a setting, in the file ZT_RUNNER_RECORD names.
#include "ztsuite/Settings.h"
#include "ztsuite/ztsuite.h"

#include <cstdlib>
#include <fstream>
#include <string>

extern "C" __attribute__((visibility("default"))) TEST_STATUS ReadSettingsCpp() {
    const char* path = std::getenv("ZT_RUNNER_RECORD");
    if (!path)
        return TS_ABORTED;
    std::ofstream out(path, std::ios::app);
    for (const auto& [section, key] : {std::pair<std::string, std::string>{"Station", "Serial"},
                                       {" station ", "\tNAME "},
                                       {"STATION", "operator"},
                                       {"bench", "probe"},
                                       {"Bench", "Missing"},
                                       {"Nowhere", "Serial"}}) {
        const std::optional<std::string> value = ztsuite::GetSetting(section, key);
        out << "C++ [" << section << "].[" << key << "] " << (value ? "=" + *value : std::string("absent"))
            << "\n";
    }
    return out ? TS_PASSED : TS_ABORTED;
}
