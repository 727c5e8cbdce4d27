// What the command-line tests share: the shipped image, and trellow-sim run
// as a shell would run it, with what it printed where and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/model/tiny_elf.h"

namespace trellow::cli_tests {

inline const std::string kFirmware = std::string(TRELLOW_FIRMWARE_DIR) + "/trellow.elf";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string shell_quote(const std::string& s)
{
    std::string q(1, '\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

// `stdout_to`: where stdout goes instead of a file read back into out. A
// run that hangs is ended (status 124) rather than stalling the suite.
inline Outcome sim(const std::vector<std::string>& args, const std::string& stdout_to = "")
{
    const std::filesystem::path dir = test::TinyElf::write_file("cli-probe", {}).parent_path();
    const std::filesystem::path out = dir / "stdout", err = dir / "stderr";
    std::string cmd = "timeout -k 5 60 " + shell_quote(TRELLOW_SIM_PATH);
    for (const std::string& a : args) cmd.append(" ").append(shell_quote(a));
    cmd.append(" >").append(shell_quote(stdout_to.empty() ? out.string() : stdout_to));
    cmd.append(" 2>").append(shell_quote(err.string()));
    cmd.append(" </dev/null");
    const int raw = std::system(cmd.c_str());
    Outcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.out = stdout_to.empty() ? slurp(out) : "";
    o.err = slurp(err);
    return o;
}

} // namespace trellow::cli_tests
