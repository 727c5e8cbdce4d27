#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "sim/core/block_model.h"
#include "sim/core/store_fast_path.h"
#include "sim/memory_map.h"
#include "sim/outputs/recorder.h"
#include "sim/peripherals/chip.h"

namespace trellow::sim {
namespace {

// The models and the map must agree on where each block sits.
static_assert(kMemoryMap[1].base == Tlv::kBase && kMemoryMap[1].size == Tlv::kWindow);
static_assert(kMemoryMap[3].base == EusciA::kBase && kMemoryMap[3].size == EusciA::kWindow);
static_assert(kMemoryMap[4].base == WdtA::kBase && kMemoryMap[4].size == WdtA::kWindow);
static_assert(kMemoryMap[5].base == DioPortA::kBase && kMemoryMap[5].size >= DioPortA::kWindow);
static_assert(kMemoryMap[6].base == Cs::kBase && kMemoryMap[6].size == Cs::kWindow);
static_assert(kMemoryMap[7].base == Flctl::kBase && kMemoryMap[7].size == Flctl::kWindow);
static_assert(kMemoryMap[8].base == Scb::kBase && kMemoryMap[8].size == Scb::kWindow);
static_assert(kMemoryMap[9].base == Sysctl::kBase && kMemoryMap[9].size == Sysctl::kWindow);

constexpr std::uint32_t kPage = 0x400;         // Unicorn's ARM page
constexpr std::uint32_t kNever = 0xFFFF'FFFF;   // an "until" no Thumb PC equals
constexpr std::uint32_t kReturnAddress = 0x1FFF'FFF0; // call(): nothing is mapped here
constexpr unsigned kEntryCycles = 12;           // exception entry, stacking included
constexpr unsigned kReturnCycles = 10;          // exception return, unstacking included
constexpr std::uint32_t kThumbBit = 1u << 24;

// Exception numbers and the fixed priorities of the two that have them;
// the configurable ones are all at reset priority 0.
constexpr unsigned kHardFault = 3;
constexpr unsigned kMemManage = 4;
constexpr unsigned kBusFault = 5;
constexpr unsigned kUsageFault = 6;
constexpr unsigned kSvcall = 11;
constexpr int kThreadPriority = 256;
int priority_of(unsigned exception) { return exception == 2 ? -2 : exception == kHardFault ? -1 : 0; }

std::string hex32(std::uint32_t v) { return hex(v, 8); }

constexpr int kCoreRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

int uc_reg(Reg r)
{
    switch (r) {
    case Reg::XPSR: return UC_ARM_REG_XPSR;
    case Reg::CONTROL: return UC_ARM_REG_CONTROL;
    case Reg::PRIMASK: return UC_ARM_REG_PRIMASK;
    default: return kCoreRegs[static_cast<unsigned>(r)];
    }
}

// A fault the core has detected and is about to take.
struct PendingFault {
    FaultKind kind;
    std::string cause;
    std::uint32_t pc;
    std::optional<std::uint32_t> address;
    Scb::Fault status;
};

} // namespace

std::string_view to_string(StopReason reason)
{
    switch (reason) {
    case StopReason::Lines: return "lines";
    case StopReason::Elapsed: return "elapsed";
    case StopReason::PcReached: return "pc reached";
    case StopReason::Returned: return "returned";
    case StopReason::Parked: return "parked";
    case StopReason::Fault: return "fault";
    case StopReason::Lockup: return "lockup";
    case StopReason::WatchdogReset: return "watchdog reset";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Stepped: return "stepped";
    case StopReason::Interrupted: return "interrupted";
    }
    return "?";
}

std::string_view to_string(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Bus: return "bus fault";
    case FaultKind::Usage: return "usage fault";
    case FaultKind::MemManage: return "memory management fault";
    case FaultKind::Hard: return "hard fault";
    }
    return "?";
}

std::string_view to_string(Led led)
{
    switch (led) {
    case Led::Led1: return "LED1";
    case Led::Led2Red: return "LED2 red";
    case Led::Led2Green: return "LED2 green";
    case Led::Led2Blue: return "LED2 blue";
    }
    return "?";
}

std::string Fault::describe() const
{
    std::string s = std::string(to_string(kind)) + " (" + cause + ") at " + hex32(pc);
    if (!where.empty()) s += " (" + where + ")";
    if (address) s += ", address " + hex32(*address);
    if (lockup) s += ", lockup";
    else if (escalated) s += ", escalated to HardFault";
    return s;
}

std::string RunResult::describe() const
{
    std::string s = std::string(to_string(reason)) + " at " + hex32(pc);
    if (!where.empty()) s += " (" + where + ")";
    s += " after " + std::to_string(cycles) + " cycles";
    if (reason == StopReason::Returned) s += ", returned " + hex32(value);
    if (fault) s += "; " + fault->describe();
    return s;
}

struct Board::Impl {
    explicit Impl(const std::filesystem::path& path);
    ~Impl();

