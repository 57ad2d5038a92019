// The small file facility the logs need: folder trees, an append-only file, sequential reads, and files
// that appear complete under their final name or not at all.
// Every failure throws std::ios_base::failure whose message names the path and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Creates the folder and any missing parents (an existing folder is fine).
void CreateFolders(const std::string& path);

// The whole content of a file.
std::string ReadWholeFile(const std::string& path);

// Removes a file. False when it did not exist; throws for any other failure.
bool RemoveFile(const std::string& path);

// The entry names of a folder (without "." and ".."), in no particular order.
std::vector<std::string> ListFolder(const std::string& path);

// Writes data to a temporary in the same folder and renames it over path: a reader sees the old file,
// the complete new one, or (the first time) none.
void WriteFileReplacing(const std::string& path, std::string_view data);

// For naming temporaries and telling whether the process that left one behind is still alive.
int CurrentProcessId();
bool ProcessIsRunning(int pid);

// A file opened for appending only (created when missing, kept when present, not inherited by child
// processes). Each Append reaches the kernel before it returns, so it survives the death of the process;
// nothing is synced to the disk.
class CAppendFile {
public:
    explicit CAppendFile(const std::string& path);
    ~CAppendFile();
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    // Writes the whole of data at the end of the file, normally in one system call.
    void Append(std::string_view data);
    // The file offset just past this object's latest Append (whoever else appends); 0 before the first.
    std::uint64_t Position() const;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    int m_Fd = -1;
};

// A file read from front to back.
class CInputFile {
public:
    explicit CInputFile(const std::string& path);
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    void Seek(std::uint64_t offset);
    // Up to size bytes into buffer; 0 at the end of the file.
    std::size_t Read(char* buffer, std::size_t size);
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    int m_Fd = -1;
};

// A file written under a temporary name beside its final one and renamed into place by Commit.
// Destroyed without a successful Commit, it removes its temporary and leaves the final name untouched.
class CReplacingFile {
public:
    explicit CReplacingFile(const std::string& path);
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    void Write(std::string_view data); // buffered
    // Writes what is buffered, syncs it and renames the temporary to the final name.
    void Commit();

    const std::string& TempPath() const { return m_TempPath; }
    // Temporaries of path are named TempPrefix(path) + "<pid>-<serial>".
    static std::string TempPrefix(const std::string& path) { return path + ".tmp-"; }

private:
    void FlushBuffer();

    std::string m_Path;
    std::string m_TempPath;
    std::string m_Buffer;
    int m_Fd = -1;
};

} // namespace platform
