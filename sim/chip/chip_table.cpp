// The MSP432P401R, block by block, as its memory map names them. Rows that
// answer accesses (memory and modelled blocks) come first, in construction
// order: a block's inputs before it. The rows after them name the blocks
// the board does not model yet; giving one a model moves its row up.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/blocks/adc14.h"
#include "sim/blocks/aes256.h"
#include "sim/blocks/captio.h"
#include "sim/blocks/comp_e.h"
#include "sim/blocks/crc32.h"
#include "sim/blocks/cs.h"
#include "sim/blocks/dio.h"
#include "sim/blocks/dma.h"
#include "sim/blocks/eusci_a.h"
#include "sim/blocks/eusci_b.h"
#include "sim/blocks/flash_info.h"
#include "sim/blocks/flctl.h"
#include "sim/blocks/pcm.h"
#include "sim/blocks/pmap.h"
#include "sim/blocks/ref_a.h"
#include "sim/blocks/rstctl.h"
#include "sim/blocks/pss.h"
#include "sim/blocks/rtc_c.h"
#include "sim/blocks/sysctl.h"
#include "sim/blocks/sysctl_b.h"
#include "sim/blocks/timer32.h"
#include "sim/blocks/timer_a.h"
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

// The timers' capture inputs the chip wires inside it, by channel: CCI1B
// is ACLK, CCI2B COMP_E0's output and CCI3B COMP_E1's, on each of the four
// timers; CCI0B and CCI4B are tied low. INCLK is the TAxCLK pin's signal.
constexpr unsigned kAclkChannel = 1;
constexpr std::string_view kTimers[] = {"TIMER_A0", "TIMER_A1", "TIMER_A2", "TIMER_A3"};
constexpr std::string_view comparator_input(std::string_view comparator)
{
    return comparator == "COMP_E0" ? "CCI2B" : "CCI3B";
}

std::unique_ptr<Peripheral> timer_a(Chip&, const BlockContext& ctx)
{
    auto t = std::make_unique<TimerA>(ctx);
    t->clock_input_b(kAclkChannel, ctx.clock("ACLK"));
    PinFunction* inclk = t->pin_function("INCLK");
    t->pin_function("TACLK")->level.driven.listen([inclk](bool level) { inclk->level.set(level); });
    return t;
}

// The comparators divide REF_A's voltage; each one's output also reaches
// a capture input of every timer.
std::unique_ptr<Peripheral> comp_e(Chip& c, const BlockContext& ctx)
{
    auto m = std::make_unique<CompE>(ctx, c.get<RefA>());
    Signal& out = m->pin_function("OUT")->level;
    for (std::string_view timer : kTimers) {
        Signal& in = c.block(timer).pin_function(comparator_input(ctx.name))->level;
        in.set(out.level());
        out.driven.listen([&in](bool level) { in.set(level); });
    }
    return m;
}

// Each DMA channel's sources 1-7 as the chip lists them (source 0 is
// reserved): block and trigger; blocks the board does not model, and
// triggers a model does not make (AES256's third), are left unwired.
struct DmaSource {
    std::string_view block, trigger;
};
constexpr DmaSource kDmaSources[Dma::kChannels][Dma::kSources - 1] = {
    {{"EUSCI_A0", "DMA_TX"}, {"EUSCI_B0", "DMA_TX"}, {"EUSCI_B3", "DMA_TX"}, {"EUSCI_B2", "DMA_TX"},
     {"EUSCI_B1", "DMA_TX"}, {"TIMER_A0", "DMA_CCR0"}, {"AES256", "TRIGGER0"}},
    {{"EUSCI_A0", "DMA_RX"}, {"EUSCI_B0", "DMA_RX"}, {"EUSCI_B3", "DMA_RX"}, {"EUSCI_B2", "DMA_RX"},
     {"EUSCI_B1", "DMA_RX"}, {"TIMER_A0", "DMA_CCR2"}, {"AES256", "TRIGGER1"}},
    {{"EUSCI_A1", "DMA_TX"}, {"EUSCI_B1", "DMA_TX"}, {"EUSCI_B0", "DMA_TX"}, {"EUSCI_B3", "DMA_TX"},
     {"EUSCI_B2", "DMA_TX"}, {"TIMER_A1", "DMA_CCR0"}, {"AES256", "TRIGGER2"}},
    {{"EUSCI_A1", "DMA_RX"}, {"EUSCI_B1", "DMA_RX"}, {"EUSCI_B0", "DMA_RX"}, {"EUSCI_B3", "DMA_RX"},
     {"EUSCI_B2", "DMA_RX"}, {"TIMER_A1", "DMA_CCR2"}, {}},
    {{"EUSCI_A2", "DMA_TX"}, {"EUSCI_B2", "DMA_TX"}, {"EUSCI_B1", "DMA_TX"}, {"EUSCI_B0", "DMA_TX"},
     {"EUSCI_B3", "DMA_TX"}, {"TIMER_A2", "DMA_CCR0"}, {}},
    {{"EUSCI_A2", "DMA_RX"}, {"EUSCI_B2", "DMA_RX"}, {"EUSCI_B1", "DMA_RX"}, {"EUSCI_B0", "DMA_RX"},
     {"EUSCI_B3", "DMA_RX"}, {"TIMER_A2", "DMA_CCR2"}, {}},
    {{"EUSCI_A3", "DMA_TX"}, {"EUSCI_B3", "DMA_TX"}, {"EUSCI_B2", "DMA_TX"}, {"EUSCI_B1", "DMA_TX"},
     {"EUSCI_B0", "DMA_TX"}, {"TIMER_A3", "DMA_CCR0"}, {}}, // 7: the DMAE0 pin
    {{"EUSCI_A3", "DMA_RX"}, {"EUSCI_B3", "DMA_RX"}, {"EUSCI_B2", "DMA_RX"}, {"EUSCI_B1", "DMA_RX"},
     {"EUSCI_B0", "DMA_RX"}, {"TIMER_A3", "DMA_CCR2"}, {"ADC14", "DMA"}},
};