    // --- engine plumbing ---
    struct Window {
        Impl* board;
        std::uint32_t base;
        const Region* region;
        bool alias; // bit-band alias of `region`
    };
    static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
    static bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user);
    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void on_interrupt(uc_engine*, std::uint32_t intno, void* user);
    static void on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);

    // A bit-band alias address as a bit of one of the block's registers, read
    // and written at the register's width.
    struct BandBit {
        std::uint32_t offset; // of the register in its block
        unsigned bit;         // within the register
    };
    static BandBit band_bit(const Region& r, BitAddress t);
    std::uint32_t read_bit(const Region& r, BandBit b) { return (model(r.device).read(b.offset, r.register_width) >> b.bit) & 1u; }
    void write_bit(const Region& r, BandBit b, bool set);
    std::uint32_t bus_read(const Window& w, std::uint32_t address, unsigned size);
    void bus_write(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value);
    void block(std::uint32_t address, std::uint32_t size);
    void trace(std::uint32_t pc, std::uint32_t address, const Region& r, std::uint32_t reg_offset,
               std::optional<unsigned> bit, unsigned size, bool write, std::uint32_t value);
    std::uint32_t attribute(std::uint32_t address, unsigned size, bool store);
    std::uint32_t access_at(std::uint32_t address, unsigned size, bool store);
    void data_fault(std::uint32_t address, unsigned size, bool store, const std::string& cause,
                    std::optional<std::uint32_t> pc = std::nullopt);

    // --- core state ---
    std::uint32_t get(int reg) const
    {
        std::uint32_t v = 0;
        uc_reg_read(uc, reg, &v);
        return v;
    }
    void put(int reg, std::uint32_t v)
    {
        // The engine takes a PC's bit 0 as the Thumb state, which an M
        // profile core never leaves (xPSR.T reads 1).
        if (reg == UC_ARM_REG_PC) v |= 1u;
        uc_reg_write(uc, reg, &v);
    }
    void read_core(std::uint32_t out[16]) const;
    std::uint32_t pc() const { return get(UC_ARM_REG_PC); }
    int execution_priority() const { return active.empty() ? kThreadPriority : priority_of(active.back()); }
    bool stack_ok(std::uint32_t low, std::uint32_t bytes) const
    {
        const Region& ram = region(Device::Sram);
        return low >= ram.base && low + bytes <= ram.end();
    }
    std::uint32_t load32(std::uint32_t a) const;
    void store32(std::uint32_t a, std::uint32_t v);

    // --- exceptions ---
    void take_fault(PendingFault f);
    bool enter_exception(unsigned number, std::uint32_t return_address);
    void exception_return(std::uint32_t exc_return);
    Fault make_fault(FaultKind kind, std::string cause, std::uint32_t at, std::optional<std::uint32_t> address) const;
    void lockup(Fault f);
    void handle_interrupt(unsigned intno);

    // --- running ---
    RunResult run(const StopWhen& stop, std::optional<std::uint32_t> until, StopReason at_until, bool step = false);
    RunResult result(StopReason reason);
    void finish_block(std::uint32_t stop_pc);
    void charge(Cycles c) { clock.advance_by(c); }

    // --- debugger ---
    struct Target {
        const Region* region;
        std::optional<BitAddress> bit;
    };
    Target target(std::uint32_t address) const;
    std::uint8_t* storage(const Region& r, std::uint32_t address, unsigned size);
    Peripheral& model(Device d);
    void reload_code(std::uint32_t begin, std::uint32_t end);
    void power_on_memory();

    ElfImage image;
    VirtualClock clock;
    GuestErrorLog errors;
    Recorder recorder{clock};
    PeripheralContext ctx{clock, errors, recorder};
    Chip chip{ctx};

    uc_engine* uc = nullptr;
    uc_context* pristine = nullptr;
    // Host pages for the guest's flash and SRAM, page-aligned: the engine's
    // store fast path depends on it.
    struct HostMemory {
        struct Free {
            void operator()(std::uint8_t* p) const { std::free(p); }
        };
        explicit HostMemory(std::size_t n) : bytes(static_cast<std::uint8_t*>(std::aligned_alloc(4096, n))), count(n)
        {
            if (!bytes) throw std::bad_alloc();
            std::memset(bytes.get(), 0, n);
        }
        std::uint8_t* data() const { return bytes.get(); }
        std::size_t size() const { return count; }
        std::unique_ptr<std::uint8_t, Free> bytes;
        std::size_t count;
    };
    HostMemory flash, sram;
    store_fast_path::Registration fast_stores{region(Device::Sram).base, sram.data(),
                                              region(Device::Sram).size, kPage};
    std::vector<std::unique_ptr<Window>> windows;
    BlockModel blocks;

    std::uint32_t sram_pattern = kDefaultSramPattern;
    struct Preset {
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
    };
    std::vector<Preset> presets;
    bool powered = false;
    bool locked_up = false;
    // call(): a fetch from kReturnAddress is the function returning, not a
    // fault. Caught as the failed fetch it is rather than as a stop address:
    // the engine would cache a stop there that a later run could not remove
    // (nothing is mapped to find it by) and would spin on.
    bool in_call = false;
    bool call_returned = false;
    std::vector<unsigned> active;   // exceptions being handled, innermost last
    bool fpca = false;              // FP context active (CONTROL.FPCA)
    std::vector<Fault> faults;
    std::uint64_t instructions = 0;
    std::function<void(const PeripheralAccess&)> tracer;
    // A code hook on each address alone: the engine calls it there only.
    std::map<std::uint32_t, uc_hook> breakpoints;

    // Per run(): set by the hooks, read by the run loop.
    const BlockInfo* current = nullptr; // block executing (null: stopped at a block start)
    std::uint32_t current_address = 0;
    std::uint32_t entry_regs[16] = {};  // at current's start, when it needs them
    Cycles block_start = 0;             // the cycle current began at
    std::size_t next_access = 0;        // current's instructions before this one made the accesses seen
    Cycles cycle_target = 0;
    std::uint64_t line_target = 0;
    const std::atomic<bool>* interrupt = nullptr;
    bool stepping = false;
    std::optional<StopReason> stop_reason;
    std::optional<PendingFault> pending_fault;
    std::optional<std::uint32_t> nocp_at;
    std::optional<unsigned> pending_intr;
};

