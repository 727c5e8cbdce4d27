// trellow-sim --itm: what the itm-printf image prints over the ITM lands
// in the file (or on stderr for -) as SWO output reads, the port TER
// leaves off absent; a run whose firmware never enables the ITM writes
// nothing there and leaves stdout as it was.
#include <gtest/gtest.h>

#include "tests/cli/cli_support.h"

using namespace trellow::cli_tests;

namespace {

constexpr const char* kItmText = "itm line 1 of 3\nitm line 2 of 3\nitm line 3 of 3\n[itm 3] 0x0000002a\n";

TEST(CliItm, PortZeroAsTextOtherPortsTaggedInTheFile)
{
    const std::string file = (trellow::test::TinyElf::dir() / "itm.txt").string();
    const Outcome o = sim({test_image("itm-printf"), "--lines", "1", "--itm", file, "--quiet"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "itm: done\r\n");
    EXPECT_EQ(read_text(file), kItmText);
}

TEST(CliItm, DashWritesToStderr)
{
    const Outcome o = sim({test_image("itm-printf"), "--lines", "1", "--itm", "-", "--quiet"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, kItmText);
}

TEST(CliItm, FirmwareThatNeverEnablesTheItmWritesNothing)
{
    const std::string file = (trellow::test::TinyElf::dir() / "itm_none.txt").string();
    const Outcome o = sim({kFirmware, "--lines", "3", "--itm", file, "--quiet"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "counter = 0\r\ncounter = 1\r\ncounter = 2\r\n");
    EXPECT_EQ(read_text(file), "");
}

TEST(CliItm, AnUnwritableFileIsRefusedBeforeTheRun)
{
    const Outcome o = sim({kFirmware, "--lines", "1", "--itm", "/nonexistent/dir/itm.txt"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("--itm"), std::string::npos) << o.err;
}

} // namespace