// The DMA after every block that triggers it.
std::unique_ptr<Peripheral> dma(Chip& c, const BlockContext& ctx)
{
    auto d = std::make_unique<Dma>(ctx);
    for (unsigned ch = 0; ch < Dma::kChannels; ++ch)
        for (unsigned s = 1; s < Dma::kSources; ++s) {
            const DmaSource& src = kDmaSources[ch][s - 1];
            if (src.block.empty() || !region(src.block).modelled()) continue;
            // Timer_A's flags stay set after a transfer, and AES256's
            // triggers are pulses: a request per rise.
            const bool edge = src.block.starts_with("TIMER_A") || src.block == "AES256";
            if (Signal* line = c.block(src.block).output(src.trigger)) d->connect_trigger(ch, s, *line, edge);
        }
    return d;
}

// ADC14's sample-and-hold sources 1-7 (SHS; 0 is SC), as recalled from the
// chip's datasheet: Timer_A outputs.
struct AdcTrigger {
    std::string_view timer, output;
};
constexpr AdcTrigger kAdcTriggers[Adc14::kTriggers - 1] = {
    {"TIMER_A0", "OUT1"}, {"TIMER_A0", "OUT2"}, {"TIMER_A1", "OUT1"}, {"TIMER_A1", "OUT2"},
    {"TIMER_A2", "OUT1"}, {"TIMER_A2", "OUT2"}, {"TIMER_A3", "OUT1"},
};

// The ADC converts against REF_A, reads the TLV's sensor calibration, and
// starts from the timers' outputs.
std::unique_ptr<Peripheral> adc14(Chip& c, const BlockContext& ctx)
{
    auto m = std::make_unique<Adc14>(ctx, c.get<RefA>(), c.get<Tlv>());
    for (unsigned shs = 1; shs < Adc14::kTriggers; ++shs) {
        const AdcTrigger& t = kAdcTriggers[shs - 1];
        m->connect_trigger(shs, c.block(t.timer).pin_function(t.output)->level);
    }
    return m;
}

bool holds_code(std::uint32_t address)
{
    return region("FLASH").contains(address) || region("SRAM").contains(address);
}

// A Timer_A channel's fixed pin: port 0 for none (the port-mapped ones).
struct TimerPin {
    unsigned port = 0, pin = 0, sel = 1;
};
constexpr std::string_view kTimerOut[] = {"OUT0", "OUT1", "OUT2", "OUT3", "OUT4"};
constexpr std::string_view kTimerCciA[] = {"CCI0A", "CCI1A", "CCI2A", "CCI3A", "CCI4A"};

