// Runs a program of the build (vandro-patch) or of the system (groff, man) as a child
// process and collects what it printed and how it ended.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "sim/temp_dir.h"

namespace vandro::tooltest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// `beforeExec` runs in the child just before exec (to set limits or signals).
RunResult runProgram(const std::vector<std::string>& argv, const std::function<void()>& beforeExec = {});

// The vandro-patch binary built next to the test program.
std::string patchBinary();
// The source tree's docs directory.
std::string docsDirectory();

using ScratchDir = test::TempDir;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace vandro::tooltest
