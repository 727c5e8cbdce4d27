// --web on the command line: the port checked before the run, the address
// named once it listens, and a run that nobody looks at runs as without.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/cli/cli_support.h"

namespace trellow::cli_tests {
namespace {

// Each bad port must end with status 2 and nothing on standard output, so no run output came
// before the refusal. The messages are matched as substrings, so for -1 just the option and its
// value are pinned, not the reason.
TEST(CliWeb, RefusesABadPortBeforeTheRun)
{
    struct Case {
        std::string port, says;
    };
    for (const Case& c : {Case{"70000", "--web 70000: more than the largest allowed, 65535"},
                          Case{"abc", "--web abc: expected a whole number"}, Case{"-1", "--web -1"}}) {
        const Outcome o = sim({kFirmware, "--web", c.port, "--lines", "1"});
        EXPECT_EQ(o.status, 2) << c.port;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << c.port;
    }
}

TEST(CliWeb, APortInUseIsRefused)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, so bind picks a free port and getsockname below reads back
    // which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    // The listener must stay open until sim returns, or the port would be free again.
    const Outcome o = sim({kFirmware, "--web", port, "--lines", "1"});
    close(s);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--web " + port + ": cannot listen"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST(CliWeb, NamesItsAddressAndRunsAsWithout)
{
    const Outcome with = sim({kFirmware, "--web", "0", "--lines", "2"});
    const Outcome without = sim({kFirmware, "--lines", "2"});
    EXPECT_EQ(with.status, 0) << with.err;
    // Port 0 asks for any free port; the leading [1-9] demands the one actually bound, not the 0
    // requested.
    EXPECT_TRUE(std::regex_search(with.err, std::regex(R"(^web on http://127\.0\.0\.1:[1-9][0-9]*/\n)"))) << with.err;
    EXPECT_EQ(with.out, without.out);
    // Past the address line, the error text must match too.
    EXPECT_EQ(with.err.substr(with.err.find('\n') + 1), without.err);
}

} // namespace
} // namespace trellow::cli_tests
