// report.html's fixed part, ReportPage.html, compiled into the library: the page with a
// "<!--ztsuite:title-->" and a "<!--ztsuite:body-->" line where the run's own parts go.
#pragma once

#include <string_view>

std::string_view ReportPage();
