// Seconds with six decimals: what the run log and the reports say of a duration.
#pragma once

#include <string>

// Appends seconds exactly as std::to_chars writes them (fixed, precision 6).
void AppendSeconds6(std::string& out, double seconds);
// The value that text reads back as.
double Seconds6Value(double seconds);