// Each channel's pin carries its output (while DIR is set) and its capture
// input A, at the same SEL setting; `clock`, if any, the TAxCLK input.
constexpr std::array<PinWire, 12> timer_pins(std::array<TimerPin, TimerA::kChannels> by_channel, TimerPin clock = {})
{
    std::array<PinWire, 12> wires{};
    unsigned k = 0;
    if (clock.port != 0)
        wires[k++] = {.function = "TACLK", .port = clock.port, .pin = clock.pin, .sel = clock.sel, .senses = true};
    for (unsigned n = 0; n < TimerA::kChannels; ++n) {
        const TimerPin p = by_channel[n];
        if (p.port == 0) continue;
        wires[k++] = {.function = kTimerOut[n], .port = p.port, .pin = p.pin, .sel = p.sel, .drives = true};
        wires[k++] = {.function = kTimerCciA[n], .port = p.port, .pin = p.pin, .sel = p.sel, .senses = true};
    }
    return wires;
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
     .resets = {{{"SYSRESETREQ", ResetCause::SysResetReq}}}},
    {.name = "FPU", .base = 0xE000'EF34, .size = 0x14, .model = plain<FpuControl>},
    {.name = "MPU", .base = 0xE000'ED90, .size = 0x60, .model = plain<Mpu>},
    {.name = "DEBUG", .base = 0xE000'EDF0, .size = 0x10, .model = plain<CoreDebug>},
    {.name = "SCS_ID", .base = 0xE000'EFD0, .size = 0x30, .model = plain<ScsIds>},
    // The debug and trace components on the private peripheral bus.
    {.name = "ITM", .base = 0xE000'0000, .size = 0x1000,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Itm>(ctx, c.get<CoreDebug>().trcena);
     }},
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
     .resets = {{{"TIMEOUT", ResetCause::WatchdogTimeout}, {"VIOLATION", ResetCause::WatchdogViolation}}}},
    {.name = "SYSCTL", .base = 0xE004'3000, .size = 0x1000, .model = plain<Sysctl>,
     .resets = {{{"REBOOT", ResetCause::Reboot}}}},
    {.name = "SYSCTL_B", .base = 0xE004'4000, .size = 0x1000, .model = plain<SysctlB>,
     .resets = {{{"POR", ResetCause::PowerOn}, {"REBOOT", ResetCause::Reboot}}}},
    // Hears every reset request the chip gets, to record its source.
    {.name = "RSTCTL", .base = 0xE004'2000, .size = 0x1000,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         auto m = std::make_unique<Rstctl>(ctx, c.get<Sysctl>());
         c.reset_requested.listen([r = m.get()](ResetCause cause) { r->record(cause); });
         return m;
     },
     .resets = {{{"HARD", ResetCause::HardRequest}, {"SOFT", ResetCause::SoftRequest}}}},
    {.name = "FLCTL", .base = 0x4001'1000, .size = 0x1000, .model = plain<Flctl>, .bit_band = true,
     .irqs = {{{"IRQ", 5}}}, .clocks = {"MCLK"}},
    // The information memory around the TLV table, the flash controller's bytes.
    {.name = "FLASH_INFO0", .base = 0x0020'0000, .size = 0x1000,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<FlashInfo>(ctx, c.get<Flctl>(), 0x0000);
     }},
    {.name = "FLASH_INFO1", .base = 0x0020'2000, .size = 0x2000,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         return std::make_unique<FlashInfo>(ctx, c.get<Flctl>(), 0x2000);
     }},
    {.name = "CRC32", .base = 0x4000'4000, .size = 0x400, .model = plain<Crc32>, .register_width = 2, .bit_band = true},
    // Its TRIGGER0/TRIGGER1 outputs pace a DMA controller through a cipher-mode run.
    {.name = "AES256", .base = 0x4000'3C00, .size = 0x400, .model = plain<Aes256>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 28}}}},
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
    // The timers' other pins are port-mapped (TA0 on P2.4-P2.7 and P7.3,
    // TA1.1-4 on P7.4-P7.7, TA0CLK and TA1CLK on P7.1 and P7.2): the
    // port-mapping controller routes those. TA2CLK is P4.2, TA3CLK P8.3.
    {.name = "TIMER_A0", .base = 0x4000'0000, .size = 0x400, .model = timer_a, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ0", 8}, {"IRQN", 9}}}, .clocks = {"MCLK", "ACLK", "SMCLK"}},
    {.name = "TIMER_A1", .base = 0x4000'0400, .size = 0x400, .model = timer_a, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ0", 10}, {"IRQN", 11}}}, .clocks = {"MCLK", "ACLK", "SMCLK"},
     .pins = timer_pins({{{8, 0, 2}}})},
    {.name = "TIMER_A2", .base = 0x4000'0800, .size = 0x400, .model = timer_a, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ0", 12}, {"IRQN", 13}}}, .clocks = {"MCLK", "ACLK", "SMCLK"},
     .pins = timer_pins({{{8, 1, 2}, {5, 6}, {5, 7}, {6, 6}, {6, 7}}}, {4, 2})},
    {.name = "TIMER_A3", .base = 0x4000'0C00, .size = 0x400, .model = timer_a, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ0", 14}, {"IRQN", 15}}}, .clocks = {"MCLK", "ACLK", "SMCLK"},
     .pins = timer_pins({{{10, 4}, {10, 5}, {8, 2}, {9, 2}, {9, 3}}}, {8, 3})},
    // eUSCI_B2's SDA and SCL are P3.6 and P3.7 by PMAP's reset mapping;
    // eUSCI_B3's are P10.2/P10.3, or P6.6/P6.7 as their secondary function.
    {.name = "EUSCI_B0", .base = 0x4000'2000, .size = 0x400, .model = plain<EusciB>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 20}}}, .clocks = {"ACLK", "SMCLK"},
     .pins = {{{.function = "SDA", .port = 1, .pin = 6}, {.function = "SCL", .port = 1, .pin = 7}}}},
    {.name = "EUSCI_B1", .base = 0x4000'2400, .size = 0x400, .model = plain<EusciB>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 21}}}, .clocks = {"ACLK", "SMCLK"},
     .pins = {{{.function = "SDA", .port = 6, .pin = 4}, {.function = "SCL", .port = 6, .pin = 5}}}},
    {.name = "EUSCI_B2", .base = 0x4000'2800, .size = 0x400, .model = plain<EusciB>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 22}}}, .clocks = {"ACLK", "SMCLK"}},
    {.name = "EUSCI_B3", .base = 0x4000'2C00, .size = 0x400, .model = plain<EusciB>, .register_width = 2,
     .bit_band = true, .irqs = {{{"IRQ", 23}}}, .clocks = {"ACLK", "SMCLK"},
     .pins = {{{.function = "SDA", .port = 10, .pin = 2}, {.function = "SCL", .port = 10, .pin = 3},
               {.function = "SDA", .port = 6, .pin = 6, .sel = 2}, {.function = "SCL", .port = 6, .pin = 7, .sel = 2}}}},
    // The reference the ADC converts against; it powers the temperature sensor.
    {.name = "REF_A", .base = 0x4000'3000, .size = 0x400, .model = plain<RefA>, .register_width = 2, .bit_band = true},
    {.name = "ADC14", .base = 0x4001'2000, .size = 0x400, .model = adc14,
     .bit_band = true, .irqs = {{{"IRQ", 24}}}, .clocks = {"MODCLK", "SYSCLK", "ACLK", "MCLK", "SMCLK", "HSMCLK"}},
    // The comparators; their outputs reach the pins through the port mapping.
    {.name = "COMP_E0", .base = 0x4000'3400, .size = 0x400, .model = comp_e, .register_width = 2, .bit_band = true,
     .irqs = {{{"IRQ", 6}}}},
    {.name = "COMP_E1", .base = 0x4000'3800, .size = 0x400, .model = comp_e, .register_width = 2, .bit_band = true,
     .irqs = {{{"IRQ", 7}}}},

    // The power control manager checks the clocks the CS makes against its
    // active mode's limits; its core voltage sets how fast the flash reads;
    // its low-power modes stop clocks and lock the pins.
    {.name = "PCM", .base = 0x4001'0000, .size = 0x400,
     .model = [](Chip& c, const BlockContext& ctx) -> std::unique_ptr<Peripheral> {
         auto m = std::make_unique<Pcm>(ctx);
         m->mode_changed.listen([f = &c.get<Flctl>()](Pcm::Mode mode) { f->set_vcore(Pcm::vcore(mode)); });
         // A low-power mode stops the clocks the chip stops there: LPM3
         // keeps ACLK and BCLK, LPM3.5 BCLK for the RTC, LPM4.5 none.
         m->power_changed.listen([cs = &c.get<Cs>(), st = &c.get<SysTick>()](Pcm::Power p) {
             const bool deep = p != Pcm::Power::Active && p != Pcm::Power::Lpm0;
             cs->stop_clocks(deep, deep && p != Pcm::Power::Lpm3, p == Pcm::Power::Lpm45);
             st->halt(deep);
         });
         m->pins_locked.listen([dio = &c.get<Dio>()](bool locked) { dio->hold_pins(locked); });
         return m;
     },
     .bit_band = true, .irqs = {{{"IRQ", 2}}},
     .clocks = {"MCLK", "HSMCLK", "SMCLK"}},
    {.name = "PSS", .base = 0x4001'0800, .size = 0x400, .model = plain<Pss>, .bit_band = true, .irqs = {{{"IRQ", 0}}}},

    // The DMA controller and the chip's channel-source and interrupt registers.
    {.name = "DMA", .base = 0x4000'E000, .size = 0x2000, .model = dma, .bit_band = true,
     .irqs = {{{"ERR", 30}, {"INT3", 31}, {"INT2", 32}, {"INT1", 33}, {"INT0", 34}}}},

    // --- Named by the chip, not modelled: an access is a bus fault naming the block.
    {.name = "SRAM's code-space alias", .base = 0x0100'0000, .size = 0x1'0000},
    {.name = "the ROM", .base = 0x0200'0000, .size = 0x10'0000},
    {.name = "the TPIU", .base = 0xE004'0000, .size = 0x1000},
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
