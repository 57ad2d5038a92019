// Sleeping and the system colour table.
#include "platform/System.h"

#include <chrono>
#include <thread>
#include <unistd.h>

void Sleep(std::uint32_t milliseconds) {
    // Sleep(0) is how callers give the processor away without waiting; keep that meaning.
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
        return 0x000000;
    case COLOR_BTNFACE:
        return 0xF0F0F0;
    case COLOR_BTNTEXT:
        return 0x000000;
    case 13: // highlight
        return 0xD77800;
    case 14: // highlighted text
        return 0xFFFFFF;
    case 17: // grey text
        return 0x6D6D6D;
    default:
        return 0;
    }
}
