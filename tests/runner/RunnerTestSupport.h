// Helpers of the runner's end-to-end tests: a temporary folder per test holding the suites, the test
// library beside them, the logs and the lock file; the ztsuite program run in a child process with its
// standard streams in files; the JUnit report read back with libxml2.
#pragma once

#include "../services/TestSupport.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace runner_test {

inline const char* kLibraryName = "libzt_runner_recorder.so";

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A suite document in the suite namespace over the recording test library. body holds everything
// between <TestSuite> and </TestSuite>.
inline std::string Suite(const std::string& body, const std::string& rootAttributes = "",
                         const std::string& dll = kLibraryName) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<TestSuite xmlns=\"http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd\" name=\"Runner suite\"" +
           (dll.empty() ? std::string() : " dll=\"" + dll + "\"") + rootAttributes + ">\n" + body +
           "</TestSuite>\n";
}

// A step of the recording library that passes and records its tag: Note(tag).
inline std::string Note(int tag, const std::string& label, const std::string& type = "PassFailTest") {
    return "<Function name=\"Note\" type=\"" + type + "\" label=\"" + label +
           "\"><Parameter name=\"tag\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(tag) +
           "\"/></Function>\n";
}

// What one ztsuite process did.
// A step of the measuring library (libs/Measuring.c) that makes the calls of lines first .. first +
// count - 1 of its file of calls.
inline std::string MeasureLines(const std::string& label, int first, int count = 1) {
    return "<Function name=\"MeasureLines\" type=\"PassFailTest\" label=\"" + label +
           "\"><Parameter name=\"first\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(first) +
           "\"/><Parameter name=\"count\" type=\"LONG\" passed=\"byVal\" value=\"" + std::to_string(count) +
           "\"/></Function>\n";
}

struct CRun {
    int status = -1; // the raw wait status
    std::string out;
    std::string err;
    double seconds = 0;

    bool Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    // For failure messages: how it ended and what it wrote.
    std::string Describe() const {
        std::string how = WIFEXITED(status)     ? "exit " + std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "status " + std::to_string(status);
        return how + "\n--- stdout:\n" + out + "\n--- stderr:\n" + err;
    }
};

struct CSpawnOptions {
    std::string cwd;                   // empty: the test's own
    std::string input = "/dev/null";   // standard input of the child
    std::string error;                 // standard error of the child; empty: a file of the test
    std::string output;                // standard output of the child; empty: a file of the test
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) the environment
    // The child ignores SIGXFSZ, so that a write past a file size limit (SetFileSizeLimit) fails with
    // EFBIG, as a write to a full disk fails, instead of ending it.
    bool ignoreFileSizeSignal = false;
    // ztsuite leads a session of its own, so that a terminal as its standard input becomes its
    // controlling terminal with ztsuite in the foreground, as at a shell's prompt.
    bool newSession = false;
    // A program that ztsuite is run under, given ztsuite and its arguments (a job shell).
    std::string wrapper;
};

// Limits the size of any file the running child pid writes from now on, as a full disk would.
inline void SetFileSizeLimit(pid_t pid, std::uint64_t bytes) {
    rlimit limit{};
    ::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0)
        throw std::runtime_error(std::string("prlimit failed: ") + std::strerror(errno));
}

// A folder of its own per test: suites, the test library beside them, logs, lock and record files.
class CRunnerFolder : public CTempFolder {
public:
    CRunnerFolder() : CTempFolder("zt_runner") {}

    const fs::path& Root() const { return Path(); }
    fs::path Logs() const { return Root() / "logs"; }
    fs::path LockFile() const { return Root() / "ztsuite.lock"; }
    fs::path RecordFile() const { return Root() / "calls.txt"; }

    // A suite file with the recording library linked beside it, as a user keeps them.
    fs::path WriteSuite(const std::string& name, const std::string& document) const {
        const fs::path file = Write(name, document);
        const fs::path link = file.parent_path() / kLibraryName;
        if (!fs::exists(link))
            fs::create_symlink(fs::path(ZTSUITE_TEST_LIB_DIR) / kLibraryName, link);
        return file;
    }

    // The calls the test library recorded so far, one per line.
    std::vector<std::string> Calls() const { return Lines(ReadText(RecordFile())); }

