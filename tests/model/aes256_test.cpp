// The AES accelerator against the published vectors: FIPS-197's appendix C
// for the three key lengths (encrypt, decrypt, and decrypt with a key the
// block made), NIST SP 800-38A's for the cipher modes, driven through the
// trigger lines as a DMA controller would; its timing, flags and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/blocks/aes256.h"
#include "tests/model/model_fixture.h"

namespace trellow::sim::test {
namespace {

// Drives the simulated AES block purely through register reads and writes and compares what comes
// out as hex text. The usual order is to set the operation and key length, write the key, write a
// block, which starts the work, then move the clock to the next deadline and read the result. Hex
// helpers turn vectors into bytes and back, and a shared fixture holds the register steps that the
// single tests and the two table-driven suites build on. The mode tests differ in that listeners
// on the trigger outputs feed and empty the block while the clock runs.
constexpr unsigned kAesIrq = 28;

// Two digits make one byte, so "0011" gives 0x00, 0x11. An odd last digit is dropped and an empty
// text gives no bytes.
std::vector<std::uint8_t> bytes(std::string_view hex_text)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex_text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex_text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Digits come out in lower case, so expected values must be written in lower case to compare
// equal.
std::string text(const std::vector<std::uint8_t>& b)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t v : b) {
        out += kDigits[v >> 4];
        out += kDigits[v & 15];
    }
    return out;
}

class Aes : public Models {
protected:
    Peripheral& aes = block("AES256");

    std::uint32_t ctl0() { return aes.read(Aes256::AESACTL0, 2); }
    std::uint32_t stat() { return aes.read(Aes256::AESASTAT, 2); }
    // The whole register is written, so any bit not passed in `extra`, such as the interrupt
    // enable, is written as 0.
    void configure(Aes256::Op op, std::size_t key_bytes, std::uint32_t extra = 0)
    {
        // 32 bytes select 2, 24 select 1, and any other length falls to 0, the 16-byte setting.
        const std::uint32_t kl = key_bytes == 32 ? 2 : key_bytes == 24 ? 1 : 0;
        aes.write(Aes256::AESACTL0, 2, Aes256::Ctl0::OP.place(op) | Aes256::Ctl0::KL.place(kl) | extra);
    }
    // A halfword at a time, the first byte in the low half.
    void put(std::uint32_t reg, const std::vector<std::uint8_t>& b)
    {
        // Needs an even number of bytes, since b[i + 1] is read for each i. The bytes 0x00, 0x11
        // go out as the halfword 0x1100.
        for (std::size_t i = 0; i < b.size(); i += 2) aes.write(reg, 2, b[i] | (static_cast<std::uint32_t>(b[i + 1]) << 8));
    }
    // Eight halfword reads empty the 16-byte output, low byte first, mirroring put(). The reads
    // have side effects on the flags, so check the ready flag before calling this.
    std::vector<std::uint8_t> take()
    {
        std::vector<std::uint8_t> out;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint32_t h = aes.read(Aes256::AESADOUT, 2);
            out.push_back(static_cast<std::uint8_t>(h));
            out.push_back(static_cast<std::uint8_t>(h >> 8));
        }
        return out;
    }
    // Jumps to the nearest deadline on the clock, which these tests take to be the end of the AES
    // operation. The assertion leaves only this helper, so a test carries on after it fails.
    void run_until_ready()
    {
        const std::optional<Cycles> due = clock.next_deadline();
        ASSERT_TRUE(due.has_value());
        clock.advance_to(*due);
    }
};

// One key length: `key` and `cipher` are hex text, and `name` becomes the test's suffix.
struct Fips197Row {
    const char* name;
    const char* key;
    const char* cipher;
};

class AesFips197 : public Aes, public ::testing::WithParamInterface<Fips197Row> {};

constexpr const char* kPlain = "00112233445566778899aabbccddeeff";

