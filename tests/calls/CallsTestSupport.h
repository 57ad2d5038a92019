// Helpers shared by the native-call tests: where the test libraries are, a temporary folder, and a
// dialog service that records instead of showing.
#pragma once

#include "platform/Dialogs.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace calls_test {

inline std::string LibraryPath(const std::string& name) {
    return std::string(ZTSUITE_TEST_LIB_DIR) + "/lib" + name + ".so";
}
inline std::wstring WideLibraryPath(const std::string& name) {
    const std::string narrow = LibraryPath(name);
    return std::wstring(narrow.begin(), narrow.end()); // build paths are ASCII
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        for (;;) {
            m_Path = std::filesystem::temp_directory_path() /
                     ("zt_calls_" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(m_Path))
                break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// Installs itself as the dialog service; every request is kept and answered with `answer`.
class DialogRecorder {
public:
    explicit DialogRecorder(int answer = IDOK) {
        platform::SetDialogHandler([this, answer](const CDialogRequest& request) {
            m_Requests.push_back(request);
            return answer;
        });
    }
    ~DialogRecorder() { platform::SetDialogHandler(nullptr); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;
    const std::vector<CDialogRequest>& Requests() const { return m_Requests; }

private:
    std::vector<CDialogRequest> m_Requests;
};

} // namespace calls_test