    // The per-run sub-folders under the logs folder.
    std::vector<fs::path> RunFolders() const {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Logs(), ec))
            if (entry.is_directory())
                folders.push_back(entry.path());
        return folders;
    }

    // ztsuite with args, plus "--logs <logs> --color never" when withDefaults; waits for it to end.
    CRun Run(std::vector<std::string> args, const CSpawnOptions& options = {}, bool withDefaults = true);

    // Starts ztsuite and returns at once; Finish waits for it.
    pid_t Start(std::vector<std::string> args, const CSpawnOptions& options = {}, bool withDefaults = true);
    CRun Finish(pid_t pid);
    // What the latest ztsuite has written to its standard output so far.
    std::string OutputSoFar() const { return ReadText(Root() / ("stdout." + std::to_string(m_Runs))); }

private:
    int m_Runs = 0;
    std::chrono::steady_clock::time_point m_Started;
};

inline pid_t CRunnerFolder::Start(std::vector<std::string> args, const CSpawnOptions& options,
                                  bool withDefaults) {
    if (withDefaults) {
        for (const char* a : {"--logs", "", "--color", "never"})
            args.push_back(a);
        args[args.size() - 3] = Logs().string();
    }
    std::vector<std::string> all = {ZTSUITE_BIN};
    if (!options.wrapper.empty())
        all.insert(all.begin(), options.wrapper);
    all.insert(all.end(), args.begin(), args.end());
    // A whole test program run once more in another mode (ctest sets this: --in-process).
    if (const char* extra = std::getenv("ZT_RUNNER_EXTRA_ARGS"); extra && *extra && !args.empty() && args[0] == "run")
        all.push_back(extra);
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's environment: ours, with the lock and record files of this test and the extras, and
    // without the sharding variables that a sharded test binary may have been given itself.
    std::vector<std::pair<std::string, std::string>> set = {
        {"ZTSUITE_LOCK_FILE", LockFile().string()}, {"ZT_RUNNER_RECORD", RecordFile().string()}};
    // An extra of the same name replaces this test's own (a test that chooses its own lock file).
    for (const auto& extra : options.env) {
        const auto same = std::find_if(set.begin(), set.end(), [&](const auto& s) { return s.first == extra.first; });
        if (same != set.end())
            same->second = extra.second;
        else
            set.push_back(extra);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : set)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        for (const char* name : {"GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "TEST_SHARD_INDEX=",
                                 "TEST_TOTAL_SHARDS=", "TEST_SHARD_STATUS_FILE="})
            replaced = replaced || entry.rfind(name, 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    ++m_Runs;
    const std::string out = (Root() / ("stdout." + std::to_string(m_Runs))).string();
    const std::string err = (Root() / ("stderr." + std::to_string(m_Runs))).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
    if (options.output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY, 0);
    if (options.error.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 2, options.error.c_str(), O_WRONLY, 0);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    m_Started = std::chrono::steady_clock::now();
    // The child inherits an ignored signal; the test's own process ignores it only while it spawns.
    struct sigaction savedXfsz {};
    if (options.ignoreFileSizeSignal) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &savedXfsz);
    }
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (options.ignoreFileSizeSignal)
        ::sigaction(SIGXFSZ, &savedXfsz, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error(std::string("posix_spawn failed for " ZTSUITE_BIN ": ") + std::strerror(rc) +
                                 " (ctest installs it before these tests run)");
    return pid;
}

inline CRun CRunnerFolder::Finish(pid_t pid) {
    CRun run;
    // Bounded: a ztsuite that hangs fails the test instead of blocking the whole run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const pid_t done = ::waitpid(pid, &run.status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &run.status, 0);
            ADD_FAILURE() << "ztsuite did not end within 60 s; killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Started).count();
    run.out = ReadText(Root() / ("stdout." + std::to_string(m_Runs)));
    run.err = ReadText(Root() / ("stderr." + std::to_string(m_Runs)));
    // In the sanitizer build the child reports its own faults here, whatever its exit status.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_EQ(run.err.find(report), std::string::npos) << run.err;
    return run;
}

// A sanitizer build must let the worker die of its own signals, as a plain build does; the run
// itself is still checked.
inline CSpawnOptions LetWorkersCrash() {
    CSpawnOptions options;
    options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_abort=0:abort_on_error=0"});
    return options;
}

