/*
 * Carries loads and stores to the byte, register or single bit behind an address. The constructor
 * gives the engine host memory for unmodelled regions and callback windows for the rest. A guest
 * access to a window first brings time up to its instruction, then passes the checks in admit(),
 * reaches the model or bit, is traced and ends by notifying the host. A debugger access resolves
 * its address through target() instead and shares the bit helpers, but skips timing, privilege
 * checks and tracing.
 */
#include "sim/core/bus.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/blocks/tlv.h"

namespace trellow::sim {

namespace {
// The system control space: several blocks share each of its engine pages,
// so it is one window, each access routed to the block it falls in.
constexpr std::uint32_t kScsBase = 0xE000'E000;
constexpr std::uint32_t kScsSize = 0x1000;
// Unsigned subtraction wraps, so one comparison checks both ends: 0xDFFF'FFFF minus the base gives
// 0xFFFF'1FFF, far above the size.
constexpr bool in_scs(std::uint32_t address) { return address - kScsBase < kScsSize; }
// The private peripheral bus: privileged code only.
constexpr std::uint32_t kPpbBase = 0xE000'0000;
constexpr std::uint32_t kPpbSize = 0x10'0000;
// The software trigger interrupt register, the one PPB register unprivileged
// code may reach.
constexpr std::uint32_t kStir = 0xE000'EF00;
} // namespace

Bus::Bus(Engine& engine, Chip& chip, BlockTiming& timing, const VirtualClock& clock, Host& host)
    : chip_(chip), timing_(timing), clock_(clock), host_(host)
{
    // The null region makes admit() look the block up on each access. The engine keeps the raw
    // Window pointer, so windows are allocated singly: growth of the vector must not move them.
    windows_.push_back(std::make_unique<Window>(Window{this, kScsBase, nullptr, false}));
    engine.map_mmio(kScsBase, kScsSize, &Bus::guest_read, &Bus::guest_write, windows_.back().get());
    for (const Region& r : memory_map()) {
        if (in_scs(r.base)) continue;
        if (!r.modelled()) {
            // Plain accesses to memory need no window here; only its bit-band alias does.
            memory_.push_back({&r, engine.map_memory(r.base, r.size, r.kind == RegionKind::ReadOnly)});
            if (r.bit_band) map_window(engine, r, true);
            continue;
        }
        map_window(engine, r, false);
        if (r.bit_band) map_window(engine, r, true);
    }
}

void Bus::map_window(Engine& engine, const Region& r, bool alias)
{
    const std::uint32_t base = alias ? bit_band_alias(r.base, 0) : r.base;
    // The engine's offsets count from the start of the page, which can lie below the region. Such
    // a window can therefore see addresses outside its region, which admit() turns away.
    windows_.push_back(std::make_unique<Window>(Window{this, Engine::page_base(base), &r, alias}));
    // Each bit has a four-byte word in the alias, so a byte takes 8 * 4 = 32 bytes there.
    engine.map_mmio(base, alias ? r.size * 32 : r.size, &Bus::guest_read, &Bus::guest_write, windows_.back().get());
}

std::uint8_t* Bus::memory(const Region& r) const
{
    // Rows are matched by address, so the caller must pass the map's own Region, not a copy.
    for (const Memory& m : memory_)
        if (m.region == &r) return m.bytes;
    throw std::logic_error(std::string(r.name) + " is not memory");
}

// ---------------------------------------------------------------- bit-band

Bus::BandBit Bus::band_bit(const Region& r, BitAddress t)
{
    // Rounds down to the register holding the byte, which needs a power-of-two width. With width
    // 2, bit 5 of byte 3 gives offset 2 and bit 5 + 8 = 13. Memory relies on width 1, which keeps
    // the bit within its byte.
    const std::uint32_t offset = (t.byte - r.base) & ~(r.register_width - 1);
    return {offset, t.bit + 8 * (t.byte - r.base - offset)};
}

// A bit of memory is a bit of its byte; a store through the alias is a
// read-modify-write of that byte, as the core's bus matrix does it.
std::uint32_t Bus::read_bit(const Region& r, BandBit b)
{
    if (!r.modelled()) return (memory(r)[b.offset] >> b.bit) & 1u;
    return (chip_.at(r).read(b.offset, r.register_width) >> b.bit) & 1u;
}

void Bus::write_bit(const Region& r, BandBit b, bool set)
{
    if (!r.modelled()) {
        std::uint8_t& byte = memory(r)[b.offset];
        const auto now = static_cast<std::uint8_t>(set ? byte | (1u << b.bit) : byte & ~(1u << b.bit));
        // A store that changes nothing stops here, so it does not report code as changed.
        if (now == byte) return;
        byte = now;
        if (r.executable) host_.code_changed(r.base + b.offset, r.base + b.offset + 1);
        return;
    }
    Peripheral& m = chip_.at(r);
    // The model sees a full-width read and then a full-width write, even when the bit already has
    // the wanted value, so any effect the register has on reading happens too.
    const std::uint32_t old = m.read(b.offset, r.register_width);
    m.write(b.offset, r.register_width, set ? old | (1u << b.bit) : old & ~(1u << b.bit));
}

// ---------------------------------------------------------------- the core's accesses

std::uint64_t Bus::guest_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* window)
{
    const Window& w = *static_cast<Window*>(window);
    return Engine::guarded(uc, [&]() -> std::uint64_t {
        const std::uint32_t v = w.bus->guest_read(w, w.base + static_cast<std::uint32_t>(offset), size);
        // Comes after the access so that the host looks at the state it left; refused accesses
        // that return get here as well.
        w.bus->host_.accessed();
        return v;
    });
}