Board::Impl::Impl(const std::filesystem::path& path)
    : image(ElfImage::load(path, {{region(Device::Flash).base, region(Device::Flash).size},
                                  {region(Device::Sram).base, region(Device::Sram).size}})),
      flash(region(Device::Flash).size), sram(region(Device::Sram).size),
      blocks([this](std::uint32_t a, std::uint32_t n, std::uint8_t* out) {
          return uc_mem_read(uc, a, out, n) == UC_ERR_OK;
      })
{
    auto check = [](uc_err e, const char* what) {
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
    };
    // Thumb mode with the M4 model; MCLASS mode would give an M33.
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
    std::uint32_t page = 0;
    check(uc_ctl_get_page_size(uc, &page), "page size");
    if (page != kPage) throw std::runtime_error("unicorn: unexpected page size " + std::to_string(page));

    for (const Region& r : kMemoryMap) {
        if (r.kind != RegionKind::Peripheral && r.device != Device::Tlv) {
            HostMemory& buf = r.device == Device::Flash ? flash : sram;
            const std::uint32_t prot = r.kind == RegionKind::ReadOnly ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL;
            check(uc_mem_map_ptr(uc, r.base, r.size, prot, buf.data()), "map memory");
            continue;
        }
        auto map_window = [&](std::uint32_t base, std::uint32_t size, bool alias) {
            const std::uint32_t low = base & ~(kPage - 1);
            const std::uint32_t high = (base + size + kPage - 1) & ~(kPage - 1);
            windows.push_back(std::make_unique<Window>(Window{this, low, &r, alias}));
            check(uc_mmio_map(uc, low, high - low, &Impl::mmio_read, windows.back().get(), &Impl::mmio_write,
                              windows.back().get()),
                  "map peripheral");
        };
        map_window(r.base, r.size, false);
        if (r.bit_band) map_window(bit_band_alias(r.base, 0), r.size * 32, true);
    }
    for (const Segment& s : image.segments())
        if (region(Device::Flash).contains(s.address))
            std::memcpy(flash.data() + s.address, s.bytes.data(), s.bytes.size());
    blocks.watch(region(Device::Sram).base, sram.data(), region(Device::Sram).size);

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Impl::on_invalid),
                      this, 1, 0),
          "hook");
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), this, 1, 0), "hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_interrupt), this, 1, 0), "hook");
    check(uc_context_alloc(uc, &pristine), "context");
    check(uc_context_save(uc, pristine), "context");
}

Board::Impl::~Impl()
{
    if (pristine) uc_context_free(pristine);
    if (uc) uc_close(uc);
}

// ---------------------------------------------------------------- the bus

std::uint64_t Board::Impl::mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    const Window& w = *static_cast<Window*>(user);
    return w.board->bus_read(w, w.base + static_cast<std::uint32_t>(offset), size);
}

void Board::Impl::mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    const Window& w = *static_cast<Window*>(user);
    w.board->bus_write(w, w.base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

Board::Impl::BandBit Board::Impl::band_bit(const Region& r, BitAddress t)
{
    const std::uint32_t offset = (t.byte - r.base) & ~(r.register_width - 1);
    return {offset, t.bit + 8 * (t.byte - r.base - offset)};
}

void Board::Impl::write_bit(const Region& r, BandBit b, bool set)
{
    Peripheral& m = model(r.device);
    const std::uint32_t old = m.read(b.offset, r.register_width);
    m.write(b.offset, r.register_width, set ? old | (1u << b.bit) : old & ~(1u << b.bit));
}

std::uint32_t Board::Impl::bus_read(const Window& w, std::uint32_t address, unsigned size)
{
    const Region& r = *w.region;
    const std::uint32_t at = access_at(address, size, false);
    if (w.alias) {
        const BandBit b = band_bit(r, *bit_band_target(address));
        const std::uint32_t v = read_bit(r, b);
        if (tracer) trace(at, address, r, b.offset, b.bit, size, false, v);
        return v;
    }
    if (!r.contains(address)) {
        data_fault(address, size, false, "precise data access", at);
        return 0;
    }
    const std::uint32_t v = model(r.device).read(address - r.base, size);
    if (tracer) trace(at, address, r, address - r.base, std::nullopt, size, false, v);
    return v;
}

void Board::Impl::bus_write(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value)
{
    const Region& r = *w.region;
    const std::uint32_t at = access_at(address, size, true);
    if (w.alias) {
        const BandBit b = band_bit(r, *bit_band_target(address));
        write_bit(r, b, value & 1u);
        if (tracer) trace(at, address, r, b.offset, b.bit, size, true, value & 1u);
        return;
    }
    if (!r.contains(address) || r.kind == RegionKind::ReadOnly) {
        data_fault(address, size, true, r.contains(address) ? "store to read-only memory" : "precise data access",
                   at);
        return;
    }
    model(r.device).write(address - r.base, size, value);
    if (tracer) trace(at, address, r, address - r.base, std::nullopt, size, true, value);
}

void Board::Impl::trace(std::uint32_t pc, std::uint32_t address, const Region& r, std::uint32_t reg_offset,
                        std::optional<unsigned> bit, unsigned size, bool write, std::uint32_t value)
{
    PeripheralAccess a;
    a.pc = pc;
    a.cycle = clock.now();
    a.address = address;
    a.block = r.name;
    a.reg = model(r.device).register_name(reg_offset);
    a.bit = bit;
    a.width = size * 8;
    a.write = write;
    a.value = value;
    tracer(a);
}

void Board::Impl::read_core(std::uint32_t out[16]) const
{
    int ids[16];
    void* ptrs[16];
    for (unsigned i = 0; i < 16; ++i) {
        ids[i] = kCoreRegs[i];
        ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc, ids, ptrs, 16);
}

// The engine names only the block an access came from; the registers are
// those just before the access. The instruction is the first access of the
// right direction, after those already matched in this pass through the
// block, whose address from those registers covers the accessed one. When a
// block rewrites an address register after using it, an earlier access
// could match by accident: then the first candidate is taken that agrees
// with the block's entry registers (every register no instruction before it
// writes must still hold its entry value).
std::uint32_t Board::Impl::attribute(std::uint32_t address, unsigned size, bool store)
{
    if (!current) return pc();
    std::uint32_t regs[16];
    read_core(regs);
    std::optional<std::size_t> first;
    std::uint16_t written_before = 0;
    const auto& insns = current->instructions;
    for (std::size_t i = 0; i < insns.size(); ++i) {
        const Instruction& insn = insns[i];
        const bool candidate = i >= next_access && insn.memory && (store ? insn.operand.store : insn.operand.load) &&
                               access_range(insn, regs).holds(address);
        if (candidate) {
            bool consistent = true;
            if (current->needs_entry_registers)
                for (unsigned r = 0; r < 15; ++r)
                    if (!((written_before >> r) & 1u) && regs[r] != entry_regs[r]) consistent = false;
            if (!first) first = i;
            if (consistent) {
                first = i;
                break;
            }
        }
        written_before = static_cast<std::uint16_t>(written_before | insn.writes);
    }
    if (!first) return current_address;
    // A multiple transfer makes several accesses; anything else makes one.
    next_access = insns[*first].operand.length > size ? *first : *first + 1;
    return insns[*first].address;
}

// Brings time up to the cycle the accessing instruction starts at, so a
// model sees the access when the core makes it: a TXBUF store starts its
// frame at the store's own cycle, and deadlines due before a poll fire
// before it. The block's full cost is still charged when it ends.
std::uint32_t Board::Impl::access_at(std::uint32_t address, unsigned size, bool store)
{
    const std::uint32_t at = attribute(address, size, store);
    if (current) clock.advance_to(block_start + current->cycles_before(at));
    return at;
}

void Board::Impl::data_fault(std::uint32_t address, unsigned size, bool store, const std::string& cause,
                             std::optional<std::uint32_t> pc)
{
    // A second report for the same stop (the engine may retry) keeps the first.
    if (pending_fault) return;
    Scb::Fault status;
    status.cfsr = Scb::PRECISERR;
    status.bfar = address;
    pending_fault = PendingFault{FaultKind::Bus, cause + (store ? " (write)" : " (read)"),
                                 pc ? *pc : attribute(address, size, store),
                                 address, status};
    uc_emu_stop(uc);
}

bool Board::Impl::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                             void* user)
{
    auto& self = *static_cast<Impl*>(user);
    const auto a = static_cast<std::uint32_t>(address);
    switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
        if (self.in_call && a == kReturnAddress) {
            self.call_returned = true;
            break;
        }
        [[fallthrough]];
    case UC_MEM_FETCH_PROT: {
        Scb::Fault status;
        status.cfsr = Scb::IBUSERR;
        self.pending_fault = PendingFault{FaultKind::Bus, "instruction fetch", a, a, status};
        break;
    }
    case UC_MEM_WRITE_PROT:
        self.data_fault(a, static_cast<unsigned>(size), true, "store to read-only memory");
        break;
    default:
        self.data_fault(a, static_cast<unsigned>(size), type == UC_MEM_WRITE_UNMAPPED, "precise data access");
        break;
    }
    return false;
}

