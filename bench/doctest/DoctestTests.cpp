// The per-step peer in doctest (Debian's doctest-dev): N test cases registered at run time
// (--tests=N), each doing what a bench step does (the call of bench/gtest/RegisteredTests.cpp).
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

std::uint32_t g_out = 0, g_total = 0, g_next = 0;

__attribute__((noinline)) std::uint32_t StepRef(std::uint64_t value, std::uint32_t* out, std::uint64_t step,
                                                std::uint32_t* total) {
    *out = static_cast<std::uint32_t>(value);
    *total += static_cast<std::uint32_t>(step);
    return 1;
}

void RegisteredStep() { CHECK(1u == StepRef(g_next++, &g_out, 1u, &g_total)); }

} // namespace

int main(int argc, char** argv) {
    int tests = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tests=", 8) == 0)
            tests = std::atoi(argv[i] + 8);
    }
    if (tests < 0) {
        std::fprintf(stderr, "usage: %s --tests=N [doctest options]\n", argv[0]);
        return 2;
    }
    // The registry keeps the name pointers it is given: the texts live until the run ends.
    std::deque<std::string> names;
    for (int i = 0; i < tests; ++i) {
        names.push_back("T" + std::to_string(i));
        doctest::detail::regTest(
            doctest::detail::TestCase(&RegisteredStep, __FILE__, __LINE__,
                                      doctest_detail_test_suite_ns::getCurrentTestSuite()) *
            names.back().c_str());
    }
    doctest::Context context(argc, argv);
    return context.run();
}
