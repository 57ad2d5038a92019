// The command-line host: registers a headless main window, tree and output pane, loads a suite,
// applies the operator's selection, runs it with live output on the terminal, and reports.
#pragma once

#include "runner/RunnerOptions.h"

#include <cstdio>
#include <memory>
#include <string>

class CSuiteHost {
public:
    // out receives the live output, listings and the summary; err receives messages and prompts.
    CSuiteHost(const CRunnerOptions& options, std::FILE* out, std::FILE* err);
    ~CSuiteHost();
    CSuiteHost(const CSuiteHost&) = delete;
    CSuiteHost& operator=(const CSuiteHost&) = delete;

    // Each returns the process exit status: 0 passed, 1 failed or did not run to the end,
    // 2 could not be loaded.
    int Run();
    int List();
    int Check();

    // The process ends with this host: its destruction then leaves the loaded suite (the tree, its
    // nodes, the document) to the end of the process, which takes it back at once instead of piece by
    // piece. Everything else the host set up is undone as usual.
    void EndsWithProcess();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
