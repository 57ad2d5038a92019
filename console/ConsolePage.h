// The console's page, compiled into the program from ConsolePage.html: it needs nothing from outside.
#pragma once

#include <string_view>

std::string_view ConsolePage();
