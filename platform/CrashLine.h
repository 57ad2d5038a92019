// For a process that runs foreign code in itself: while a subject is set, a fatal signal or a call of
// exit names it on standard error in one prepared line and ends the process with a status of the
// caller's choosing, instead of a bare 139 or the foreign code's own exit status.
// The operating-system code lives in CrashLine_posix.cpp.
#pragma once

namespace platform {

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP and for exit; a
// fatal signal or an exit while no subject is set behaves as it would without them. Installing again
// only changes the status.
void InstallCrashLine(int status);
// What runs now, as the line begins ("ztsuite: test function MeasureVoltage"); copied (at most 400
// bytes). Null: nothing runs. Set on the thread that runs the foreign code: that thread gets an
// alternate signal stack (kept until it ends), so that a stack overflow is named as well. The line ends with " crashed: SIGSEGV (Segmentation fault)" or " called
// exit(3)"; standard output is flushed first when nothing else holds it.
void SetCrashLineSubject(const char* subject);

} // namespace platform