TEST_P(AesFips197, EncryptsTheAppendixBlock)
{
    const auto key = bytes(GetParam().key);
    configure(Aes256::Encrypt, key.size());
    put(Aes256::AESAKEY, key);
    EXPECT_NE(stat() & Aes256::Stat::KEYWR.mask(), 0u);
    // Taken before the data goes in, because the last halfword of the block starts the operation
    // and the busy time is measured from there.
    const Cycles start = clock.now();
    put(Aes256::AESADIN, bytes(kPlain));
    EXPECT_NE(stat() & Aes256::Stat::BUSY.mask(), 0u);
    run_until_ready();
    EXPECT_EQ(clock.now() - start, Aes256::busy_cycles(Aes256::Encrypt, static_cast<unsigned>(key.size())));
    EXPECT_EQ(stat() & Aes256::Stat::BUSY.mask(), 0u);
    EXPECT_NE(ctl0() & Aes256::Ctl0::RDYIFG.mask(), 0u);
    // The ready flag is checked before this and again after it, because take() is what clears it.
    EXPECT_EQ(text(take()), GetParam().cipher);
    EXPECT_NE(stat() & Aes256::Stat::DOUTRD.mask(), 0u);
    EXPECT_EQ(ctl0() & Aes256::Ctl0::RDYIFG.mask(), 0u) << "reading the output clears the flag";
    expect_no_errors();
}

TEST_P(AesFips197, DecryptsWithTheCipherKey)
{
    const auto key = bytes(GetParam().key);
    configure(Aes256::Decrypt, key.size());
    put(Aes256::AESAKEY, key);
    put(Aes256::AESADIN, bytes(GetParam().cipher));
    run_until_ready();
    EXPECT_EQ(text(take()), kPlain);
    expect_no_errors();
}

// The key the block makes stands in for the cipher key: later blocks
// decrypt with it under AESOP 3, without the key being written again.
TEST_P(AesFips197, DecryptsWithTheKeyItMade)
{
    const auto key = bytes(GetParam().key);
    configure(Aes256::MakeDecryptionKey, key.size());
    put(Aes256::AESAKEY, key);
    EXPECT_NE(stat() & Aes256::Stat::BUSY.mask(), 0u) << "the last key byte starts the key's making";
    run_until_ready();
    EXPECT_NE(ctl0() & Aes256::Ctl0::RDYIFG.mask(), 0u);
    configure(Aes256::DecryptWithMadeKey, key.size());
    // The second round shows that the made key survives a decryption and serves again.
    for (int round = 0; round < 2; ++round) {
        put(Aes256::AESADIN, bytes(GetParam().cipher));
        run_until_ready();
        EXPECT_EQ(text(take()), kPlain) << round;
    }
    expect_no_errors();
}

