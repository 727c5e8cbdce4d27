// AES256: the chip's AES accelerator, 16-bit registers AESACTL0, AESACTL1,
// AESASTAT, AESAKEY, AESADIN, AESADOUT, AESAXDIN and AESAXIN.
//
// Follows the chip's description of the block. AESACTL0 chooses the
// operation (AESOP: encrypt, decrypt, make the decryption key, decrypt with
// a decryption key already made), the key length (AESKL: 128, 192, 256 bits)
// and the cipher mode (AESCM: ECB, CBC, OFB, CFB, used when AESCMEN is set).
// The key goes in through AESAKEY and a block through AESADIN, a halfword
// (or byte) at a time, first byte of the standard's order in the low byte;
// the last byte of the block starts the operation. AESAXDIN XORs what is
// written with the state (the last output) and then starts; AESAXIN only
// XORs. AESADOUT gives the state back. AESASTAT counts halfwords in and out
// (KEYCNT, DINCNT, DOUTCNT, wrapping at 16) and shows BUSY, KEYWR (a whole
// key is in), DINWR and DOUTRD. The end of an operation sets AESRDYIFG,
// which AESRDYIE passes to the interrupt line; writing AESAKEY or AESADIN
// or reading AESADOUT clears it. Writing data or a key, reading the output,
// or changing AESOP/AESKL/AESCM while BUSY sets AESERRFG and is reported.
//
// "Make the decryption key" (AESOP 2) runs the key schedule and leaves its
// last words in place of the key, as the chip does; AESOP 3 decrypts with
// such a key. AESOP 1 does both for each block, and takes longer.
//
// With AESCMEN set, writing a block count into AESACTL1 runs that many
// blocks in the chosen mode, the chaining done by the block: the IV is what
// AESAXIN was given beforehand (the state, zero after reset or AESSWRST).
// The block asks for each input block with a pulse on TRIGGER1 and says an
// output block is ready with a pulse on TRIGGER0; the next input is asked
// for once the output has been read, which is how a DMA controller paces
// it. The chip's third trigger (the previous ciphertext for CBC
// decryption) is not needed here, as the model keeps that block itself.
//
// Busy times are in MCLK cycles as the family's datasheets give them
// (encrypt, decrypt with a made key, or make the key: 168, 204, 234 for
// 128/192/256 bits; decrypt from the cipher key: 214, 250, 288), one event
// on the virtual clock each; an idle block costs nothing. Simplified:
// AESSWRST clears the state, counters, key and flags but keeps AESACTL0's
// configuration bits; STAT's bits cannot be set by software.
#pragma once

#include <array>

#include "sim/blocks/aes_cipher.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

class Aes256 : public Peripheral {
public:
    enum Reg : std::uint32_t {
        AESACTL0 = 0x00,
        AESACTL1 = 0x02,
        AESASTAT = 0x04,
        AESAKEY = 0x06,
        AESADIN = 0x08,
        AESADOUT = 0x0A,
        AESAXDIN = 0x0C,
        AESAXIN = 0x0E,
    };
    struct Ctl0 {
        static constexpr Field OP{0, 2};
        static constexpr Field KL{2, 2};
        static constexpr Field CM{5, 2};
        static constexpr Field SWRST = bit(7);
        static constexpr Field RDYIFG = bit(8);
        static constexpr Field ERRFG = bit(11);
        static constexpr Field RDYIE = bit(12);
        static constexpr Field CMEN = bit(15);
    };
    struct Ctl1 {
        static constexpr Field BLKCNT{0, 8};
    };
    struct Stat {
        static constexpr Field BUSY = bit(0);
        static constexpr Field KEYWR = bit(1);
        static constexpr Field DINWR = bit(2);
        static constexpr Field DOUTRD = bit(3);
        static constexpr Field KEYCNT{4, 4};
        static constexpr Field DINCNT{8, 4};
        static constexpr Field DOUTCNT{12, 4};
    };
    enum Op : std::uint32_t { Encrypt = 0, Decrypt = 1, MakeDecryptionKey = 2, DecryptWithMadeKey = 3 };
    enum Mode : std::uint32_t { Ecb = 0, Cbc = 1, Ofb = 2, Cfb = 3 };

    explicit Aes256(const BlockContext& ctx);

    void reset() override;
    std::uint32_t read(std::uint32_t offset, unsigned size) override;

    // MCLK cycles the operation `op` takes with a key of `key_bytes`.
    static Cycles busy_cycles(Op op, unsigned key_bytes);
    bool busy() const { return event_ != 0; }

private:
    std::uint32_t peek(const Register& r) const override;
    void write_register(const Register& r, std::uint32_t value) override;

    std::uint32_t ctl0() const { return stored(AESACTL0); }
    unsigned key_bytes() const;
    void write_ctl0(const Register& r, std::uint32_t value);
    void write_ctl1(const Register& r, std::uint32_t value);
    // One byte into AESAKEY, AESADIN, AESAXDIN or AESAXIN.
    void key_byte(std::uint8_t b);
    void data_byte(std::uint32_t reg, std::uint8_t b);
    std::uint8_t out_byte();
    void start(Op op);
    void finish();
    // What the chosen mode gives for the block just in, and its next chain.
    aes::Block run_mode(const aes::Block& in);
    void software_reset();
    bool refuse_while_busy(std::uint32_t offset, const char* what);
    void update_line();

    aes::Block state_{};  // the last output, what AESADOUT reads
    aes::Block input_{};  // the block being written
    aes::Block chain_{};  // the chaining value of a cipher-mode run
    aes::Block result_{}; // what the state becomes when the operation ends
    std::array<std::uint8_t, 32> key_{};
    unsigned key_in_ = 0, data_in_ = 0, data_out_ = 0; // bytes so far
    bool key_written_ = false, data_written_ = false, out_read_ = false;
    unsigned blocks_left_ = 0; // of a cipher-mode run; 0 when none
    VirtualClock::EventId event_ = 0;
    Signal irq_{"IRQ"};
    Signal trigger0_{"TRIGGER0"}; // an output block is ready
    Signal trigger1_{"TRIGGER1"}; // the next input block is wanted
    bool level_ = false;
};

} // namespace trellow::sim
