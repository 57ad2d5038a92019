// Small system services: sleeping, the machine's name and the system colour table.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>

// Sleeps the given milliseconds; 0 still yields the processor.
void Sleep(std::uint32_t milliseconds);

// This machine's name on the network, as the system gives it; empty when it gives none.
std::string HostName();

// System colour indexes used by the display.
enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_BTNFACE = 15,
    COLOR_BTNTEXT = 18,
};
// A fixed table of sensible defaults (black text on white, grey buttons); 0 for unknown indexes.
COLORREF GetSysColor(int index);
