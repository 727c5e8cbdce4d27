/*
 * Keeps a port-mapping byte for each mappable pin and lets the guest change them only while a lock
 * is open. Register writes pass through the key check first: the right key opens the lock, and
 * another value closes it. Mapping writes are cleaned byte by byte and stored. Each path that can
 * change the stored bytes, be it reset, write or preset, then ends in one comparison against what
 * listeners last heard, which raises an event per changed pin.
 */
#include "sim/blocks/pmap.h"

namespace trellow::sim {

namespace {

using P = Pmap;

// Two mapping bytes, pin 2n low and pin 2n + 1 high.
constexpr std::uint32_t pins(P::Function even, P::Function odd) { return static_cast<std::uint32_t>(odd) << 8 | even; }
constexpr std::uint32_t kMaps = P::kMapping.mask() | P::kMapping.mask() << 8;

constexpr Register map(std::uint32_t offset, std::string_view name, std::uint32_t reset)
{
    return {.offset = offset, .name = name, .widths = W8 | W16, .reset = reset, .writable = kMaps, .holds = kMaps};
}

constexpr NamedField kCtlFields[] = {TRELLOW_NAMED_FIELD(P::Ctl, PMAPLOCKED), TRELLOW_NAMED_FIELD(P::Ctl, PMAPRECFG)};

constexpr Register kRegisters[] = {
    // Reads the key's complement whether locked or not; locked() tells tests.
    {.offset = P::KEYID, .name = "PMAPKEYID", .widths = W16, .reset = P::kKeyReadback, .writable = 0xFFFF, .holds = 0},
    // Locked, one configuration only. PMAPLOCKED is the lock's, not stored.
    {.offset = P::CTL, .name = "PMAPCTL", .widths = W8 | W16, .reset = P::Ctl::PMAPLOCKED.mask(),
     .writable = P::Ctl::PMAPRECFG.mask(), .holds = P::Ctl::PMAPRECFG.mask(), .fields = kCtlFields},
    // The chip's default mapping: eUSCI_A1 and TA0.1-TA0.4 on P2, eUSCI_A2
    // and eUSCI_B2 on P3, SMCLK, the comparators, TA0.0 and TA1.4-TA1.1 on P7.
    map(P::map_offset(2, 0), "P2MAP01", pins(P::PM_UCA1STE, P::PM_UCA1CLK)),
    map(P::map_offset(2, 2), "P2MAP23", pins(P::PM_UCA1RXD_SOMI, P::PM_UCA1TXD_SIMO)),
    map(P::map_offset(2, 4), "P2MAP45", pins(P::PM_TA0CCR1A, P::PM_TA0CCR2A)),
    map(P::map_offset(2, 6), "P2MAP67", pins(P::PM_TA0CCR3A, P::PM_TA0CCR4A)),
    map(P::map_offset(3, 0), "P3MAP01", pins(P::PM_UCA2STE, P::PM_UCA2CLK)),
    map(P::map_offset(3, 2), "P3MAP23", pins(P::PM_UCA2RXD_SOMI, P::PM_UCA2TXD_SIMO)),
    map(P::map_offset(3, 4), "P3MAP45", pins(P::PM_UCB2STE, P::PM_UCB2CLK)),
    map(P::map_offset(3, 6), "P3MAP67", pins(P::PM_UCB2SDA_SIMO, P::PM_UCB2SCL_SOMI)),
    map(P::map_offset(7, 0), "P7MAP01", pins(P::PM_DMAE0_SMCLK, P::PM_TA0CLK_C0OUT)),
    map(P::map_offset(7, 2), "P7MAP23", pins(P::PM_TA1CLK_C1OUT, P::PM_TA0CCR0A)),
    map(P::map_offset(7, 4), "P7MAP45", pins(P::PM_TA1CCR4A, P::PM_TA1CCR3A)),
    map(P::map_offset(7, 6), "P7MAP67", pins(P::PM_TA1CCR2A, P::PM_TA1CCR1A)),
};
static_assert(well_formed(kRegisters));

// Holds because the key and control registers lie below port 2's first map, the lowest one.
constexpr bool is_map(std::uint32_t offset) { return offset >= P::map_offset(2, 0); }

} // namespace

Pmap::Pmap(const BlockContext& ctx) : Peripheral(ctx, kRegisters) { reset(); }

void Pmap::reset()
{
    Peripheral::reset();
    locked_ = true;
    spent_ = false;
    tell();
}

unsigned Pmap::function_at(unsigned port, unsigned pin) const
{
    // Checked before the lookup, as other ports and pins have no register to read.
    if (!mappable(port) || pin >= 8) return PM_NONE;
    // An odd pin gives an odd offset inside a 16-bit register, so pin 5 of port 2 reads the high
    // byte of P2MAP45.
    const std::uint32_t at = map_offset(port, pin);
    return bytes_of(stored(at), at % 2, 1);
}

std::uint32_t Pmap::peek(const Register& r) const
{
    if (r.offset == CTL) return (stored(r) & r.holds) | Ctl::PMAPLOCKED.place(locked_);
    return stored(r);
}

void Pmap::write_register(const Register& r, std::uint32_t value)
{
    // The key must be taken before the lock check, or a locked block could never be opened.
    if (r.offset == KEYID) {
        write_key(value);
        return;
    }
    if (locked_) {
        guest_error(r.offset, "PMAP is locked: write of " + hex(value, 4) + " to " + std::string(r.name) + " ignored");
        return;
    }
    if (r.offset == CTL) {
        stored(r) = merged(r, value) & r.holds;
        return;
    }
    // A write of 0x2503 keeps 0x03 for the even pin, reports 0x25 and cuts it to 0x05, and so
    // stores 0x0503.
    std::uint32_t maps = 0;
    for (unsigned i = 0; i < 2; ++i) {
        std::uint32_t b = bytes_of(value, i, 1);
        if (b == kAnalogWritten) {
            b = PM_ANALOG;
        } else if (b > kMapping.mask()) {
            guest_error(r.offset + i, "mapping " + hex(b, 2) + " written to " + std::string(r.name) +
                                          ": the byte keeps bits 0-4 only");
            b = kMapping.get(b);
        }
        maps |= b << (8 * i);
    }
    stored(r) = maps;
    tell();
}

void Pmap::write_key(std::uint32_t value)
{
    if (value != kKey) {
        // Closing a configuration: unless PMAPRECFG allows another, it was
        // the one this reset allows.
        if (!locked_) spent_ = true;
        locked_ = true;
        return;
    }
    // PMAPRECFG can be written only while unlocked, so firmware must set it before closing if it
    // wants to open the mapping again.
    if (spent_ && !Ctl::PMAPRECFG.any(stored(CTL))) {
        guest_error(KEYID, "PMAP's key refused: the mapping was configured once since reset and PMAPRECFG is clear");
        return;
    }
    locked_ = false;
}

void Pmap::on_preset(const Register& r)
{
    // A preset changes the stored value without going through write_register, so the listeners are
    // told here.
    if (is_map(r.offset)) tell();
}

void Pmap::tell()
{
    for (std::size_t p = 0; p < kPorts.size(); ++p)
        for (unsigned pin = 0; pin < 8; ++pin) {
            const auto now = static_cast<std::uint8_t>(function_at(kPorts[p], pin));
            if (told_[p][pin] == now) continue;
            // Recorded before the event goes out, so a listener that leads back here does not get
            // the same change twice.
            told_[p][pin] = now;
            remapped(kPorts[p], pin);
        }
}

} // namespace trellow::sim
