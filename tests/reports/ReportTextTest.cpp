// The JSON strings of report.html's data: what a page's script reads back, and nothing that ends the
// <script> element it stands in.
#include "reports/ReportText.h"

#include <gtest/gtest.h>

TEST(ReportText, JsonStringsEscapeWhatThePageMustNotHoldAsItIs) {
    struct {
        std::string text, json;
    } cases[] = {
        {"", "\"\""},
        {"plain text 123", "\"plain text 123\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc", "\"a\\nb\\tc\""},
        // Line ends fold to a line feed.
        {"a\r\nb\rc", "\"a\\nb\\nc\""},
        {"</script><!--&", "\"\\u003C/script\\u003E\\u003C!--\\u0026\""},
        // A control a screen would obey and a byte that is no UTF-8 are shown, not passed on.
        {"\x1b[2J\xff", "\"\\\\x1b[2J\\\\xff\""},
        {"\xC3\xA9 \xE2\x80\xA8", "\"\xC3\xA9 \\u2028\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "[";
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, "[" + c.json);
    }
}
