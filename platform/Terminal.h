// What a command-line host needs of its terminal: whether a stream is one, a line of input, and
// cancel requests from Ctrl-C and SIGTERM.
#pragma once

#include <string>

namespace platform {

enum class EStream { Input, Output, Error };

bool IsTerminal(EStream stream);
// The width of the terminal a stream is on, in columns; 0 when it is not one or does not say.
unsigned TerminalColumns(EStream stream);

// Reads one line from standard input without its line break; false at end of input or on error.
bool ReadInputLine(std::string& line);

// SIGINT and SIGTERM set a flag that CancelRequested reports, and the first says so on standard error
// at once. The one that makes the count SetCancelRequestsToEnd gives (2 unless set) ends the process at
// once with status 130. A process forked from this one gets the default actions back. Installing again
// is harmless.
void InstallCancelSignals();
bool CancelRequested();
// How many SIGINT and SIGTERM came since the last ClearCancelRequest.
int CancelRequests();
void SetCancelRequestsToEnd(int count);
void ClearCancelRequest();

// Shell-style wildcard match of a whole text (*, ?, [...]); "/" is matched by wildcards too.
bool WildcardMatch(const std::string& pattern, const std::string& text);

} // namespace platform