void Board::Impl::on_interrupt(uc_engine* uc, std::uint32_t intno, void* user)
{
    static_cast<Impl*>(user)->pending_intr = intno;
    uc_emu_stop(uc);
}

// ---------------------------------------------------------------- time

void Board::Impl::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
{
    static_cast<Impl*>(user)->block(static_cast<std::uint32_t>(address), size);
}

// Runs between blocks: the previous block is complete, this one not begun.
void Board::Impl::block(std::uint32_t address, std::uint32_t size)
{
    fast_stores.note_code(address, size);
    const BlockInfo& b = blocks.get(address, size);
    const bool continued = current != nullptr;
    if (current) {
        Cycles c = current->cycles;
        if (current->conditional_branch && address != current->end()) c += kBranchPenalty;
        instructions += current->count;
        clock.advance_to(block_start + c);
    }
    current = &b;
    block_start = clock.now();
    current_address = address;
    next_access = 0;
    if (b.needs_entry_registers) read_core(entry_regs);

    auto stop_here = [&](StopReason reason) {
        stop_reason = reason;
        current = nullptr; // not begun: nothing of it to charge
        uc_emu_stop(uc);
    };
    if (recorder.reset_requested()) return stop_here(StopReason::WatchdogReset);
    if (recorder.lines() >= line_target) return stop_here(StopReason::Lines);
    if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed);
    if (stepping && continued) return stop_here(StopReason::Stepped);
    if (interrupt && interrupt->load(std::memory_order_relaxed)) return stop_here(StopReason::Interrupted);
    if (b.first_fp) {
        if (!chip.scb.fpu_enabled()) {
            nocp_at = *b.first_fp;
            stop_reason.reset();
            current = nullptr;
            uc_emu_stop(uc);
            return;
        }
        fpca = true;
    }
    // A step runs the branch once; a breakpoint on the loop stops there.
    if (b.self_loop && !stepping && !breakpoints.contains(address)) {
        // Spinning on itself: nothing changes until the next deadline.
        const std::optional<Cycles> next = clock.next_deadline();
        if (!next) return stop_here(StopReason::Parked);
        clock.advance_to(std::min(*next, cycle_target));
        block_start = clock.now();
        if (recorder.reset_requested()) return stop_here(StopReason::WatchdogReset);
        if (recorder.lines() >= line_target) return stop_here(StopReason::Lines);
        if (clock.now() >= cycle_target) return stop_here(StopReason::Elapsed);
    }
}

void Board::Impl::on_breakpoint(uc_engine* uc, std::uint64_t, std::uint32_t, void* user)
{
    auto& self = *static_cast<Impl*>(user);
    // A stop the block hook already asked for, or a pass that only runs up
    // to a denied FP instruction, outranks it.
    if (self.stepping || self.stop_reason || self.nocp_at) return;
    self.stop_reason = StopReason::Breakpoint;
    uc_emu_stop(uc);
}

void Board::Impl::finish_block(std::uint32_t stop_pc)
{
    if (!current) return;
    clock.advance_to(block_start + current->cycles_before(stop_pc));
    for (const Instruction& insn : current->instructions)
        if (insn.address < stop_pc) ++instructions;
    current = nullptr;
}

// ---------------------------------------------------------------- exceptions

std::uint32_t Board::Impl::load32(std::uint32_t a) const
{
    std::uint32_t v = 0;
    uc_mem_read(uc, a, &v, 4);
    return v;
}

void Board::Impl::store32(std::uint32_t a, std::uint32_t v) { uc_mem_write(uc, a, &v, 4); }

Fault Board::Impl::make_fault(FaultKind kind, std::string cause, std::uint32_t at,
                              std::optional<std::uint32_t> address) const
{
    Fault f;
    f.cycle = clock.now();
    f.kind = kind;
    f.cause = std::move(cause);
    f.pc = at;
    f.address = address;
    f.where = image.describe(at);
    return f;
}

void Board::Impl::lockup(Fault f)
{
    f.lockup = true;
    faults.push_back(std::move(f));
    locked_up = true;
    stop_reason = StopReason::Lockup;
}

