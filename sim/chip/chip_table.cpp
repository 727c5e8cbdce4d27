// The MSP432P401R, block by block, as its memory map names them. Rows that
// answer accesses (memory and modelled blocks) come first, in construction
// order: a block's inputs before it. The rows after them name the blocks
// the board does not model yet; giving one a model moves its row up.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/blocks/captio.h"
#include "sim/blocks/crc32.h"
#include "sim/blocks/cs.h"
#include "sim/blocks/dio.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/flctl.h"
#include "sim/blocks/pmap.h"
#include "sim/blocks/rtc_c.h"
#include "sim/blocks/sysctl.h"
#include "sim/blocks/timer32.h"
#include "sim/blocks/tlv.h"
#include "sim/blocks/wdt_a.h"
#include "sim/chip/chip.h"
#include "sim/chip/memory_map.h"
#include "sim/scs/core_debug.h"
#include "sim/scs/dwt.h"
#include "sim/scs/fpb.h"
#include "sim/scs/fpu_control.h"
#include "sim/scs/id_blocks.h"
#include "sim/scs/itm.h"
#include "sim/scs/mpu.h"
#include "sim/scs/nvic.h"
#include "sim/scs/scb.h"
#include "sim/scs/scnscb.h"
#include "sim/scs/systick.h"

