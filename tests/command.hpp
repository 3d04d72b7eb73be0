#pragma once

// Runs a shell command line, as the tests run hosts and tools: what it
// printed (standard error too) and its exit status.

#include <cstdio>
#include <map>
#include <string>

namespace test {

struct Output {
    int status;
    std::string text;
};

inline Output run_command(const std::string& line) {
    Output out{-1, {}};
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.text.append(buffer, n);
    out.status = pclose(pipe);
    return out;
}

// The same, with the environment variables given set for the command.
inline Output run_command(const std::string& line, const std::map<std::string, std::string>& env) {
    std::string assignments;
    for (const auto& [name, value] : env) assignments += name + "='" + value + "' ";
    return run_command(assignments + line);
}

}  // namespace test