// The configurable faults are all disabled in SHCSR unless the firmware
// enables them, and a fault that cannot preempt escalates to HardFault; one
// that HardFault cannot preempt either locks the core up.
void Board::Impl::take_fault(PendingFault f)
{
    Fault record = make_fault(f.kind, f.cause, f.pc, f.address);

    unsigned number = kHardFault;
    std::uint32_t enable = 0;
    switch (f.kind) {
    case FaultKind::MemManage: number = kMemManage, enable = Scb::MEMFAULTENA; break;
    case FaultKind::Bus: number = kBusFault, enable = Scb::BUSFAULTENA; break;
    case FaultKind::Usage: number = kUsageFault, enable = Scb::USGFAULTENA; break;
    case FaultKind::Hard: break;
    }
    if (number != kHardFault && (!(chip.scb.shcsr() & enable) || priority_of(number) >= execution_priority())) {
        number = kHardFault;
        f.status.hfsr |= Scb::FORCED;
        record.escalated = true;
    }
    if (priority_of(number) >= execution_priority()) return lockup(std::move(record));
    chip.scb.record_fault(f.status);
    faults.push_back(record);
    if (!enter_exception(number, f.pc)) {
        Fault failed = faults.back();
        faults.pop_back();
        lockup(std::move(failed));
    }
}

// Stacks the frame, sets LR to EXC_RETURN and starts the handler. False when
// the frame or the vector cannot be used (the caller locks up).
bool Board::Impl::enter_exception(unsigned number, std::uint32_t return_address)
{
    std::uint32_t regs[16];
    read_core(regs);
    const std::uint32_t xpsr = get(UC_ARM_REG_XPSR);
    const std::uint32_t frame_words = fpca ? 26 : 8;
    const std::uint32_t sp = regs[13];
    const bool align = (chip.scb.ccr() & Scb::STKALIGN) && (sp & 4u);
    const std::uint32_t frame = (sp - frame_words * 4) & ~(align ? 4u : 0u);
    if (!stack_ok(frame, frame_words * 4)) return false;
    const std::uint32_t stacked[8] = {regs[0], regs[1], regs[2], regs[3], regs[12], regs[14],
                                      return_address & ~1u, (xpsr & ~(1u << 9)) | (align ? 1u << 9 : 0u)};
    for (unsigned i = 0; i < 8; ++i) store32(frame + 4 * i, stacked[i]);
    if (fpca) {
        for (unsigned i = 0; i < 16; ++i) store32(frame + 32 + 4 * i, get(UC_ARM_REG_S0 + static_cast<int>(i)));
        store32(frame + 96, get(UC_ARM_REG_FPSCR));
    }
    const std::uint32_t vector = load32(chip.scb.vtor() + 4 * number);
    if (!region(Device::Flash).contains(vector & ~1u) && !region(Device::Sram).contains(vector & ~1u)) return false;
    if (!(vector & 1u)) return false; // a handler must be Thumb code
    const bool handler_mode = !active.empty();
    const std::uint32_t exc_return = (fpca ? 0xFFFF'FFE1u : 0xFFFF'FFF1u) | (handler_mode ? 0u : 8u);
    fpca = false;
    active.push_back(number);
    put(UC_ARM_REG_SP, frame);
    put(UC_ARM_REG_LR, exc_return);
    put(UC_ARM_REG_XPSR, kThumbBit | number);
    put(UC_ARM_REG_IPSR, number);
    put(UC_ARM_REG_PC, vector & ~1u);
    charge(kEntryCycles);
    return true;
}

void Board::Impl::exception_return(std::uint32_t exc_return)
{
    const bool valid = !active.empty() &&
                       (exc_return | 0x10u) >= 0xFFFF'FFF1u && ((exc_return & 0xFu) == 1 || (exc_return & 0xFu) == 9);
    if (!valid) {
        Scb::Fault status;
        status.cfsr = Scb::INVPC;
        return take_fault({FaultKind::Usage, "invalid exception return", exc_return & ~1u, std::nullopt, status});
    }
    const std::uint32_t frame = get(UC_ARM_REG_SP);
    const bool fp_frame = !(exc_return & 0x10u);
    const std::uint32_t words = fp_frame ? 26 : 8;
    if (!stack_ok(frame, words * 4)) return lockup(make_fault(FaultKind::Hard, "unstacking", exc_return, frame));
    static constexpr int order[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12,
                                    UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; ++i) put(order[i], load32(frame + 4 * i));
    const std::uint32_t ret = load32(frame + 24);
    const std::uint32_t xpsr = load32(frame + 28);
    if (fp_frame) {
        for (unsigned i = 0; i < 16; ++i) put(UC_ARM_REG_S0 + static_cast<int>(i), load32(frame + 32 + 4 * i));
        put(UC_ARM_REG_FPSCR, load32(frame + 96));
    }
    active.pop_back();
    fpca = fp_frame;
    put(UC_ARM_REG_SP, frame + words * 4 + ((xpsr >> 9) & 1u) * 4);
    put(UC_ARM_REG_XPSR, (xpsr & ~(1u << 9)) | kThumbBit);
    put(UC_ARM_REG_IPSR, active.empty() ? 0 : active.back());
    put(UC_ARM_REG_PC, ret & ~1u);
    charge(kReturnCycles);
}

