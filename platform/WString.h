// The wide string of the system. Wide text is wchar_t (32-bit code units on Linux); narrow text is UTF-8.
#pragma once

#include <string>

using CString = std::wstring;
