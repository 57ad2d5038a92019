// Opening a page in the desktop's default browser.
#pragma once

#include <string>

namespace platform {
// True when there is a desktop to open a browser on (an X or Wayland display).
bool HaveDisplay();
// Asks the desktop to open url in its default browser and returns at once; the browser's own output
// goes nowhere. False when the opener could not be started (no display, no xdg-open).
bool OpenInBrowser(const std::string& url);
} // namespace platform