void Board::Impl::handle_interrupt(unsigned intno)
{
    const std::uint32_t at = pc();
    Scb::Fault status;
    switch (intno) {
    case 2: // SVC: PC is past the instruction already
        if (priority_of(kSvcall) < execution_priority()) {
            if (!enter_exception(kSvcall, at)) lockup(make_fault(FaultKind::Hard, "SVCall entry", at, std::nullopt));
            return;
        }
        status.hfsr = Scb::FORCED;
        return take_fault({FaultKind::Hard, "SVC at a priority that cannot take it", at - 2, std::nullopt, status});
    case 7:
        status.hfsr = Scb::DEBUGEVT;
        return take_fault({FaultKind::Hard, "breakpoint with no debugger attached", at, std::nullopt, status});
    case 3: // prefetch abort: an EXC_RETURN branch, or code fetched from execute-never space
    case 8:
        if (at >= 0xFFFF'FFE0u) return exception_return(at | 1u);
        status.cfsr = Scb::IACCVIOL;
        return take_fault({FaultKind::MemManage, "instruction fetch from execute-never region", at, at, status});
    case 17:
        status.cfsr = Scb::NOCP;
        return take_fault({FaultKind::Usage, "no coprocessor", at, std::nullopt, status});
    case 18:
        status.cfsr = Scb::INVSTATE;
        return take_fault({FaultKind::Usage, "invalid state", at, std::nullopt, status});
    case 22:
        status.cfsr = Scb::UNALIGNED;
        return take_fault({FaultKind::Usage, "unaligned access", at, std::nullopt, status});
    case 1:
        status.cfsr = Scb::UNDEFINSTR;
        return take_fault({FaultKind::Usage, "undefined instruction", at, std::nullopt, status});
    default:
        status.hfsr = Scb::FORCED;
        return take_fault(
            {FaultKind::Hard, "core exception " + std::to_string(intno), at, std::nullopt, status});
    }
}

// ---------------------------------------------------------------- running

RunResult Board::Impl::result(StopReason reason)
{
    RunResult r;
    r.reason = reason;
    r.cycles = clock.now();
    r.pc = pc();
    r.where = image.describe(r.pc);
    if (!faults.empty() && (reason == StopReason::Fault || reason == StopReason::Lockup || reason == StopReason::Parked))
        r.fault = faults.back();
    return r;
}

RunResult Board::Impl::run(const StopWhen& stop, std::optional<std::uint32_t> until, StopReason at_until, bool step)
{
    if (!powered) throw std::logic_error("the board is powered off: reset() it first");
    if (locked_up) return result(StopReason::Lockup);
    stepping = step;
    interrupt = stop.interrupt;
    const Cycles start = clock.now();
    const double start_seconds = clock.seconds();
    line_target = stop.lines ? recorder.lines() + *stop.lines : UINT64_MAX;
    const std::size_t faults_before = faults.size();

    for (;;) {
        cycle_target = stop.cycles ? start + *stop.cycles : UINT64_MAX;
        if (stop.seconds) {
            const double left = start_seconds + *stop.seconds - clock.seconds();
            if (left <= 0) return result(StopReason::Elapsed);
            cycle_target = std::min(cycle_target, clock.now() + static_cast<Cycles>(std::ceil(left * clock.mclk_hz())));
        }
        stop_reason.reset();
        pending_fault.reset();
        pending_intr.reset();
        current = nullptr;
        const std::uint32_t begin = pc();
        if (until && begin == *until) return result(at_until);
        std::uint32_t end = until.value_or(kNever);
        // The last pass stopped at a block with an FP instruction the CPACR
        // denies: this one runs the block up to it.
        const std::optional<std::uint32_t> fp_stop = std::exchange(nocp_at, std::nullopt);
        if (fp_stop && !(until && *until >= begin && *until < *fp_stop)) end = *fp_stop;

        // The engine stops at `end` only in code it translates knowing it:
        // a block cached from an earlier run would run past.
        if (end != kNever) uc_ctl_remove_cache(uc, end, end + 1);
        const uc_err err = [&] {
            const store_fast_path::Registration::Running engine_running(fast_stores);
            return uc_emu_start(uc, begin | 1u, end, 0, 0);
        }();

        if (std::exchange(call_returned, false)) {
            finish_block(kNever); // the whole block that returned
            return result(StopReason::Returned);
        }
        if (pending_fault) {
            // A failed fetch comes after the whole block that branched there.
            finish_block(pending_fault->status.cfsr == Scb::IBUSERR ? kNever : pending_fault->pc);
            take_fault(*pending_fault);
        } else if (err == UC_ERR_INSN_INVALID) {
            const std::uint32_t at = pc();
            finish_block(at);
            Scb::Fault status;
            status.cfsr = Scb::UNDEFINSTR;
            take_fault({FaultKind::Usage, "undefined instruction", at, std::nullopt, status});
        } else if (pending_intr) {
            finish_block(pc());
            handle_interrupt(*pending_intr);
        } else if (err != UC_ERR_OK) {
            throw std::runtime_error("unicorn stopped: " + std::string(uc_strerror(err)) + " at " + hex32(pc()));
        } else if (stop_reason) {
            if (*stop_reason == StopReason::Elapsed && stop.seconds && clock.seconds() < start_seconds + *stop.seconds &&
                (!stop.cycles || clock.now() < start + *stop.cycles))
                continue; // MCLK changed on the way: the time target needs more cycles
            if (*stop_reason == StopReason::Breakpoint) finish_block(pc());
            return result(*stop_reason);
        } else if (fp_stop && pc() == *fp_stop) {
            finish_block(*fp_stop);
            Scb::Fault status;
            status.cfsr = Scb::NOCP;
            take_fault({FaultKind::Usage, "no coprocessor: floating point while CPACR denies CP10/CP11", *fp_stop,
                        std::nullopt, status});
        } else if (nocp_at) {
            continue; // stopped at the FP block's start: run its prefix next
        } else {
            finish_block(pc());
            if (until && pc() == *until) return result(at_until);
        }
        if (locked_up) return result(StopReason::Lockup);
        if ((stop.fault || step) && faults.size() > faults_before) return result(StopReason::Fault);
        if (step) return result(StopReason::Stepped); // an exception was entered
    }
}

// ---------------------------------------------------------------- debugger

Peripheral& Board::Impl::model(Device d)
{
    switch (d) {
    case Device::Tlv: return chip.tlv;
    case Device::EusciA0: return chip.uart;
    case Device::WdtA: return chip.wdt;
    case Device::Ports: return chip.ports;
    case Device::Cs: return chip.cs;
    case Device::Flctl: return chip.flctl;
    case Device::Scb: return chip.scb;
    case Device::Sysctl: return chip.sysctl;
    default: throw std::logic_error("no model for a memory region");
    }
}

Board::Impl::Target Board::Impl::target(std::uint32_t address) const
{
    if (const Region* r = region_at(address)) return {r, std::nullopt};
    if (const std::optional<BitAddress> bit = bit_band_target(address)) {
        const Region* r = region_at(bit->byte);
        if (r && r->bit_band) return {r, bit};
    }
    throw std::out_of_range("nothing is mapped at " + hex32(address));
}

std::uint8_t* Board::Impl::storage(const Region& r, std::uint32_t address, unsigned size)
{
    if (address + size > r.end()) throw std::out_of_range("access at " + hex32(address) + " runs past " + std::string(r.name));
    return (r.device == Device::Flash ? flash.data() : sram.data()) + (address - r.base);
}

// Code under [begin, end) changed behind the engine's back. (A whole-cache
// flush would make the engine touch its entire 1 GB translation buffer.)
void Board::Impl::reload_code(std::uint32_t begin, std::uint32_t end)
{
    uc_ctl_remove_cache(uc, begin, end);
    blocks.clear();
}

void Board::Impl::power_on_memory()
{
    for (std::size_t i = 0; i + 4 <= sram.size(); i += 4) std::memcpy(sram.data() + i, &sram_pattern, 4);
    for (const Segment& s : image.segments())
        if (region(Device::Sram).contains(s.address))
            std::memcpy(sram.data() + (s.address - region(Device::Sram).base), s.bytes.data(), s.bytes.size());
    reload_code(region(Device::Sram).base, region(Device::Sram).end());
}

// ---------------------------------------------------------------- Board

Board::Board(const std::filesystem::path& elf) : impl_(std::make_unique<Impl>(elf)) {}
Board::~Board() = default;

const ElfImage& Board::image() const { return impl_->image; }

void Board::set_sram_pattern(std::uint32_t word) { impl_->sram_pattern = word; }

void Board::preset(std::uint32_t address, unsigned size, std::uint32_t value)
{
    const Impl::Target t = impl_->target(address);
    if (t.region->kind != RegionKind::Peripheral || t.bit)
        throw std::invalid_argument("preset: " + hex32(address) + " is not a peripheral register");
    impl_->presets.push_back({address, size, value});
    if (impl_->powered) impl_->model(t.region->device).preset(address - t.region->base, size, value);
}

void Board::set_tlv_word(std::uint32_t offset, std::uint32_t value) { impl_->chip.tlv.set_word(offset, value); }

void Board::reset()
{
    Impl& s = *impl_;
    s.clock.reset();
    s.errors.clear();
    s.recorder.clear();
    s.faults.clear();
    s.instructions = 0;
    s.active.clear();
    s.fpca = false;
    s.locked_up = false;
    s.nocp_at.reset();
    s.current = nullptr;
    s.chip.reset();
    for (const Impl::Preset& p : s.presets) {
        const Region& r = *region_at(p.address);
        s.model(r.device).preset(p.address - r.base, p.size, p.value);
    }
    s.power_on_memory();
    uc_context_restore(s.uc, s.pristine);
    const std::uint32_t sp = s.load32(s.chip.scb.vtor());
    const std::uint32_t entry = s.load32(s.chip.scb.vtor() + 4);
    s.put(UC_ARM_REG_MSP, sp);
    s.put(UC_ARM_REG_SP, sp);
    s.put(UC_ARM_REG_LR, 0xFFFF'FFFF);
    s.put(UC_ARM_REG_XPSR, kThumbBit);
    s.put(UC_ARM_REG_PC, entry & ~1u);
    s.powered = true;
    if (!(entry & 1u)) {
        Scb::Fault status;
        status.cfsr = Scb::INVSTATE;
        s.take_fault({FaultKind::Usage, "reset vector without the Thumb bit", entry, std::nullopt, status});
    }
}

RunResult Board::run(const StopWhen& stop) { return impl_->run(stop, stop.pc, StopReason::PcReached); }

RunResult Board::run_to(std::string_view symbol)
{
    StopWhen stop;
    stop.pc = address_of(symbol);
    return run(stop);
}

RunResult Board::call(std::string_view function, std::initializer_list<std::uint32_t> args, Cycles budget)
{
    Impl& s = *impl_;
    if (args.size() > 4) throw std::invalid_argument("call: at most 4 arguments go in registers");
    const Symbol& fn = s.image.get(function);
    if (!fn.function) throw std::invalid_argument("call: '" + std::string(function) + "' is not a function");
    if (!s.powered) throw std::logic_error("the board is powered off: reset() it first");
    uc_context* saved = nullptr;
    uc_context_alloc(s.uc, &saved);
    uc_context_save(s.uc, saved);
    unsigned i = 0;
    for (std::uint32_t a : args) s.put(kCoreRegs[i++], a);
    s.put(UC_ARM_REG_SP, s.get(UC_ARM_REG_SP) & ~7u);
    s.put(UC_ARM_REG_LR, kReturnAddress | 1u);
    s.put(UC_ARM_REG_PC, fn.address);
    StopWhen stop;
    stop.cycles = budget;
    s.in_call = true;
    RunResult r;
    try {
        r = s.run(stop, std::nullopt, StopReason::Returned);
    } catch (...) {
        s.in_call = false;
        throw;
    }
    s.in_call = false;
    if (r.reason == StopReason::Returned) {
        r.value = s.get(UC_ARM_REG_R0);
        uc_context_restore(s.uc, saved);
        r.pc = s.pc();
        r.where = s.image.describe(r.pc);
    }
    uc_context_free(saved);
    return r;
}

RunResult Board::step()
{
    Impl& s = *impl_;
    const std::uint32_t at = s.pc();
    // A 32-bit Thumb instruction starts with 0b11101, 0b11110 or 0b11111.
    const std::uint32_t size = (s.load32(at) & 0xFFFFu) >= 0xE800u ? 4 : 2;
    return s.run({}, at + size, StopReason::Stepped, true);
}

void Board::add_breakpoint(std::uint32_t address)
{
    Impl& s = *impl_;
    if (s.breakpoints.contains(address)) return;
    uc_hook h;
    if (uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_breakpoint), &s, address, address) !=
        UC_ERR_OK)
        throw std::runtime_error("unicorn: cannot hook " + hex32(address));
    s.breakpoints.emplace(address, h);
    // Code translated before has no call to the hook.
    uc_ctl_remove_cache(s.uc, address, address + 1);
}

