// Reading INI ("profile") files: the section names of a file and the lines of one section, each as a
// list of NUL-terminated strings ended by an empty string.
//
// File format: UTF-8, with or without a byte-order mark; lines end in LF or CR LF. Each line is taken
// without its surrounding blanks and tabs (nothing inside a line is changed, so "Key = Value" stays as
// it is). Blank lines and lines beginning with ';' are skipped. A line beginning with '[' starts a
// section whose name runs to the next ']' (or the end of the line), trimmed of blanks. Lines before
// the first section belong to none. Section names match without regard to ASCII letter case; sections
// that appear more than once under one name are read as one, in file order, under the first spelling.
// Only regular files are read: anything else (a folder, a FIFO, a device, a missing file) reads as
// empty and is never opened.
//
// Buffer contract of both functions: `buffer` holds `size` characters. When the whole list fits, it is
// copied followed by the final empty string and the result is the number of characters copied, not
// counting that last NUL (0 for an empty list). When it does not fit, the list is cut so that it still
// ends in two NULs and the result is size - 2; callers grow the buffer and read again. A size below 2
// leaves room for nothing but the terminator and yields 0.
#pragma once

#include <cstdint>
#include <vector>

std::uint32_t GetPrivateProfileSectionNamesW(wchar_t* buffer, std::uint32_t size, const wchar_t* path);

// The lines of `section` as they stand in the file (key=value lines and any others), in file order.
std::uint32_t GetPrivateProfileSectionW(const wchar_t* section, wchar_t* buffer, std::uint32_t size,
                                        const wchar_t* path);

// The line numbers in the file (from 1) of the lines GetPrivateProfileSectionW gives for `section`, in
// the same order; for messages that name where a setting was written.
std::vector<std::uint32_t> ProfileSectionLineNumbers(const wchar_t* section, const wchar_t* path);