// The keys have 32, 48 and 64 digits, so 16, 24 and 32 bytes, which makes configure() choose key
// lengths 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    AppendixC, AesFips197,
    ::testing::Values(Fips197Row{"aes128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
                      Fips197Row{"aes192", "000102030405060708090a0b0c0d0e0f1011121314151617",
                                 "dda97ca4864cdfe06eaf70a0ec0d7191"},
                      Fips197Row{"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                 "8ea2b7ca516745bfeafc49904b496089"}),
    [](const auto& row) { return std::string(row.param.name); });

// The ready flag reaches interrupt 28 while AESRDYIE is set.
TEST_F(Aes, ReadyInterrupt)
{
    const auto key = bytes("000102030405060708090a0b0c0d0e0f");
    configure(Aes256::Encrypt, key.size(), Aes256::Ctl0::RDYIE.mask());
    put(Aes256::AESAKEY, key);
    put(Aes256::AESADIN, bytes(kPlain));
    EXPECT_FALSE(nvic.line(kAesIrq));
    run_until_ready();
    EXPECT_TRUE(nvic.line(kAesIrq));
    // One halfword of the output is enough to drop the interrupt line; the other seven need not be
    // read.
    aes.read(Aes256::AESADOUT, 2);
    EXPECT_FALSE(nvic.line(kAesIrq));
    expect_no_errors();
}

// Counters in halfwords, a byte at a time too, and the XOR inputs: a
// block XORed in by AESAXDIN is encrypted as the XOR of it and the state.
TEST_F(Aes, ByteWritesAndTheXorInputs)
{
    const auto key = bytes("000102030405060708090a0b0c0d0e0f");
    configure(Aes256::Encrypt, key.size());
    // Byte writes alternate between the register's low and high address. Six bytes make three
    // halfwords, hence the count of 3 below.
    for (unsigned i = 0; i < 6; ++i) aes.write(Aes256::AESAKEY + (i % 2), 1, key[i]);
    EXPECT_EQ(Aes256::Stat::KEYCNT.get(stat()), 3u);
    for (unsigned i = 6; i < 16; ++i) aes.write(Aes256::AESAKEY + (i % 2), 1, key[i]);
    EXPECT_NE(stat() & Aes256::Stat::KEYWR.mask(), 0u);
    // State 0 after reset: AESAXIN puts the block in, AESAXDIN with zeros
    // XORs nothing more and starts.
    put(Aes256::AESAXIN, bytes(kPlain));
    EXPECT_NE(stat() & Aes256::Stat::DINWR.mask(), 0u);
    EXPECT_EQ(stat() & Aes256::Stat::BUSY.mask(), 0u) << "AESAXIN starts nothing";
    // XOR with zeros leaves the state as the plaintext, so the result must equal the ordinary
    // ciphertext for this key.
    put(Aes256::AESAXDIN, std::vector<std::uint8_t>(16, 0));
    run_until_ready();
    EXPECT_EQ(text(take()), "69c4e0d86a7b0430d8cdb78070b4c55a");
    expect_no_errors();
}

TEST_F(Aes, AccessesWhileBusyAreErrors)
{
    const auto key = bytes("000102030405060708090a0b0c0d0e0f");
    configure(Aes256::Encrypt, key.size());
    put(Aes256::AESAKEY, key);
    put(Aes256::AESADIN, bytes(kPlain));
    // A read while busy gives 0 as well as an error, so no half-made output is seen.
    EXPECT_EQ(aes.read(Aes256::AESADOUT, 2), 0u);
    expect_one_error("AES256", Aes256::AESADOUT);
    aes.write(Aes256::AESADIN, 2, 0x1234);
    expect_one_error("AES256", Aes256::AESADIN);
    configure(Aes256::Decrypt, key.size());
    expect_one_error("AES256", Aes256::AESACTL0);
    EXPECT_NE(ctl0() & Aes256::Ctl0::ERRFG.mask(), 0u);
    EXPECT_EQ(Aes256::Ctl0::OP.get(ctl0()), Aes256::Encrypt) << "the operation stays while busy";
    run_until_ready();
    EXPECT_EQ(text(take()), "69c4e0d86a7b0430d8cdb78070b4c55a") << "the refused writes changed nothing";
    // This runs after the operation has ended: writing the status register is an error even when
    // the block is idle.
    aes.write(Aes256::AESASTAT, 2, 1);
    expect_one_error("AES256", Aes256::AESASTAT);
}

TEST_F(Aes, ABlockBeforeAKeyIsAnError)
{
    // All eight halfwords are written, yet one error is expected for the block and nothing starts.
    put(Aes256::AESADIN, bytes(kPlain));
    expect_one_error("AES256", Aes256::AESADIN);
    EXPECT_EQ(stat() & Aes256::Stat::BUSY.mask(), 0u);
}

TEST_F(Aes, SoftwareResetForgetsTheKey)
{
    const auto key = bytes("000102030405060708090a0b0c0d0e0f");
    configure(Aes256::Encrypt, key.size(), Aes256::Ctl0::RDYIE.mask());
    put(Aes256::AESAKEY, key);
    // The current settings are written back along with the reset bit, so the write itself does not
    // change them. The status must then read 0, with the key-written flag gone.
    aes.write(Aes256::AESACTL0, 2, ctl0() | Aes256::Ctl0::SWRST.mask());
    EXPECT_EQ(stat(), 0u);
    EXPECT_EQ(ctl0(), Aes256::Ctl0::RDYIE.mask()) << "configuration kept, SWRST self-clearing";
    expect_no_errors();
}

// NIST SP 800-38A, appendix F, AES-128, the first two blocks of each mode.
struct ModeRow {
    const char* name;
    Aes256::Mode mode;
    Aes256::Op op;
    // Hex text of two 16-byte blocks, 64 digits, as is `out`.
    const char* in;
    const char* out;
};

class AesModes : public Aes, public ::testing::WithParamInterface<ModeRow> {};

constexpr const char* kSp800Key = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kSp800Iv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kSp800Plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";

TEST_P(AesModes, RunsTheModeThroughItsTriggers)
{
    const ModeRow& row = GetParam();
    const auto key = bytes(kSp800Key);
    const auto in = bytes(row.in);
    configure(row.op == Aes256::Encrypt ? Aes256::Encrypt : Aes256::Decrypt, key.size(),
              Aes256::Ctl0::CM.place(row.mode) | Aes256::Ctl0::CMEN.mask());
    put(Aes256::AESAKEY, key);
    // Loads the initialization vector into the state without starting anything. The ECB row gets
    // it too and still expects plain ECB output.
    put(Aes256::AESAXIN, bytes(kSp800Iv));
    std::size_t next = 0;
    std::vector<std::uint8_t> out;
    int inputs_asked = 0, outputs_ready = 0;
    // What a DMA controller's two channels would do on the triggers.
    aes.output("TRIGGER1")->driven.listen([&](bool high) {
        // The listener hears both edges of the line; only the rising one is a request.
        if (!high) return;
        ++inputs_asked;
        // Takes bytes 0 to 15 on the first request and 16 to 31 on the second. A third would run
        // past the input, so the block count written below must match its length.
        put(Aes256::AESADIN, {in.begin() + static_cast<long>(next), in.begin() + static_cast<long>(next + 16)});
        next += 16;
    });
    aes.output("TRIGGER0")->driven.listen([&](bool high) {
        if (!high) return;
        ++outputs_ready;
        // Emptying the output here, inside the trigger, keeps the blocks in order in `out`.
        const auto block = take();
        out.insert(out.end(), block.begin(), block.end());
    });
    // Asks for two blocks. Both listeners must be attached before this, or a request could go
    // unheard. The loop after it runs until no deadline is left.
    aes.write(Aes256::AESACTL1, 2, 2);
    while (clock.next_deadline()) clock.advance_to(*clock.next_deadline());
    EXPECT_EQ(text(out), row.out);
    EXPECT_EQ(inputs_asked, 2);
    EXPECT_EQ(outputs_ready, 2);
    EXPECT_EQ(aes.read(Aes256::AESACTL1, 2), 0u) << "the count runs down";
    expect_no_errors();
}

constexpr const char* kCbcCipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";
// The first block equals CFB's, since both XOR the plaintext with the encrypted vector. They part
// in the second, where OFB feeds back the cipher's output and CFB the ciphertext.
constexpr const char* kOfbCipher = "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825";
constexpr const char* kCfbCipher = "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b";

// The CBC, OFB and CFB decrypt rows swap the input and output of their encrypt rows; ECB is run
// for encryption only.
INSTANTIATE_TEST_SUITE_P(
    Sp800_38A, AesModes,
    ::testing::Values(ModeRow{"cbc_encrypt", Aes256::Cbc, Aes256::Encrypt, kSp800Plain, kCbcCipher},
                      ModeRow{"cbc_decrypt", Aes256::Cbc, Aes256::Decrypt, kCbcCipher, kSp800Plain},
                      ModeRow{"ofb_encrypt", Aes256::Ofb, Aes256::Encrypt, kSp800Plain, kOfbCipher},
                      ModeRow{"ofb_decrypt", Aes256::Ofb, Aes256::Decrypt, kOfbCipher, kSp800Plain},
                      ModeRow{"cfb_encrypt", Aes256::Cfb, Aes256::Encrypt, kSp800Plain, kCfbCipher},
                      ModeRow{"cfb_decrypt", Aes256::Cfb, Aes256::Decrypt, kCfbCipher, kSp800Plain},
                      ModeRow{"ecb_encrypt", Aes256::Ecb, Aes256::Encrypt,
                              "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
                              "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace trellow::sim::test
