// The per-step peers in Catch2 (Debian's catch2, 2.13), each pass doing what a bench step does (the
// call of bench/gtest/RegisteredTests.cpp):
//   bench_catch2 generate --tests=N [Catch2 options]    one test case, GENERATE of N values: N passes,
//                                                        one report entry for all of them
//   bench_catch2 registered --tests=N [Catch2 options]  N test cases registered at run time, one
//                                                        report entry each
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

std::uint32_t g_out = 0, g_total = 0, g_next = 0;
int g_tests = 0;

__attribute__((noinline)) std::uint32_t StepRef(std::uint64_t value, std::uint32_t* out, std::uint64_t step,
                                                std::uint32_t* total) {
    *out = static_cast<std::uint32_t>(value);
    *total += static_cast<std::uint32_t>(step);
    return 1;
}

void RegisteredStep() { CHECK(1u == StepRef(g_next++, &g_out, 1u, &g_total)); }

} // namespace

// Registered by the macro in every mode; only the generate mode selects it.
TEST_CASE("Generated", "[generate]") {
    const int value = GENERATE(range(0, g_tests));
    CHECK(1u == StepRef(static_cast<std::uint64_t>(value), &g_out, 1u, &g_total));
}

int main(int argc, char** argv) {
    if (argc < 3 || std::strncmp(argv[2], "--tests=", 8) != 0 ||
        (std::strcmp(argv[1], "generate") != 0 && std::strcmp(argv[1], "registered") != 0)) {
        std::fprintf(stderr, "usage: %s generate|registered --tests=N [Catch2 options]\n", argv[0]);
        return 2;
    }
    const bool generate = std::strcmp(argv[1], "generate") == 0;
    g_tests = std::atoi(argv[2] + 8);
    // The test names must outlive the registry, which keeps references to the texts it is given.
    std::deque<std::string> names;
    if (!generate) {
        for (int i = 0; i < g_tests; ++i) {
            names.push_back("T" + std::to_string(i));
            Catch::AutoReg(Catch::makeTestInvoker(&RegisteredStep), CATCH_INTERNAL_LINEINFO, Catch::StringRef(),
                           Catch::NameAndTags{Catch::StringRef(names.back()), Catch::StringRef("[registered]")});
        }
    }
    std::vector<char*> rest{argv[0], const_cast<char*>(generate ? "[generate]" : "[registered]")};
    for (int i = 3; i < argc; ++i)
        rest.push_back(argv[i]);
    return Catch::Session().run(static_cast<int>(rest.size()), rest.data());
}
