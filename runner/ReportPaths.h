// The further report paths an operator names (--junit): refused before a run when they cannot be
// the report's file, so that the run's end does not blame a file it wrote.
#pragma once

#include <string>
#include <vector>

// Why one of the paths cannot take a report file ("--junit 'out' names a folder; ..."), naming the
// first such path; empty when every one can be tried. A folder that exists, or a path that ends in '/',
// is refused; whether a file path can be written is known only when the report is written.
std::string RefusedReportPath(const std::vector<std::string>& paths);
