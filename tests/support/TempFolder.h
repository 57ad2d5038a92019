// The one temporary folder of the tests and benchmarks: a folder of its own under the system's
// temporary folder, removed with everything in it when the object goes.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class CTempFolder {
public:
    // prefix names the folder ("<prefix>-XXXXXX"), so that a leftover one says which tests made it.
    // The path is canonical, so that paths built here compare equal to resolved ones. Throws
    // std::runtime_error when the folder cannot be made.
    explicit CTempFolder(const std::string& prefix = "ztsuite-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_Path = std::filesystem::canonical(pattern);
    }
    ~CTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    // The full path of a name inside the folder, as text.
    std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

    // Writes content byte for byte (making the folders on the way) and returns the file's full path.
    // Throws std::runtime_error when the file cannot be written.
    std::filesystem::path Write(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = m_Path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << content;
        if (!out.good())
            throw std::runtime_error("cannot write " + file.string());
        return file;
    }
    std::filesystem::path MakeFolder(const std::string& name) const {
        const std::filesystem::path folder = m_Path / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // A named pipe: a file that cannot be read as a regular one.
    std::filesystem::path MakeFifo(const std::string& name) const {
        const std::filesystem::path fifo = m_Path / name;
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed for " + fifo.string());
        return fifo;
    }

private:
    std::filesystem::path m_Path;
};
