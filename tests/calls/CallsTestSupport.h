// Helpers shared by the native-call tests: where the test libraries are, a temporary folder, and a
// dialog service that records instead of showing.
#pragma once

#include "platform/Dialogs.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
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
