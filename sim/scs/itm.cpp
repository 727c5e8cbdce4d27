/*
 * Turns firmware's stimulus port writes into events and keeps the trace enables behind a software
 * lock. Port writes are caught in write(), where the access width is still known, and go out only
 * if TRCENA, ITMENA and the port's own enable agree at that moment. Other offsets take the base
 * class's path, and write_register() applies the lock to them.
 */
#include "sim/scs/itm.h"

#include <array>

#include "sim/scs/coresight_ids.h"

namespace trellow::sim {
namespace {

using Tcr = Itm::Tcr;

constexpr std::uint32_t kPrivMask = Itm::Tpr::PRIVMASK.mask();
// BUSY is read-only.
constexpr std::uint32_t kTcrBits = Tcr::ITMENA.mask() | Tcr::TSENA.mask() | Tcr::SYNCENA.mask() | Tcr::TXENA.mask() |
                                   Tcr::SWOENA.mask() | Tcr::STALLENA.mask() | Tcr::TSPRESCALE.mask() |
                                   Tcr::GTSFREQ.mask() | Tcr::TRACEBUSID.mask();

constexpr std::array<Register, 37> kOwn = [] {
    constexpr const char* kStim[32] = {
        "STIM0",  "STIM1",  "STIM2",  "STIM3",  "STIM4",  "STIM5",  "STIM6",  "STIM7",  "STIM8",  "STIM9",  "STIM10",
        "STIM11", "STIM12", "STIM13", "STIM14", "STIM15", "STIM16", "STIM17", "STIM18", "STIM19", "STIM20", "STIM21",
        "STIM22", "STIM23", "STIM24", "STIM25", "STIM26", "STIM27", "STIM28", "STIM29", "STIM30", "STIM31"};
    std::array<Register, 37> t{};
    // A port takes bytes, halfwords and words; it reads FIFOREADY.
    for (std::uint32_t n = 0; n < 32; ++n)
        t[n] = {.offset = Itm::STIM0 + 4 * n, .name = kStim[n], .widths = W8 | W16 | W32,
                .reset = Itm::Stim::FIFOREADY.mask(), .writable = ~0u, .holds = 0};
    t[32] = {.offset = Itm::TER, .name = "TER", .widths = W32, .writable = ~0u};
    t[33] = {.offset = Itm::TPR, .name = "TPR", .widths = W32, .writable = kPrivMask, .holds = kPrivMask};
    t[34] = {.offset = Itm::TCR, .name = "TCR", .widths = W32, .writable = kTcrBits, .holds = kTcrBits};
    t[35] = {.offset = Itm::LAR, .name = "LAR", .widths = W32, .writable = ~0u, .holds = 0};
    t[36] = {.offset = Itm::LSR, .name = "LSR", .widths = W32, .access = Access::ReadOnly, .holds = 0};
    return t;
}();
// The Cortex-M4's ITM.
constexpr auto kRegisters = with_ids(kOwn, {.pid = {0x01, 0xB0, 0x3B, 0x00, 0x04, 0, 0, 0}, .cid = {0x0D, 0xE0, 0x05, 0xB1}});
static_assert(well_formed(kRegisters));

} // namespace

// The signal is kept by reference and must outlive this block. No listener is needed, because
// write() reads its level each time.
Itm::Itm(const BlockContext& ctx, const Signal& trcena) : Peripheral(ctx, kRegisters), trcena_(trcena) { reset(); }

// A narrow stimulus write is a packet of its own width, not the register
// widened.
void Itm::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    if (offset >= TER) return Peripheral::write(offset, size, value);
    // The shift by port below needs a port under 32. The table has no rows from 0x80 up to TER, so
    // this relies on access() giving null there.
    if (access(offset, size) == nullptr) return;
    const unsigned port = offset / 4;
    // A write to STIM5 at 0x14 is port 5 and needs TER bit 5 (0x20). A port that is not enabled
    // drops the write silently, as firmware may print with tracing off.
    if (trcena_.level() && Tcr::ITMENA.any(stored(TCR)) && ((stored(TER) >> port) & 1u))
        stimulus(port, size == 4 ? value : value & ((1u << (8 * size)) - 1), size);
}

void Itm::reset()
{
    Peripheral::reset();
    locked_ = true;
}

// LSR: the lock is implemented, and set until LAR receives the key.
std::uint32_t Itm::peek(const Register& r) const
{
    // Reads 3 while locked and 1 once unlocked.
    if (r.offset == LSR) return Lsr::SLI.mask() | Lsr::SLK.place(locked_);
    return stored(r);
}

void Itm::write_register(const Register& r, std::uint32_t value)
{
    // Handled ahead of the lock test, or the key could never get in. A value other than the key
    // locks the ITM again.
    if (r.offset == LAR) {
        locked_ = value != kUnlockKey;
        return;
    }
    if (r.offset < TER) return; // a stimulus port: see write()
    if (locked_) {
        guest_error(r.offset, std::string(r.name) + " write of " + hex(value) +
                                  " ignored: the ITM is locked until LAR takes " + hex(kUnlockKey));
        return;
    }
    store(r, value);
}

} // namespace trellow::sim
