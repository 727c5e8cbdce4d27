// What the command-line tests share: the shipped image, and trellow-sim run
// as a shell would run it, with what it printed where and its exit status.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/tiny_elf.h"

namespace trellow::cli_tests {

// Exercise 5's own image: the tests read its lines and LEDs, whichever
// exercise trellow.elf was built to run.
inline const std::string kFirmware = std::string(TRELLOW_FIRMWARE_DIR) + "/trellow-exercise5.elf";

// One of the test images, built beside the shipped ones.
inline std::string test_image(const std::string& name)
{
    return std::string(TRELLOW_FIRMWARE_DIR) + "/test_images/" + name + ".elf";
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

using test::CommandResult;
using test::read_text;
using test::run_command;
using test::shell_word;

// `stdout_to`: where stdout goes instead of a file read back into out. A
// run that hangs is ended (status 124) rather than stalling the suite.
inline Outcome sim(const std::vector<std::string>& args, const std::string& stdout_to = "")
{
    const std::filesystem::path dir = test::TinyElf::dir();
    const std::filesystem::path out = dir / "stdout", err = dir / "stderr";
    std::string cmd = "timeout -k 5 60 " + shell_word(TRELLOW_SIM_PATH);
    for (const std::string& a : args) cmd.append(" ").append(shell_word(a));
    cmd.append(" >").append(shell_word(stdout_to.empty() ? out.string() : stdout_to));
    cmd.append(" 2>").append(shell_word(err.string()));
    cmd.append(" </dev/null");
    Outcome o;
    o.status = test::exit_status(std::system(cmd.c_str()));
    o.out = stdout_to.empty() ? read_text(out) : "";
    o.err = read_text(err);
    return o;
}

} // namespace trellow::cli_tests
