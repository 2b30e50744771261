// The argument vector for exec, made before the fork: the tests start programs from
// several threads at once, and a child that allocates can wait forever on a lock
// another thread held at the fork. The strings must outlive the exec.
#pragma once
#include <string>
#include <vector>

namespace vandro::test {

inline std::vector<char*> execArgs(const std::vector<std::string>& args) {
    std::vector<char*> v;
    v.reserve(args.size() + 1);
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

}  // namespace vandro::test
