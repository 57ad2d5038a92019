// The run type kept in the application state. Values other than 0 and 1 pass through unchanged.
#pragma once

#include <cstdint>

enum ERunType : std::int32_t {
    eNormalRun = 0,
    eDebugRun = 1,
};
