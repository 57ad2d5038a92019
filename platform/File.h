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
// This machine's name as the reports give it; "localhost" when the system has none to give.
std::string HostName();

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

// A file of records appended through a shared writable mapping, so that an Append is a copy into the
// memory the kernel holds for the file: no system call per record, and what is copied survives the death
// of the process as a write() would (nothing is synced to the disk). Each record's first byte is stored
// last, so a reader, or the file a killed process leaves, has every record whole or a zero byte where
// the next would begin. The file grows ahead of its data in large zero-filled steps, and the destructor
// cuts it back to its data. Where the file system cannot reserve the space (a mapped write to space
// that is not there would kill the process), each record is written with one system call instead.
// One writer per file: a second one, in any process, is refused while the first lives.
class CMappedAppendFile {
public:
    // Opens or creates path; whatever lies from dataEnd on (a killed writer's zero tail) is dropped.
    explicit CMappedAppendFile(const std::string& path, std::uint64_t dataEnd = 0);
    ~CMappedAppendFile();
    CMappedAppendFile(const CMappedAppendFile&) = delete;
    CMappedAppendFile& operator=(const CMappedAppendFile&) = delete;

    // data: one record, not empty and not starting with a zero byte.
    void Append(std::string_view data);
    // Where the next record goes: the end of the data.
    std::uint64_t Position() const { return m_End; }
    const std::string& Path() const { return m_Path; }

private:
    void Reserve(std::uint64_t end);
    void MapWindow(std::uint64_t offset, std::size_t size);
    void Unmap();

    std::string m_Path;
    int m_Fd = -1;
    std::uint64_t m_End = 0;       // data
    std::uint64_t m_Reserved = 0;  // file size: data and the zero tail
    char* m_Window = nullptr;      // a mapped part of the file, so the process holds a bounded amount
    std::uint64_t m_WindowOffset = 0;
    std::size_t m_WindowSize = 0;
    bool m_Mapped = true;
};

// Scratch data written front to back and read back whole, in a file without a name that vanishes with
// its descriptor, so that nothing is left behind whatever ends the process.
class CScratchFile {
public:
    // folder: where the data goes (a folder on the same file system as its later use is cheapest).
    explicit CScratchFile(const std::string& folder);
    ~CScratchFile();
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    void Write(std::string_view data); // buffered
    std::uint64_t Size() const { return m_Written + m_Buffer.size(); }
    // Hands everything written so far to sink, in pieces, in order; writing may go on afterwards.
    template <typename Sink>
    void ReadBack(Sink&& sink);

private:
    void FlushBuffer();
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size);

    std::string m_Folder;
    std::string m_Buffer;
    std::uint64_t m_Written = 0;
    int m_Fd = -1;
};

template <typename Sink>
void CScratchFile::ReadBack(Sink&& sink) {
    FlushBuffer();
    std::string piece(1 << 20, '\0');
    for (std::uint64_t offset = 0; offset < m_Written;) {
        const std::size_t n = ReadAt(offset, piece.data(), piece.size());
        sink(std::string_view(piece.data(), n));
        offset += n;
    }
}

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

// A file written beside its final name and put in its place by Commit, complete or not at all.
// Destroyed without a successful Commit (or ended by a kill), it leaves the final name untouched and,
// where the file system allows a file without a name, nothing else behind.
class CReplacingFile {
public:
    explicit CReplacingFile(const std::string& path);
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    void Write(std::string_view data); // buffered
    // Writes what is buffered, syncs it and renames the temporary to the final name.
    void Commit();

    // Where a file system cannot hold a file without a name, it is written under a temporary name
    // instead, named TempPrefix(path) + "<pid>-<serial>", which a process killed before Commit leaves.
    // The same name is given for a moment when Commit replaces an existing file.
    static std::string TempPrefix(const std::string& path) { return path + ".tmp-"; }

private:
    void FlushBuffer();
    static std::string NextTempName(const std::string& path);

    std::string m_Path;
    std::string m_TempPath; // empty while the file has no name
    std::string m_Buffer;
    int m_Fd = -1;
    bool m_Unnamed = false;
};

} // namespace platform