void Board::remove_breakpoint(std::uint32_t address)
{
    Impl& s = *impl_;
    const auto it = s.breakpoints.find(address);
    if (it == s.breakpoints.end()) return;
    uc_hook_del(s.uc, it->second);
    s.breakpoints.erase(it);
    uc_ctl_remove_cache(s.uc, address, address + 1);
}

std::uint32_t Board::read(std::uint32_t address, unsigned size)
{
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("read: size must be 1, 2 or 4");
    Impl& s = *impl_;
    const Impl::Target t = s.target(address);
    const Region& r = *t.region;
    if (t.bit) return s.read_bit(r, Impl::band_bit(r, *t.bit));
    if (r.kind == RegionKind::Peripheral || r.device == Device::Tlv) return s.model(r.device).read(address - r.base, size);
    std::uint32_t v = 0;
    std::memcpy(&v, s.storage(r, address, size), size);
    return v;
}

void Board::write(std::uint32_t address, unsigned size, std::uint32_t value)
{
    if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("write: size must be 1, 2 or 4");
    Impl& s = *impl_;
    const Impl::Target t = s.target(address);
    const Region& r = *t.region;
    if (t.bit) return s.write_bit(r, Impl::band_bit(r, *t.bit), value & 1u);
    if (r.device == Device::Tlv) {
        const std::uint32_t word = (address - r.base) & ~3u;
        const unsigned shift = 8 * ((address - r.base) & 3u);
        const std::uint32_t mask = (size == 4 ? 0xFFFF'FFFFu : ((1u << (8 * size)) - 1)) << shift;
        const std::uint32_t old = s.chip.tlv.read(word, 4);
        return s.chip.tlv.set_word(word, (old & ~mask) | ((value << shift) & mask));
    }
    if (r.kind == RegionKind::Peripheral) return s.model(r.device).write(address - r.base, size, value);
    std::memcpy(s.storage(r, address, size), &value, size);
    if (r.executable) s.reload_code(address, address + size);
}

std::vector<std::uint8_t> Board::read_bytes(std::uint32_t address, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(read(address + static_cast<std::uint32_t>(i), 1));
    return out;
}

void Board::write_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) write(address + static_cast<std::uint32_t>(i), 1, bytes[i]);
}