namespace trellow::sim {
namespace {

// A model that needs nothing but its context.
template <class Model>
std::unique_ptr<Peripheral> plain(Chip&, const BlockContext& ctx)
{
    return std::make_unique<Model>(ctx);
}

// The capacitive-touch blocks read the ports' pins.
std::unique_ptr<Peripheral> captio(Chip& c, const BlockContext& ctx)
{
    return std::make_unique<Captio>(ctx, c.get<Dio>());
}

bool holds_code(std::uint32_t address)
{
    return region("FLASH").contains(address) || region("SRAM").contains(address);
}

constexpr RegionKind kMemory = RegionKind::Memory;
constexpr RegionKind kReadOnly = RegionKind::ReadOnly;

const Region kTable[] = {
    // --- Memory, and the calibration table the flash's information memory holds.
    {.name = "FLASH", .base = 0x0000'0000, .size = 0x4'0000, .kind = kReadOnly, .executable = true},
    {.name = "TLV", .base = 0x0020'1000, .size = 0x1000, .model = plain<Tlv>, .kind = kReadOnly},
    // SRAM's bits answer in its bit-band alias too, a byte at a time.
    {.name = "SRAM", .base = 0x2000'0000, .size = 0x1'0000, .kind = kMemory, .executable = true, .register_width = 1,
     .bit_band = true},

    // --- The core's own blocks: the system control space (several share one
    // 1 KB page) and the NVIC first, which the others drive.
    {.name = "NVIC", .base = 0xE000'E100, .size = 0x400, .model = plain<Nvic>},
    {.name = "STIR", .base = 0xE000'EF00, .size = 0x4,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Stir>(ctx, c.get<Nvic>());
     }},
    {.name = "SCnSCB", .base = 0xE000'E000, .size = 0x10, .model = plain<SystemControl>},
    {.name = "SYSTICK", .base = 0xE000'E010, .size = 0x10,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<SysTick>(ctx, c.get<Nvic>());
     }},
    {.name = "SCB", .base = 0xE000'ED00, .size = 0x90,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Scb>(ctx, c.get<Nvic>(), holds_code);
     },
     .resets = {{{"SYSRESETREQ", ResetCause::Software}}}},
    {.name = "FPU", .base = 0xE000'EF34, .size = 0x14, .model = plain<FpuControl>},
    {.name = "MPU", .base = 0xE000'ED90, .size = 0x60, .model = plain<Mpu>},
    {.name = "DEBUG", .base = 0xE000'EDF0, .size = 0x10, .model = plain<CoreDebug>},
    {.name = "SCS_ID", .base = 0xE000'EFD0, .size = 0x30, .model = plain<ScsIds>},
    // The debug and trace components on the private peripheral bus.
    {.name = "ITM", .base = 0xE000'0000, .size = 0x1000, .model = plain<Itm>},
    {.name = "DWT", .base = 0xE000'1000, .size = 0x1000,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Dwt>(ctx, c.get<CoreDebug>().trcena);
     }},
    {.name = "FPB", .base = 0xE000'2000, .size = 0x1000, .model = plain<Fpb>},
    {.name = "ROM_TABLE", .base = 0xE00F'F000, .size = 0x1000, .model = plain<RomTable>},

    // --- The chip's blocks.
    {.name = "CS", .base = 0x4001'0400, .size = 0x400,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Cs>(ctx, c.get<Tlv>());
     },
     .bit_band = true, .irqs = {{{"IRQ", 1}}},
     // The crystals' inputs, PJ.0/LFXIN and PJ.3/HFXIN; their outputs
     // (PJ.1/LFXOUT, PJ.2/HFXOUT) follow the inputs' selection.
     .pins = {{{.function = "LFXIN", .port = Dio::kPortJ, .pin = 0}, {.function = "HFXIN", .port = Dio::kPortJ, .pin = 3}}}},
    {.name = "WDT_A", .base = 0x4000'4800, .size = 0x400, .model = plain<WdtA>, .register_width = 2, .bit_band = true,
     .irqs = {{{"IRQ", 3}}}, .clocks = {"MCLK", "SMCLK", "ACLK", "VLOCLK", "BCLK"},
     .resets = {{{"RESET", ResetCause::Watchdog}}}},
    {.name = "SYSCTL", .base = 0xE004'3000, .size = 0x1000, .model = plain<Sysctl>,
     .resets = {{{"REBOOT", ResetCause::Software}}}},
    {.name = "FLCTL", .base = 0x4001'1000, .size = 0x1000, .model = plain<Flctl>, .bit_band = true},
    {.name = "CRC32", .base = 0x4000'4000, .size = 0x400, .model = plain<Crc32>, .register_width = 2, .bit_band = true},
    {.name = "DIO", .base = 0x4000'4C00, .size = 0x400, .model = plain<Dio>, .register_width = 1, .bit_band = true,
     .irqs = {{{"PORT1", 35}, {"PORT2", 36}, {"PORT3", 37}, {"PORT4", 38}, {"PORT5", 39}, {"PORT6", 40}}}},
    {.name = "EUSCI_A0", .base = 0x4000'1000, .size = 0x400, .model = plain<EusciA>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 16}}}, .clocks = {"ACLK", "SMCLK"},
     .pins = {{{.function = "RXD", .port = 1, .pin = 2}, {.function = "TXD", .port = 1, .pin = 3}}}},
    // A1 and A2 reach their pins (P2.2/P2.3, P3.2/P3.3 by default) through
    // PMAP; A3's are P9.6 and P9.7.
    {.name = "EUSCI_A1", .base = 0x4000'1400, .size = 0x400, .model = plain<EusciA>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 17}}}, .clocks = {"ACLK", "SMCLK"}},
    {.name = "EUSCI_A2", .base = 0x4000'1800, .size = 0x400, .model = plain<EusciA>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 18}}}, .clocks = {"ACLK", "SMCLK"}},
    {.name = "EUSCI_A3", .base = 0x4000'1C00, .size = 0x400, .model = plain<EusciA>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 19}}}, .clocks = {"ACLK", "SMCLK"},
     .pins = {{{.function = "RXD", .port = 9, .pin = 6}, {.function = "TXD", .port = 9, .pin = 7}}}},
    // What the mappable pins of P2, P3 and P7 carry; the chip wires them
    // (chip/port_mapping.cpp).
    {.name = "PMAP", .base = 0x4000'5000, .size = 0x400, .model = plain<Pmap>, .register_width = 2, .bit_band = true},
    {.name = "CAPTIO0", .base = 0x4000'5400, .size = 0x400, .model = captio, .register_width = 2, .bit_band = true},
    {.name = "CAPTIO1", .base = 0x4000'5800, .size = 0x400, .model = captio, .register_width = 2, .bit_band = true},
    {.name = "TIMER32", .base = 0x4000'C000, .size = 0x1000, .model = plain<Timer32>, .bit_band = true,
     .irqs = {{{"INT1", 25}, {"INT2", 26}, {"INTC", 27}}}, .clocks = {"MCLK"}},
    {.name = "RTC_C", .base = 0x4000'4400, .size = 0x400, .model = plain<RtcC>, .register_width = 2, .bit_band = true,
     .irqs = {{{"IRQ", 29}}}, .clocks = {"BCLK", "MCLK"}},

    // --- Named by the chip, not modelled: an access is a bus fault naming the block.
    {.name = "the flash information memory", .base = 0x0020'0000, .size = 0x4000},
    {.name = "SRAM's code-space alias", .base = 0x0100'0000, .size = 0x1'0000},
    {.name = "the ROM", .base = 0x0200'0000, .size = 0x10'0000},
    {.name = "TIMER_A0..A3", .base = 0x4000'0000, .size = 0x1000},
    {.name = "EUSCI_B0..B3", .base = 0x4000'2000, .size = 0x1000},
    {.name = "REF_A", .base = 0x4000'3000, .size = 0x400},
    {.name = "COMP_E0/E1", .base = 0x4000'3400, .size = 0x800},
    {.name = "AES256", .base = 0x4000'3C00, .size = 0x400},
    {.name = "DMA", .base = 0x4000'E000, .size = 0x2000},
    {.name = "PCM", .base = 0x4001'0000, .size = 0x400},
    {.name = "PSS", .base = 0x4001'0800, .size = 0x400},
    {.name = "ADC14", .base = 0x4001'2000, .size = 0x400},
    {.name = "the TPIU", .base = 0xE004'0000, .size = 0x1000},
    {.name = "RSTCTL", .base = 0xE004'2000, .size = 0x1000},
    {.name = "SYSCTL's boot and device-security registers", .base = 0xE004'4000, .size = 0x1000},
    // The alias words past SRAM's end stand for bytes that are not there.
    {.name = "the SRAM bit-band alias past SRAM's end", .base = 0x2220'0000, .size = 0x1E0'0000},
};

// How many rows answer accesses: those before the first missing one.
constexpr std::size_t answering()
{
    std::size_t n = 0;
    while (n < std::size(kTable) && !(kTable[n].model == nullptr && kTable[n].kind == RegionKind::Peripheral)) ++n;
    return n;
}

} // namespace

std::span<const Region> chip_table() { return kTable; }

std::span<const Region> memory_map()
{
    static const std::size_t n = [] {
        const std::size_t k = answering();
        for (std::size_t i = k; i < std::size(kTable); ++i)
            if (!kTable[i].missing()) throw std::logic_error(std::string(kTable[i].name) + " must come before the missing blocks");
        return k;
    }();
    return std::span<const Region>(kTable, n);
}

const Region* region_at(std::uint32_t address)
{
    for (const Region& r : memory_map())
        if (r.contains(address)) return &r;
    return nullptr;
}

const Region* unmodelled_at(std::uint32_t address)
{
    for (const Region& r : chip_table().subspan(memory_map().size()))
        if (r.contains(address)) return &r;
    return nullptr;
}

const Region& region(std::string_view name)
{
    for (const Region& r : kTable)
        if (r.name == name) return r;
    throw std::logic_error("no block called " + std::string(name) + " in the chip table");
}

} // namespace trellow::sim
