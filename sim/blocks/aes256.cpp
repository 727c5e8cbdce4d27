/*
 * Collects key and data bytes written to the registers, works out a result as soon as the last
 * byte is in, and shows it only when a clock event fires. key_byte() and data_byte() fill the
 * buffers and call start(), which queues that event; the event moves result_ into state_, and
 * out_byte() hands state_ back byte by byte. A nonzero event_ is what busy means throughout. The
 * key must be whole before a block's last byte arrives, and a cipher-mode run needs CMEN and the
 * IV in place before its block count is written.
 */
#include "sim/blocks/aes256.h"

#include <span>

namespace trellow::sim {

namespace {
using Ctl0 = Aes256::Ctl0;
using Stat = Aes256::Stat;

// These fields are refused a change while busy and survive SWRST.
constexpr std::uint32_t kConfig = Ctl0::OP.mask() | Ctl0::KL.mask() | Ctl0::CM.mask();
constexpr std::uint32_t kCtl0Writable =
    kConfig | Ctl0::SWRST.mask() | Ctl0::RDYIFG.mask() | Ctl0::ERRFG.mask() | Ctl0::RDYIE.mask() | Ctl0::CMEN.mask();

// The fields by the names the model gives them, the block's AES prefix
// left off.
constexpr NamedField kCtl0Fields[] = {
    TRELLOW_NAMED_FIELD(Ctl0, OP),    TRELLOW_NAMED_FIELD(Ctl0, KL),     TRELLOW_NAMED_FIELD(Ctl0, CM),
    TRELLOW_NAMED_FIELD(Ctl0, SWRST), TRELLOW_NAMED_FIELD(Ctl0, RDYIFG), TRELLOW_NAMED_FIELD(Ctl0, ERRFG),
    TRELLOW_NAMED_FIELD(Ctl0, RDYIE), TRELLOW_NAMED_FIELD(Ctl0, CMEN),
};
constexpr NamedField kCtl1Fields[] = {TRELLOW_NAMED_FIELD(Aes256::Ctl1, BLKCNT)};
constexpr NamedField kStatFields[] = {
    TRELLOW_NAMED_FIELD(Stat, BUSY),   TRELLOW_NAMED_FIELD(Stat, KEYWR),  TRELLOW_NAMED_FIELD(Stat, DINWR),
    TRELLOW_NAMED_FIELD(Stat, DOUTRD), TRELLOW_NAMED_FIELD(Stat, KEYCNT), TRELLOW_NAMED_FIELD(Stat, DINCNT),
    TRELLOW_NAMED_FIELD(Stat, DOUTCNT),
};

// Key, data in and the XOR inputs are write-only: they read 0 and hold
// nothing a read could see. STAT and DOUT reflect the block's state.
constexpr Register kRegisters[] = {
    {.offset = Aes256::AESACTL0, .name = "AESACTL0", .widths = W8 | W16, .writable = kCtl0Writable,
     .fields = kCtl0Fields},
    {.offset = Aes256::AESACTL1, .name = "AESACTL1", .widths = W8 | W16, .writable = Aes256::Ctl1::BLKCNT.mask(),
     .fields = kCtl1Fields},
    {.offset = Aes256::AESASTAT, .name = "AESASTAT", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0,
     .fields = kStatFields},
    {.offset = Aes256::AESAKEY, .name = "AESAKEY", .widths = W8 | W16, .writable = 0xFFFF, .holds = 0},
    {.offset = Aes256::AESADIN, .name = "AESADIN", .widths = W8 | W16, .writable = 0xFFFF, .holds = 0},
    {.offset = Aes256::AESADOUT, .name = "AESADOUT", .widths = W8 | W16, .access = Access::ReadOnly, .holds = 0},
    {.offset = Aes256::AESAXDIN, .name = "AESAXDIN", .widths = W8 | W16, .writable = 0xFFFF, .holds = 0},
    {.offset = Aes256::AESAXIN, .name = "AESAXIN", .widths = W8 | W16, .writable = 0xFFFF, .holds = 0},
};
static_assert(well_formed(kRegisters));

aes::Block xored(const aes::Block& a, const aes::Block& b)
{
    aes::Block out{};
    for (unsigned i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
}
} // namespace

Aes256::Aes256(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(irq_);
    declare_output(trigger0_);
    declare_output(trigger1_);
    reset();
}

// software_reset() leaves the interrupt line alone, so level_ and irq_ are set low together here;
// update_line() relies on the two agreeing.
void Aes256::reset()
{
    Peripheral::reset();
    clock().cancel(event_);
    event_ = 0;
    software_reset();
    level_ = false;
    irq_.reset_to(false);
}

// Cancelling the event drops a result still in result_, so an operation cut short never reaches
// state_. Callers must bring the interrupt line up to date afterwards.
void Aes256::software_reset()
{
    clock().cancel(event_);
    event_ = 0;
    state_ = input_ = chain_ = result_ = {};
    key_ = {};
    key_in_ = data_in_ = data_out_ = 0;
    key_written_ = data_written_ = out_read_ = false;
    blocks_left_ = 0;
    stored(AESACTL0) &= ~(Ctl0::RDYIFG.mask() | Ctl0::ERRFG.mask() | Ctl0::SWRST.mask());
    stored(AESACTL1) = 0;
}

Cycles Aes256::busy_cycles(Op op, unsigned key_bytes)
{
    const unsigned i = key_bytes == 32 ? 2 : key_bytes == 24 ? 1 : 0;
    constexpr Cycles kPlain[] = {168, 204, 234};
    constexpr Cycles kWithKeyMade[] = {214, 250, 288};
    return op == Decrypt ? kWithKeyMade[i] : kPlain[i];
}

// A KL of 3 counts as 128 bits.
unsigned Aes256::key_bytes() const
{
    const std::uint32_t kl = Ctl0::KL.get(ctl0());
    return kl == 2 ? 32 : kl == 1 ? 24 : 16;
}

std::uint32_t Aes256::peek(const Register& r) const
{
    switch (r.offset) {
    case AESASTAT:
        // The counters hold bytes and the fields show halfwords, rounded down: 5 key bytes read as
        // KEYCNT 2. Each counter returns to 0 when its key or block completes, so a full one reads
        // 0 with its flag set.
        return Stat::BUSY.place(busy()) | Stat::KEYWR.place(key_written_) | Stat::DINWR.place(data_written_) |
               Stat::DOUTRD.place(out_read_) | Stat::KEYCNT.place((key_in_ / 2) % 16) |
               Stat::DINCNT.place((data_in_ / 2) % 16) | Stat::DOUTCNT.place((data_out_ / 2) % 16);
    case AESADOUT:
        if (busy()) return 0;
        // The next two unread bytes, the earlier one low, without moving data_out_; only read()
        // consumes output.
        return state_[data_out_ % 16] | (static_cast<std::uint32_t>(state_[(data_out_ + 1) % 16]) << 8);
    default: return stored(r);
    }
}

// Returns true when the caller must drop the access. ERRFG plays no part in the interrupt level,
// so the line needs no update.
bool Aes256::refuse_while_busy(std::uint32_t offset, const char* what)
{
    if (!busy()) return false;
    stored(AESACTL0) |= Ctl0::ERRFG.mask();
    guest_error(offset, std::string(what) + " while AESBUSY is set: ignored, AESERRFG set");
    return true;
}

std::uint32_t Aes256::read(std::uint32_t offset, unsigned size)
{
    const Register* r = find(offset);
    if (r == nullptr || r->offset != AESADOUT) return Peripheral::read(offset, size);
    if (access(offset, size) == nullptr) return 0;
    if (refuse_while_busy(offset, "AESADOUT read")) return 0;
    std::uint32_t v = 0;
    // A byte read at the odd address is the second byte of the halfword.
    if (size == 1 && offset % 2 == 1) ++data_out_;
    for (unsigned i = 0; i < (size == 1 ? 1u : 2u); ++i) v |= static_cast<std::uint32_t>(out_byte()) << (8 * i);
    return v;
}

std::uint8_t Aes256::out_byte()
{
    // The first byte taken acknowledges the result, so the ready flag and the interrupt drop here
    // and not at the end of the block.
    if (data_out_ % 16 == 0) {
        out_read_ = false;
        stored(AESACTL0) &= ~Ctl0::RDYIFG.mask();
        update_line();
    }
    const std::uint8_t b = state_[data_out_ % 16];
    if (++data_out_ % 16 == 0) {
        data_out_ = 0;
        // A run's block counts as done only when its 16th byte is read. With a count of 3,
        // write_ctl1() asks for the first block, the reads that leave 2 and 1 ask for the other
        // two, and the read that leaves 0 clears AESACTL1.
        out_read_ = true;
        // A cipher-mode run goes on once its output has been taken.
        if (blocks_left_ > 0 && --blocks_left_ > 0) {
            trigger1_.pulse();
        } else if (blocks_left_ == 0) {
            stored(AESACTL1) = 0;
        }
    }
    return b;
}

void Aes256::write_register(const Register& r, std::uint32_t value)
{
    switch (r.offset) {
    case AESACTL0: write_ctl0(r, value); return;
    case AESACTL1: write_ctl1(r, value); return;
    case AESAKEY:
    case AESADIN:
    case AESAXDIN:
    case AESAXIN: {
        if (refuse_while_busy(r.offset, r.offset == AESAKEY ? "AESAKEY write" : "data written")) return;
        // Moves the first byte written down to bit 0: a write covering only the upper byte has
        // first_byte 1 and shifts by 8. A halfword 0x2211 then goes in as 0x11, 0x22.
        const std::uint32_t data = value >> (8 * covered().first_byte);
        for (unsigned i = 0; i < covered().bytes; ++i) {
            const auto b = static_cast<std::uint8_t>(data >> (8 * i));
            if (r.offset == AESAKEY) key_byte(b);
            else data_byte(r.offset, b);
        }
        return;
    }
    default: store(r, value); return;
    }
}

void Aes256::write_ctl0(const Register& r, std::uint32_t value)
{
    if (Ctl0::SWRST.any(value)) {
        // The reset keeps what was being configured alongside it.
        stored(r) = value & (kConfig | Ctl0::RDYIE.mask() | Ctl0::CMEN.mask());
        software_reset();
        update_line();
        return;
    }
    const std::uint32_t before = ctl0();
    const bool refused = ((before ^ value) & kConfig) != 0 && refuse_while_busy(r.offset, "AESOP, AESKL or AESCM changed");
    // The rest of the write still takes effect. ERRFG is put into the value because the store
    // would otherwise overwrite the flag just set.
    if (refused) value = (value & ~kConfig) | (before & kConfig) | Ctl0::ERRFG.mask();
    store(r, value);
    // A new key length wants a new key.
    if (Ctl0::KL.get(before) != Ctl0::KL.get(ctl0())) {
        key_written_ = false;
        key_in_ = 0;
    }
    update_line();
}

void Aes256::write_ctl1(const Register& r, std::uint32_t value)
{
    if (blocks_left_ > 0) {
        guest_error(r.offset, "AESBLKCNT written during a cipher-mode run of " + std::to_string(blocks_left_) +
                                  " more blocks: ignored");
        return;
    }
    store(r, value);
    const std::uint32_t count = Ctl1::BLKCNT.get(value);
    if (count == 0 || !Ctl0::CMEN.any(ctl0())) return;
    // From here until the last output is read, run_mode() chains. The state becomes the first
    // chaining value, and a partly written block is dropped so the run starts on a block boundary.
    blocks_left_ = count;
    chain_ = state_;
    data_in_ = 0;
    trigger1_.pulse();
}

void Aes256::key_byte(std::uint8_t b)
{
    if (key_in_ == 0) {
        key_written_ = false;
        stored(AESACTL0) &= ~Ctl0::RDYIFG.mask();
        update_line();
    }
    key_[key_in_++] = b;
    if (key_in_ < key_bytes()) return;
    key_in_ = 0;
    key_written_ = true;
    // Only this operation starts from the key alone; the others wait for a block.
    if (Ctl0::OP.get(ctl0()) == MakeDecryptionKey) start(MakeDecryptionKey);
}

void Aes256::data_byte(std::uint32_t reg, std::uint8_t b)
{
    if (data_in_ == 0) {
        data_written_ = false;
        if (reg != AESAXIN) {
            stored(AESACTL0) &= ~Ctl0::RDYIFG.mask();
            update_line();
        }
    }
    // The three data registers share one count, so a block may mix them. AESAXIN changes state_ in
    // place, while AESAXDIN leaves it alone and puts the XOR in input_.
    const unsigned i = data_in_++;
    if (reg == AESAXIN) state_[i] ^= b;
    else input_[i] = reg == AESAXDIN ? static_cast<std::uint8_t>(b ^ state_[i]) : b;
    if (data_in_ < 16) return;
    data_in_ = 0;
    data_written_ = true;
    // Output restarts at byte 0 even if the previous block was only partly read.
    data_out_ = 0;
    if (reg == AESAXIN) return;
    if (!key_written_) {
        guest_error(reg, "a block written before a whole key: nothing done");
        return;
    }
    start(static_cast<Op>(Ctl0::OP.get(ctl0())));
}

aes::Block Aes256::run_mode(const aes::Block& in)
{
    const std::span<const std::uint8_t> key(key_.data(), key_bytes());
    const Op op = static_cast<Op>(Ctl0::OP.get(ctl0()));
    const bool decrypting = op == Decrypt || op == DecryptWithMadeKey;
    const aes::Schedule schedule = op == DecryptWithMadeKey ? aes::Schedule::from_last_words(key)
                                                            : aes::Schedule::from_key(key);
    // Outside a counted run a block is plain ECB, whatever CM says.
    const bool chained = Ctl0::CMEN.any(ctl0()) && blocks_left_ > 0;
    const Mode mode = chained ? static_cast<Mode>(Ctl0::CM.get(ctl0())) : Ecb;
    switch (mode) {
    case Ecb: return decrypting ? schedule.decrypt(in) : schedule.encrypt(in);
    case Cbc:
        if (decrypting) {
            const aes::Block out = xored(schedule.decrypt(in), chain_);
            // The next block is XORed with this ciphertext, so the input is kept, not the output.
            chain_ = in;
            return out;
        }
        chain_ = schedule.encrypt(xored(in, chain_));
        return chain_;
    case Ofb:
        // The keystream depends only on the key and the IV, so encrypting and decrypting are the
        // same step.
        chain_ = schedule.encrypt(chain_);
        return xored(in, chain_);
    case Cfb: {
        const aes::Block out = xored(in, schedule.encrypt(chain_));
        // The chain is the ciphertext either way: the input when decrypting, the output when
        // encrypting.
        chain_ = decrypting ? in : out;
        return out;
    }
    }
    return in;
}

void Aes256::start(Op op)
{
    if (op == MakeDecryptionKey) {
        const auto last = aes::Schedule::from_key(std::span<const std::uint8_t>(key_.data(), key_bytes())).last_words();
        // key_written_ stays set, so software can switch OP to DecryptWithMadeKey and write data
        // without loading a key again.
        std::copy(last.begin(), last.end(), key_.begin());
    } else {
        result_ = run_mode(input_);
    }
    const bool makes_data = op != MakeDecryptionKey;
    event_ = clock().schedule_in(busy_cycles(op, key_bytes()), [this, makes_data] {
        // Cleared first, so that whatever the interrupt or trigger sets off finds the block no
        // longer busy.
        event_ = 0;
        if (makes_data) {
            state_ = result_;
            out_read_ = false;
        }
        finish();
        // blocks_left_ falls only when output is read, so it is still 1 for the last block, which
        // gets its pulse too.
        if (makes_data && blocks_left_ > 0) trigger0_.pulse();
    });
}

void Aes256::finish()
{
    stored(AESACTL0) |= Ctl0::RDYIFG.mask();
    update_line();
}

// Call after any change to RDYIFG or RDYIE. The line is driven only when the level differs from
// level_.
void Aes256::update_line()
{
    const bool level = Ctl0::RDYIFG.any(ctl0()) && Ctl0::RDYIE.any(ctl0());
    if (level == level_) return;
    level_ = level;
    irq_.set(level);
}

} // namespace trellow::sim