std::uint32_t Board::address_of(std::string_view symbol) const { return impl_->image.get(symbol).address; }

std::uint32_t Board::read_symbol(std::string_view symbol, unsigned size, std::uint32_t offset)
{
    return read(address_of(symbol) + offset, size);
}

void Board::write_symbol(std::string_view symbol, unsigned size, std::uint32_t value, std::uint32_t offset)
{
    write(address_of(symbol) + offset, size, value);
}

std::uint32_t Board::reg(Reg r) const { return impl_->get(uc_reg(r)); }
void Board::set_reg(Reg r, std::uint32_t value) { impl_->put(uc_reg(r), value); }

Cycles Board::cycles() const { return impl_->clock.now(); }
double Board::seconds() const { return impl_->clock.seconds(); }
std::uint64_t Board::instructions() const { return impl_->instructions; }
const std::vector<UartFrame>& Board::uart_frames() const { return impl_->recorder.frames(); }

std::string Board::uart_text() const
{
    std::string text;
    for (const UartFrame& f : impl_->recorder.frames()) text += static_cast<char>(f.value);
    return text;
}

std::uint64_t Board::lines() const { return impl_->recorder.lines(); }
const std::vector<LedChange>& Board::led_changes() const { return impl_->recorder.leds(); }
bool Board::lit(Led led) const { return impl_->recorder.lit(led); }
const std::vector<GuestError>& Board::guest_errors() const { return impl_->errors.entries(); }
const std::vector<Fault>& Board::faults() const { return impl_->faults; }

StackUsage Board::stack_usage() const
{
    const Impl& s = *impl_;
    const Region& sram = region(Device::Sram);
    std::uint32_t statics_end = sram.base;
    std::optional<Section> stack;
    for (const Section& sec : s.image.sections()) {
        if (!sram.contains(sec.address)) continue;
        if (sec.name == ".stack") stack = sec;
        else statics_end = std::max(statics_end, sec.address + sec.size);
    }
    statics_end = (statics_end + 3) & ~3u;
    // Without a stack section, all SRAM above the statics is the stack's.
    StackUsage u;
    u.base = stack ? stack->address : statics_end;
    u.end = stack ? stack->address + stack->size : sram.end();
    // The lowest word below the stack's end that no longer holds the
    // power-up pattern; static storage below it is left out.
    u.lowest = u.end;
    for (std::uint32_t a = statics_end; a + 4 <= u.end; a += 4) {
        std::uint32_t w;
        std::memcpy(&w, s.sram.data() + (a - sram.base), 4);
        if (w != s.sram_pattern) {
            u.lowest = a;
            break;
        }
    }
    return u;
}

void Board::trace_accesses(std::function<void(const PeripheralAccess&)> sink) { impl_->tracer = std::move(sink); }
void Board::on_uart_frame(std::function<void(const UartFrame&)> l) { impl_->recorder.frame_listener = std::move(l); }
void Board::on_led_change(std::function<void(const LedChange&)> l) { impl_->recorder.led_listener = std::move(l); }

Cs& Board::cs() { return impl_->chip.cs; }
WdtA& Board::wdt() { return impl_->chip.wdt; }
Sysctl& Board::sysctl() { return impl_->chip.sysctl; }
Flctl& Board::flctl() { return impl_->chip.flctl; }
DioPortA& Board::ports() { return impl_->chip.ports; }
EusciA& Board::uart() { return impl_->chip.uart; }
Scb& Board::scb() { return impl_->chip.scb; }
Tlv& Board::tlv() { return impl_->chip.tlv; }
VirtualClock& Board::clock() { return impl_->clock; }

} // namespace trellow::sim
