// The dialog service: the non-interactive default and an installed handler.
#include "platform/Dialogs.h"

#include "platform/Window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks where a message box request goes and who answers it. Without a handler, the text and
// title are written to standard error and the default button is returned. With one, the request
// arrives as a CDialogRequest and the handler's return value becomes the answer. Handler and title
// are shared by the whole process, so TearDown resets both after each test.
class DialogsTest : public testing::Test {
protected:
    // The handlers below capture locals of their test by reference, so none may stay installed for
    // a later test to call.
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        platform::SetMessageBoxTitle(L"");
    }
};

} // namespace

TEST_F(DialogsTest, DefaultAnswersWithTheDefaultButtonAndWritesToStandardError) {
    // Only the button bits decide the answer; adding an icon changes nothing.
    struct {
        unsigned style;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        testing::internal::CaptureStderr();
        // The wide title is written as UTF-8, so U+00FC is looked for as the bytes C3 BC.
        const int answer = MessageBoxW(nullptr, L"Insert the probe %s%n", L"Step \u00FC", c.style);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        // Text and title appear as they are: a "%s" in a document is not a format.
        EXPECT_NE(written.find("Insert the probe %s%n"), std::string::npos) << written;
        EXPECT_NE(written.find("Step \xC3\xBC"), std::string::npos) << written;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(AfxMessageBox(L"plain", MB_YESNO), IDYES);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("plain"), std::string::npos);
}

TEST_F(DialogsTest, HandlerReceivesTheRequest) {
    CDialogRequest seen;
    int calls = 0;
    platform::SetDialogHandler([&](const CDialogRequest& request) {
        seen = request;
        ++calls;
        // Differs from the default answer IDYES, so IDNO can only have come from the handler.
        return IDNO;
    });
    CWnd parent;
    // The narrow text is decoded as UTF-8. The literal is split because "e" is a hexadecimal digit
    // and would otherwise be read as part of \x9F.
    EXPECT_EQ(MessageBoxA(&parent,
                          "Gr\xC3\xBC\xC3\x9F"
                          "e",
                          "Title", MB_YESNO | MB_ICONWARNING),
              IDNO);
    EXPECT_EQ(seen.kind, EDialogKind::MessageBox);
    EXPECT_EQ(seen.text, L"Gr\u00FC\u00DFe");
    EXPECT_EQ(seen.title, L"Title");
    EXPECT_EQ(seen.icon, EDialogIcon::Warning);
    EXPECT_TRUE(seen.yesNo);
    EXPECT_EQ(seen.parent, &parent);

    // Used when a call gives no title of its own, as AfxMessageBox does.
    platform::SetMessageBoxTitle(L"Process title");
    AfxMessageBox(L"info", MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(seen.title, L"Process title");
    EXPECT_EQ(seen.text, L"info");
    EXPECT_EQ(seen.icon, EDialogIcon::Information);
    EXPECT_FALSE(seen.yesNo);

    // Null text and title arrive as empty strings; the process title does not stand in for a null
    // title.
    MessageBoxW(nullptr, nullptr, nullptr, MB_OK);
    EXPECT_EQ(seen.text, L"");
    EXPECT_EQ(seen.title, L"");

    CDialogRequest task;
    task.kind = EDialogKind::TaskDialog;
    task.text = L"task";
    EXPECT_EQ(platform::ShowDialog(task), IDNO);
    EXPECT_EQ(seen.kind, EDialogKind::TaskDialog);
    // One call each from MessageBoxA, AfxMessageBox, MessageBoxW and ShowDialog.
    EXPECT_EQ(calls, 4);

    // An empty handler restores the default.
    platform::SetDialogHandler(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, L"q", L"t", MB_YESNO), IDYES);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 4);
}

TEST_F(DialogsTest, IconFromStyle) {
    struct {
        unsigned style;
        EDialogIcon icon;
    } cases[] = {
        {MB_OK, EDialogIcon::None},
        {MB_ICONERROR, EDialogIcon::Error},
        {MB_ICONQUESTION | MB_YESNO, EDialogIcon::Question},
        {MB_ICONWARNING, EDialogIcon::Warning},
        {MB_ICONINFORMATION | MB_YESNO, EDialogIcon::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(platform::IconFromStyle(c.style), c.icon);
    }
}

TEST_F(DialogsTest, HandlerMayShowAnotherDialog) {
    int inner = 0;
    platform::SetDialogHandler([&](const CDialogRequest& request) {
        if (request.text == L"outer") {
            // Reentry must not deadlock on the service's own lock.
            platform::SetMessageBoxTitle(L"nested");
            // Enters this same handler again with "inner"; its IDNO is passed out as the answer to
            // the outer box.
            return AfxMessageBox(L"inner");
        }
        ++inner;
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type requires.
        return static_cast<int>(IDNO);
    });
    EXPECT_EQ(AfxMessageBox(L"outer"), IDNO);
    EXPECT_EQ(inner, 1);
}