// What libzt_runner_load_fault.so does while it loads, chosen by ZT_LOAD_FAULT, and the cause a failed
// load gives for it.
struct CLoadFault {
    const char* fault;
    const char* cause;
};
inline constexpr CLoadFault kLoadFaults[] = {
    {"crash", "the library's loading crashed: SIGSEGV"},
    {"exit", "the library's loading exited with status 4"},
    {"throw", "the library's loading threw an exception: the library's set-up failed"},
};

inline CRun CRunnerFolder::Run(std::vector<std::string> args, const CSpawnOptions& options, bool withDefaults) {
    return Finish(Start(std::move(args), options, withDefaults));
}

// The parts of a JUnit report the tests look at.
struct CReport {
    bool read = false;
    int testcases = 0;
    int failures = 0; // <failure> elements
    int errors = 0;   // <error> elements
    std::vector<std::string> names;
    std::string testsAttribute; // "tests" of the first <testsuite>
};

inline void WalkReport(xmlNode* node, CReport& report) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reinterpret_cast<const char*>(node->name);
        if (name == "testcase") {
            ++report.testcases;
            if (xmlChar* n = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"))) {
                report.names.push_back(reinterpret_cast<const char*>(n));
                xmlFree(n);
            }
        } else if (name == "failure") {
            ++report.failures;
        } else if (name == "error") {
            ++report.errors;
        } else if (name == "testsuite" && report.testsAttribute.empty()) {
            if (xmlChar* t = xmlGetProp(node, reinterpret_cast<const xmlChar*>("tests"))) {
                report.testsAttribute = reinterpret_cast<const char*>(t);
                xmlFree(t);
            }
        }
        WalkReport(node->children, report);
    }
}

inline CReport ReadReport(const fs::path& file) {
    CReport report;
    xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return report;
    report.read = true;
    WalkReport(xmlDocGetRootElement(doc), report);
    xmlFreeDoc(doc);
    return report;
}

// Each test case of a JUnit report by name: its children's names and their messages.
struct CCaseElements {
    std::vector<std::string> elements; // the children of the test case, by name
    std::string messages;              // their messages, joined by "|"
};

inline std::map<std::string, CCaseElements> CaseElements(const fs::path& report) {
    std::map<std::string, CCaseElements> cases;
    xmlDoc* doc = xmlReadFile(report.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return cases;
    std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            if (std::string(reinterpret_cast<const char*>(node->name)) == "testcase") {
                xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"));
                CCaseElements& c = cases[reinterpret_cast<const char*>(name)];
                xmlFree(name);
                for (xmlNode* child = node->children; child; child = child->next) {
                    if (child->type != XML_ELEMENT_NODE)
                        continue;
                    c.elements.push_back(reinterpret_cast<const char*>(child->name));
                    if (xmlChar* message = xmlGetProp(child, reinterpret_cast<const xmlChar*>("message"))) {
                        c.messages += std::string(c.messages.empty() ? "" : "|") + reinterpret_cast<const char*>(message);
                        xmlFree(message);
                    }
                }
            }
            walk(node->children);
        }
    };
    walk(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return cases;
}

// Empty when file is valid against the JUnit schema, else libxml2's complaints.
inline std::string SchemaErrors(const fs::path& file) {
    std::string errors;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(ZTSUITE_JUNIT_XSD);
    xmlSchemaPtr schema = parser ? xmlSchemaParse(parser) : nullptr;
    xmlSchemaValidCtxtPtr valid = schema ? xmlSchemaNewValidCtxt(schema) : nullptr;
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!valid)
        errors = "cannot read the schema " ZTSUITE_JUNIT_XSD;
    else if (!doc)
        errors = "not well-formed: " + file.string();
    else {
        xmlSchemaSetValidStructuredErrors(
            valid,
            [](void* out, xmlError* error) {
                *static_cast<std::string*>(out) += std::to_string(error->line) + ": " + error->message;
            },
            &errors);
        if (xmlSchemaValidateDoc(valid, doc) != 0 && errors.empty())
            errors = "invalid";
    }
    xmlFreeDoc(doc);
    xmlSchemaFreeValidCtxt(valid);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
    return errors;
}

} // namespace runner_test
