// A fresh folder per test for the INI and search tests; removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "zt_host_XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed for " << templ;
        // Canonical, so that paths built here compare equal to the resolved paths the search returns.
        m_Path = std::filesystem::canonical(templ);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }

    const std::filesystem::path& Path() const { return m_Path; }

    // Writes `content` byte for byte and returns the file's full path.
    std::filesystem::path Write(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = m_Path / name;
        std::ofstream out(file, std::ios::binary);
        out << content;
        EXPECT_TRUE(out.good()) << "cannot write " << file;
        return file;
    }

    std::filesystem::path MakeFolder(const std::string& name) const {
        const std::filesystem::path folder = m_Path / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::filesystem::path MakeFifo(const std::string& name) const {
        const std::filesystem::path fifo = m_Path / name;
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << "mkfifo failed for " << fifo;
        return fifo;
    }

private:
    std::filesystem::path m_Path;
};