void Bus::guest_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* window)
{
    const Window& w = *static_cast<Window*>(window);
    Engine::guarded(uc, [&] {
        w.bus->guest_write(w, w.base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
        w.bus->host_.accessed();
    });
}

// Unprivileged code reaches none of the private peripheral bus but STIR,
// and that only with CCR.USERSETMPEND.
bool Bus::refused(std::uint32_t address, bool store) const
{
    if (address - kPpbBase >= kPpbSize || host_.privileged()) return false;
    // Only a store at exactly this address qualifies; one to a later byte of the register is
    // refused.
    return !(store && address == kStir && (chip_.scb().ccr() & Scb::USERSETMPEND));
}

// The region a guest access through `w` reaches; null when the bus refuses
// it, the fault reported against the instruction at `at`.
const Region* Bus::admit(const Window& w, std::uint32_t address, bool store, std::uint32_t at)
{
    const Region* r = w.region != nullptr ? w.region : region_at(address);
    // The null test must come first, since the last test uses r. Alias windows skip that test
    // because their addresses lie outside the region they stand for.
    const char* refusal = r == nullptr                         ? "precise data access"
                          : refused(address, store)            ? "unprivileged access to the system space"
                          : !w.alias && !r->contains(address) ? "precise data access"
                                                               : nullptr;
    if (refusal == nullptr) return r;
    host_.data_fault(address, store, refusal, at);
    return nullptr;
}

std::uint32_t Bus::guest_read(const Window& w, std::uint32_t address, unsigned size)
{
    // Must precede the checks and the model's read: events due by then fire first, and the
    // instruction found here is named in both fault and trace.
    const std::uint32_t at = timing_.access_at(address, size, false);
    const Region* found = admit(w, address, false, at);
    if (found == nullptr) return 0;
    const Region& r = *found;
    if (w.alias) {
        const BandBit b = band_bit(r, *bit_band_target(address));
        const std::uint32_t v = read_bit(r, b);
        // Memory bits go untraced, as record() asks a model for the register's name.
        if (tracer_ && r.modelled()) record(at, address, r, b.offset, b.bit, size, false, v);
        return v;
    }
    const std::uint32_t v = chip_.at(r).read(address - r.base, size);
    if (tracer_) record(at, address, r, address - r.base, std::nullopt, size, false, v);
    return v;
}

void Bus::guest_write(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value)
{
    const std::uint32_t at = timing_.access_at(address, size, true);
    const Region* found = admit(w, address, true, at);
    if (found == nullptr) return;
    const Region& r = *found;
    if (w.alias) {
        const BandBit b = band_bit(r, *bit_band_target(address));
        // Only bit 0 of the stored value counts: 0xFE clears the bit, 0xFF sets it.
        write_bit(r, b, value & 1u);
        if (tracer_ && r.modelled()) record(at, address, r, b.offset, b.bit, size, true, value & 1u);
        return;
    }
    // The store faults before reaching the model, so nothing changes and nothing is traced.
    if (r.kind == RegionKind::ReadOnly) {
        host_.data_fault(address, true, "store to read-only memory", at);
        return;
    }
    chip_.at(r).write(address - r.base, size, value);
    if (tracer_) record(at, address, r, address - r.base, std::nullopt, size, true, value);
}

void Bus::record(std::uint32_t pc, std::uint32_t address, const Region& r, std::uint32_t reg_offset,
                 std::optional<unsigned> bit, unsigned size, bool write, std::uint32_t value)
{
    PeripheralAccess a;
    a.pc = pc;
    // access_at() has already moved the clock to the accessing instruction.
    a.cycle = clock_.now();
    a.address = address;
    a.block = r.name;
    a.reg = chip_.at(r).register_name(reg_offset);
    a.bit = bit;
    a.width = size * 8;
    a.write = write;
    a.value = value;
    tracer_(a);
}

// ---------------------------------------------------------------- the debugger's accesses

Bus::Target Bus::target(std::uint32_t address)
{
    if (const Region* r = region_at(address)) return {r, std::nullopt};
    if (const std::optional<BitAddress> bit = bit_band_target(address)) {
        const Region* r = region_at(bit->byte);
        if (r && r->bit_band) return {r, bit};
    }
    throw std::out_of_range("nothing is mapped at " + hex(address, 8));
}

std::uint8_t* Bus::storage(const Region& r, std::uint32_t address, unsigned size)
{
    // An access may end exactly at the region's end: four bytes at end - 4 pass, at end - 2 they
    // throw. This keeps the copies in read() and write() inside the host bytes.
    if (address + size > r.end())
        throw std::out_of_range("access at " + hex(address, 8) + " runs past " + std::string(r.name));
    return memory(r) + (address - r.base);
}

std::uint32_t Bus::read(std::uint32_t address, unsigned size)
{
    const Target t = target(address);
    const Region& r = *t.region;
    // The size is ignored for a bit, and the result is 0 or 1.
    if (t.bit) return read_bit(r, band_bit(r, *t.bit));
    if (r.modelled()) return chip_.at(r).read(address - r.base, size);
    std::uint32_t v = 0;
    // Size must be at most 4, the room in v; bytes not copied stay zero.
    std::memcpy(&v, storage(r, address, size), size);
    return v;
}

void Bus::write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    const Target t = target(address);
    const Region& r = *t.region;
    if (t.bit) return write_bit(r, band_bit(r, *t.bit), value & 1u);
    if (Tlv* tlv = r.modelled() ? dynamic_cast<Tlv*>(&chip_.at(r)) : nullptr) {
        // As a programmer writes the table: bytes into its words.
        const std::uint32_t word = (address - r.base) & ~3u;
        const unsigned shift = 8 * ((address - r.base) & 3u);
        // One byte at offset 6 gives word 4, shift 16 and mask 0x00FF'0000, so the other three
        // bytes keep their old value. Size 4 is handled apart because shifting a 32-bit value by
        // 32 is undefined.
        const std::uint32_t mask = (size == 4 ? 0xFFFF'FFFFu : ((1u << (8 * size)) - 1)) << shift;
        const std::uint32_t old = tlv->read(word, 4);
        return tlv->set_word(word, (old & ~mask) | ((value << shift) & mask));
    }
    if (r.kind == RegionKind::Peripheral) return chip_.at(r).write(address - r.base, size, value);
    std::memcpy(storage(r, address, size), &value, size);
    // Reported after the copy, so the host finds the new bytes in place.
    if (r.executable) host_.code_changed(address, address + size);
}

} // namespace trellow::sim
