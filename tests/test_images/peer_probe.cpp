// The peer probe: the core's exception behaviour as the ARMv7-M architecture
// defines it, exercised through architecture-defined registers and
// software-pended interrupts only, so that the same source runs on the
// virtual board and on QEMU's mps2-an386 and the two logs can be compared
// line by line.
//
// The log is a list of cases, each a "case NAME" line and its events, one
// per line, indented. Values that differ between chips by design (CPUID,
// the number of interrupt lines, the priority bits implemented, SysTick's
// clock source and calibration) go on lines of their own starting "chip ",
// which a comparison skips. Everything else is the architecture's answer.
//
// Every exception goes through one dispatcher (probe_vector, from a vector
// table in SRAM that VTOR points to), which hands it to the running case's
// hook. A hook records events; the log is printed between cases, in thread
// mode, never from a handler. A fault returns to the resume point that the
// faulting code set just before it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "peer_platform.h"

namespace {

// ---- Registers ------------------------------------------------------------

inline volatile std::uint32_t& reg(std::uint32_t address)
{
    return *reinterpret_cast<volatile std::uint32_t*>(address);
}

inline volatile std::uint8_t& reg8(std::uint32_t address)
{
    return *reinterpret_cast<volatile std::uint8_t*>(address);
}

constexpr std::uint32_t kIctr = 0xE000'E004;
constexpr std::uint32_t kSystCsr = 0xE000'E010, kSystRvr = 0xE000'E014, kSystCvr = 0xE000'E018,
                        kSystCalib = 0xE000'E01C;
constexpr std::uint32_t kIser = 0xE000'E100, kIcer = 0xE000'E180, kIspr = 0xE000'E200, kIcpr = 0xE000'E280,
                        kIabr = 0xE000'E300, kIpr = 0xE000'E400, kStir = 0xE000'EF00;
constexpr std::uint32_t kCpuid = 0xE000'ED00, kIcsr = 0xE000'ED04, kVtor = 0xE000'ED08, kAircr = 0xE000'ED0C,
                        kScr = 0xE000'ED10, kCcr = 0xE000'ED14, kShpr1 = 0xE000'ED18, kShpr2 = 0xE000'ED1C,
                        kShpr3 = 0xE000'ED20, kShcsr = 0xE000'ED24, kCfsr = 0xE000'ED28, kHfsr = 0xE000'ED2C,
                        kBfar = 0xE000'ED38, kCpacr = 0xE000'ED88;
constexpr std::uint32_t kActlr = 0xE000'E008, kDisDefWBuf = 1u << 1;
constexpr std::uint32_t kFpccr = 0xE000'EF34, kFpcar = 0xE000'EF38, kFpdscr = 0xE000'EF3C;

constexpr std::uint32_t kPendSvSet = 1u << 28, kPendSvClr = 1u << 27, kPendStSet = 1u << 26, kPendStClr = 1u << 25, kNmiPendSet = 1u << 31, kIsrPending = 1u << 22,
                        kRetToBase = 1u << 11;
constexpr std::uint32_t kVectKey = 0x05FA'0000;
constexpr std::uint32_t kSevOnPend = 1u << 4, kStkAlign = 1u << 9;
constexpr std::uint32_t kUserSetMPend = 1u << 1, kUnalignTrp = 1u << 3, kDiv0Trp = 1u << 4, kBfhfnmign = 1u << 8;
constexpr std::uint32_t kFaultEnables = 0x7u << 16; // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
constexpr std::uint32_t kUsgFaultEna = 1u << 18;
constexpr std::uint32_t kBfarValid = 1u << 15, kSvcallPended = 1u << 15;
constexpr std::uint32_t kCpacrFpu = 0xFu << 20; // CP10 and CP11 full access

// An address with nothing behind it on either target.
constexpr std::uint32_t kUnmapped = 0x3000'0000;
// An execute-never address of the default memory map, unmapped on both.
constexpr std::uint32_t kExecuteNever = 0xA000'0000;

// The interrupt lines the probe pends: the first four, which every chip has.
constexpr unsigned kLines = 4;

// ICSR as thread mode may compare it: RETTOBASE is UNKNOWN there.
std::uint32_t thread_icsr()
{
    return reg(kIcsr) & ~kRetToBase;
}

std::uint32_t vectpending()
{
    return (reg(kIcsr) >> 12) & 0x1FFu;
}

void barrier()
{
    asm volatile("dsb\n\tisb" ::: "memory");
}

void pend(unsigned line)
{
    reg(kIspr) = 1u << line;
    barrier();
}

void set_irq_priority(unsigned line, std::uint8_t priority)
{
    reg8(kIpr + line) = priority;
}

// System handler priority of exception `number` (4..15) in SHPR1..3.
void set_system_priority(unsigned number, std::uint8_t priority)
{
    reg8(kShpr1 + number - 4) = priority;
}

void set_prigroup(std::uint32_t group)
{
    reg(kAircr) = kVectKey | (group << 8);
}

// ---- Special registers ----------------------------------------------------

#define PROBE_SPECIAL(name)                                                                                           \
    [[maybe_unused]] std::uint32_t read_##name()                                                                                      \
    {                                                                                                                  \
        std::uint32_t v;                                                                                               \
        asm volatile("mrs %0, " #name : "=r"(v));                                                                      \
        return v;                                                                                                      \
    }                                                                                                                  \
    [[maybe_unused]] void write_##name(std::uint32_t v)                                                                              \
    {                                                                                                                  \
        asm volatile("msr " #name ", %0\n\tisb" ::"r"(v) : "memory");                                                  \
    }
PROBE_SPECIAL(control)
PROBE_SPECIAL(primask)
PROBE_SPECIAL(basepri)
PROBE_SPECIAL(faultmask)
PROBE_SPECIAL(ipsr)
PROBE_SPECIAL(psp)

#undef PROBE_SPECIAL

void write_basepri_max(std::uint32_t v)
{
    asm volatile("msr basepri_max, %0\n\tisb" ::"r"(v) : "memory");
}

// ---- The event log --------------------------------------------------------

constexpr unsigned kEventChars = 96;
constexpr unsigned kMaxEvents = 80;
char events[kMaxEvents][kEventChars];
unsigned event_count;
unsigned events_dropped;

[[gnu::format(printf, 1, 2)]] void event(const char* format, ...)
{
    if (event_count == kMaxEvents) {
        ++events_dropped;
        return;
    }
    char* slot = events[event_count++];
    va_list args;
    va_start(args, format);
    std::vsnprintf(slot, kEventChars, format, args);
    va_end(args);
}

[[gnu::format(printf, 1, 2)]] void print_line(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform_put_line(text);
}

// "16+3" for interrupt 3, "11" for SVCall.
const char* exception_name(std::uint32_t number)
{
    static char names[4][16];
    static unsigned next;
    char* name = names[next++ % 4];
    if (number >= 16) std::snprintf(name, sizeof names[0], "16+%u", static_cast<unsigned>(number - 16));
    else std::snprintf(name, sizeof names[0], "%u", static_cast<unsigned>(number));
    return name;
}

// ---- Exceptions -----------------------------------------------------------

struct Exception {
    std::uint32_t number;
    std::uint32_t* frame; // r0-r3, r12, lr, pc, xPSR (then s0-s15, FPSCR)
    std::uint32_t exc_return;
};

using Hook = void (*)(Exception&);
Hook hook;

// Set by faulting code right before the faulting instruction: where the
// handler sends the core back to, and where the fault is expected.
std::uint32_t resume_at;
std::uint32_t fault_at;

constexpr unsigned kTableEntries = 64; // 16 + the first 48 lines, at least all the probe pends
using Vector = void (*)();
alignas(256) Vector ram_vectors[kTableEntries];

[[noreturn]] void abandon(const char* why, std::uint32_t value);

} // namespace

extern "C" {

void probe_vector();
void probe_exception(std::uint32_t* frame, std::uint32_t exc_return);

// Hands the frame (on whichever stack the exception used) and EXC_RETURN to
// probe_exception, and returns through EXC_RETURN. r4 keeps the stack
// 8-byte aligned.
asm(".text\n"
    ".thumb_func\n"
    ".global probe_vector\n"
    "probe_vector:\n"
    "  tst   lr, #4\n"
    "  ite   eq\n"
    "  mrseq r0, msp\n"
    "  mrsne r0, psp\n"
    "  mov   r1, lr\n"
    "  push  {r4, lr}\n"
    "  bl    probe_exception\n"
    "  pop   {r4, pc}\n");

void probe_exception(std::uint32_t* frame, std::uint32_t exc_return)
{
    Exception e{read_ipsr() & 0x1FFu, frame, exc_return};
    if (hook == nullptr) abandon("exception with no case to take it", e.number);
    hook(e);
    if (e.number >= 3 && e.number <= 6) {
        if (resume_at == 0) abandon("fault with no resume point", e.number);
        // A hook may have moved the frame (one that could not be pushed or popped).
        e.frame[6] = resume_at;
        e.frame[7] |= 1u << 24; // back to Thumb state, whatever the fault left
        resume_at = 0;
    }
}
}

namespace {

// Code that faults: `body` runs with r12 free; FAULT_START marks the
// expected faulting instruction, the resume point follows the body.
#define PROBE_FAULTING(body, ...)                                                                                     \
    asm volatile("adr.w r12, 8f\n\t"                                                                                   \
                 "str   r12, [%[resume]]\n\t" body "\n\t"                                                             \
                 ".balign 4\n"                                                                                          \
                 "8:\n\t" ::[resume] "r"(&resume_at),                                                                   \
                 [at] "r"(&fault_at)__VA_OPT__(, ) __VA_ARGS__                                                          \
                 : "r0", "r1", "r2", "r3", "r12", "memory")
#define FAULT_START "adr.w r12, 7f\n\tstr r12, [%[at]]\n\t.balign 4\n7:\n\t"

void log_entry(const Exception& e)
{
    const std::uint32_t icsr = reg(kIcsr);
    event("enter %s exc_return 0x%08x vectactive %u rettobase %u iabr0 0x%08x", exception_name(e.number),
          static_cast<unsigned>(e.exc_return), static_cast<unsigned>(icsr & 0x1FFu),
          static_cast<unsigned>((icsr & kRetToBase) != 0), static_cast<unsigned>(reg(kIabr)));
}

void log_fault(Exception& e)
{
    const std::uint32_t cfsr = reg(kCfsr), hfsr = reg(kHfsr);
    event("fault %s cfsr 0x%08x hfsr 0x%08x shcsr 0x%08x", exception_name(e.number), static_cast<unsigned>(cfsr),
          static_cast<unsigned>(hfsr), static_cast<unsigned>(reg(kShcsr)));
    if ((cfsr & kBfarValid) != 0) event("  bfar 0x%08x", static_cast<unsigned>(reg(kBfar)));
    event("  stacked pc at the faulting instruction %s, xpsr.t %u", e.frame[6] == fault_at ? "yes" : "no",
          static_cast<unsigned>((e.frame[7] >> 24) & 1u));
    reg(kCfsr) = cfsr;
    reg(kHfsr) = hfsr;
    event("  cfsr 0x%08x hfsr 0x%08x after writing them back", static_cast<unsigned>(reg(kCfsr)),
          static_cast<unsigned>(reg(kHfsr)));
}

void log_entry_hook(Exception& e)
{
    log_entry(e);
}

// ---- Cases ----------------------------------------------------------------

void reset_values()
{
    struct Named {
        const char* name;
        std::uint32_t address;
    };
    static constexpr Named kRegisters[] = {
        {"ICSR", kIcsr},   {"VTOR", kVtor},     {"AIRCR", kAircr},   {"SCR", kScr},     {"CCR", kCcr},
        {"SHPR1", kShpr1}, {"SHPR2", kShpr2},   {"SHPR3", kShpr3},   {"SHCSR", kShcsr}, {"CFSR", kCfsr},
        {"HFSR", kHfsr},   {"ISER0", kIser},    {"ISPR0", kIspr},    {"IABR0", kIabr},  {"IPR0", kIpr},
        {"CPACR", kCpacr}, {"FPCCR", kFpccr},   {"FPDSCR", kFpdscr},
    };
    for (const Named& r : kRegisters)
        event("%s 0x%08x", r.name, static_cast<unsigned>(r.address == kIcsr ? thread_icsr() : reg(r.address)));
    event("CONTROL 0x%x PRIMASK %u BASEPRI 0x%02x FAULTMASK %u", static_cast<unsigned>(read_control()),
          static_cast<unsigned>(read_primask()), static_cast<unsigned>(read_basepri()),
          static_cast<unsigned>(read_faultmask()));
    event("chip CPUID 0x%08x", static_cast<unsigned>(reg(kCpuid)));
    event("chip ICTR 0x%08x", static_cast<unsigned>(reg(kIctr)));
    event("chip SYST_CSR 0x%08x", static_cast<unsigned>(reg(kSystCsr)));
    event("chip SYST_CALIB 0x%08x", static_cast<unsigned>(reg(kSystCalib)));
}

// Every later case runs from the probe's own table in SRAM.
void vector_table()
{
    for (Vector& v : ram_vectors) v = probe_vector;
    const auto table = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ram_vectors));
    reg(kVtor) = table;
    barrier();
    event("VTOR reads the table written: %s", reg(kVtor) == table ? "yes" : "no");
}

void priority_bits()
{
    set_irq_priority(0, 0xFF);
    const std::uint8_t irq = reg8(kIpr);
    set_system_priority(14, 0xFF);
    const std::uint8_t pendsv = reg8(kShpr3 + 2);
    write_basepri(0xFF);
    const std::uint32_t basepri = read_basepri();
    event("IPR0 byte 0xff reads back with the top three bits 0x%02x", irq & 0xE0u);
    event("chip IPR0 byte 0xff reads 0x%02x", irq);
    event("chip SHPR3 PendSV byte 0xff reads 0x%02x", pendsv);
    event("chip BASEPRI 0xff reads 0x%02x", static_cast<unsigned>(basepri));
    write_basepri(0);
    set_irq_priority(0, 0);
    set_system_priority(14, 0);

    reg(kIpr) = 0x8060'4020;
    event("IPR0 word 0x80604020: halfword at +2 0x%04x, byte at +1 0x%02x",
          static_cast<unsigned>(*reinterpret_cast<volatile std::uint16_t*>(kIpr + 2)), static_cast<unsigned>(reg8(kIpr + 1)));
    reg(kIpr) = 0;

    reg(kIser) = 0xFFFF'FFFF;
    event("chip ISER0 all ones reads 0x%08x", static_cast<unsigned>(reg(kIser)));
    reg(kIcer) = 0xFFFF'FFFF;
    event("ISER0 after ICER0 all ones 0x%08x", static_cast<unsigned>(reg(kIser)));

    reg(kAircr) = 0x0000'0500; // no key: ignored
    event("AIRCR written without VECTKEY: PRIGROUP %u", static_cast<unsigned>((reg(kAircr) >> 8) & 7u));
    set_prigroup(5);
    event("AIRCR written with VECTKEY: PRIGROUP %u, reads 0x%08x", static_cast<unsigned>((reg(kAircr) >> 8) & 7u),
          static_cast<unsigned>(reg(kAircr)));
    set_prigroup(0);
}

void systick_registers()
{
    // Bits [31:24] are reserved (should be zero): only the 24 bits are written.
    reg(kSystRvr) = 0x00FF'FFFF;
    event("SYST_RVR 0x00ffffff reads 0x%08x", static_cast<unsigned>(reg(kSystRvr)));
    reg(kSystCvr) = 0x1234;
    event("SYST_CVR after a write, counter stopped: 0x%08x", static_cast<unsigned>(reg(kSystCvr)));
    event("SYST_CSR enable and tickint 0x%x", static_cast<unsigned>(reg(kSystCsr) & 3u));
    reg(kSystRvr) = 0;
}

void special_registers()
{
    write_basepri(0x40);
    event("BASEPRI 0x40 reads 0x%02x", static_cast<unsigned>(read_basepri()));
    write_basepri_max(0x80);
    event("BASEPRI_MAX 0x80 (lower priority) leaves 0x%02x", static_cast<unsigned>(read_basepri()));
    write_basepri_max(0x20);
    event("BASEPRI_MAX 0x20 (higher priority) sets 0x%02x", static_cast<unsigned>(read_basepri()));
    write_basepri_max(0);
    event("BASEPRI_MAX 0 leaves 0x%02x", static_cast<unsigned>(read_basepri()));
    write_basepri(0);
    asm volatile("cpsid i\n\tcpsid f" ::: "memory");
    event("after cpsid i, f: PRIMASK %u FAULTMASK %u", static_cast<unsigned>(read_primask()),
          static_cast<unsigned>(read_faultmask()));
    asm volatile("cpsie f\n\tcpsie i" ::: "memory");
    event("after cpsie f, i: PRIMASK %u FAULTMASK %u", static_cast<unsigned>(read_primask()),
          static_cast<unsigned>(read_faultmask()));
    // The event register set by SEV lets WFE through at once.
    asm volatile("sev\n\twfe" ::: "memory");
    event("sev then wfe returned");
}

void enable_lines(const std::uint8_t (&priorities)[kLines])
{
    for (unsigned n = 0; n < kLines; ++n) set_irq_priority(n, priorities[n]);
    reg(kIser) = (1u << kLines) - 1;
}

void pending_while_masked()
{
    hook = log_entry_hook;
    enable_lines({0x80, 0x40, 0x00, 0x00});

    asm volatile("cpsid i" ::: "memory");
    pend(0);
    event("PRIMASK: ISPR0 0x%08x VECTPENDING %u ISRPENDING %u", static_cast<unsigned>(reg(kIspr)),
          static_cast<unsigned>(vectpending()), static_cast<unsigned>((reg(kIcsr) & kIsrPending) != 0));
    asm volatile("wfi" ::: "memory");
    event("wfi returned with PRIMASK set and 16+0 pending");
    asm volatile("cpsie i\n\tisb" ::: "memory");
    event("cpsie i done");

    write_basepri(0x80);
    pend(0);
    event("BASEPRI 0x80: 16+0 (0x80) pending, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
    pend(1);
    event("BASEPRI 0x80: 16+1 (0x40) pended");
    write_basepri(0);
    event("BASEPRI 0 done");

    asm volatile("cpsid i" ::: "memory");
    reg(kIcsr) = kPendSvSet | kPendStSet;
    pend(3);
    event("PRIMASK: PendSV, SysTick, 16+3 pended, ICSR 0x%08x ISPR0 0x%08x", static_cast<unsigned>(thread_icsr()),
          static_cast<unsigned>(reg(kIspr)));
    reg(kIcsr) = kPendSvClr | kPendStClr;
    reg(kIcpr) = 1u << 3;
    barrier();
    event("cleared again, ICSR 0x%08x ISPR0 0x%08x", static_cast<unsigned>(thread_icsr()),
          static_cast<unsigned>(reg(kIspr)));
    asm volatile("cpsie i\n\tisb" ::: "memory");
    event("cpsie i done, nothing taken");

    asm volatile("cpsid f" ::: "memory");
    reg(kStir) = 2;
    barrier();
    event("FAULTMASK: 16+2 (0x00) pended through STIR, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
    reg(kIcsr) = kNmiPendSet;
    barrier();
    event("FAULTMASK: NMI pended");
    asm volatile("cpsie f\n\tisb" ::: "memory");
    event("cpsie f done");
}

void tail_chain_order()
{
    hook = log_entry_hook;
    enable_lines({0x80, 0x40, 0x40, 0x80});
    set_system_priority(14, 0x40);
    set_system_priority(15, 0x40);
    asm volatile("cpsid i" ::: "memory");
    reg(kIcsr) = kPendStSet;
    pend(3);
    pend(0);
    pend(2);
    pend(1);
    reg(kIcsr) = kPendSvSet;
    barrier();
    event("masked: ISPR0 0x%08x VECTPENDING %u", static_cast<unsigned>(reg(kIspr)),
          static_cast<unsigned>(vectpending()));
    asm volatile("cpsie i\n\tisb" ::: "memory");
    event("all taken, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
}

// 16+0 runs at 0x60 and pends 16+1 (0x40), then 16+2 (0x00): which of them
// preempts depends on where PRIGROUP splits the priority.
void preempting_hook(Exception& e)
{
    log_entry(e);
    if (e.number != 16) return;
    pend(1);
    event("16+0 pended 16+1");
    pend(2);
    event("16+0 pended 16+2, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
}

void preemption_with(std::uint32_t prigroup)
{
    hook = preempting_hook;
    set_prigroup(prigroup);
    enable_lines({0x60, 0x40, 0x00, 0x00});
    event("PRIGROUP %u", static_cast<unsigned>(prigroup));
    pend(0);
    event("back in thread mode, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
}

void preemption_prigroup_4() { preemption_with(4); } // group 0x60 / 0x40 / 0x00 apart
void preemption_prigroup_5() { preemption_with(5); } // group [7:6]: 0x60 and 0x40 share group 1
void preemption_prigroup_6() { preemption_with(6); } // group [7]: all three share group 0

void svc_hook(Exception& e)
{
    log_entry(e);
    if (e.number == 11) {
        const auto* pc = reinterpret_cast<const std::uint8_t*>(e.frame[6]);
        event("svc imm %u r0 0x%08x SHCSR 0x%08x", static_cast<unsigned>(pc[-2]), static_cast<unsigned>(e.frame[0]),
              static_cast<unsigned>(reg(kShcsr)));
        e.frame[0] = 0x5678;
        reg(kIcsr) = kPendSvSet;
        barrier();
        event("PendSV pended, ICSR.PENDSVSET %u", static_cast<unsigned>((reg(kIcsr) & kPendSvSet) != 0));
    } else if (e.number == 14) {
        event("ICSR.PENDSVSET in PendSV %u, SHCSR 0x%08x", static_cast<unsigned>((reg(kIcsr) & kPendSvSet) != 0),
              static_cast<unsigned>(reg(kShcsr)));
    }
}

std::uint32_t svc_with_argument(std::uint32_t argument)
{
    register std::uint32_t r0 asm("r0") = argument;
    asm volatile("svc #7" : "+r"(r0)::"memory");
    return r0;
}

void svc_and_pendsv()
{
    hook = svc_hook;
    set_system_priority(11, 0x00);
    set_system_priority(14, 0xE0);
    const std::uint32_t result = svc_with_argument(0x1234);
    event("svc returned r0 0x%08x", static_cast<unsigned>(result));
}

// ---- Thread mode on the process stack, unprivileged ----------------------

alignas(8) std::uint32_t process_stack[256];
std::uint32_t* const process_stack_top = process_stack + 256;

// Runs `fn` in thread mode on the process stack from `top`, and comes back
// to the main stack. `fn` must return privileged.
[[gnu::naked]] void run_on_psp(void (*)(), std::uint32_t*)
{
    asm("push  {r4, lr}\n\t"
        "msr   psp, r1\n\t"
        "mrs   r4, control\n\t"
        "orr   r1, r4, #2\n\t"
        "msr   control, r1\n\t"
        "isb\n\t"
        "blx   r0\n\t"
        "msr   control, r4\n\t"
        "isb\n\t"
        "pop   {r4, pc}");
}

std::uint32_t sp_before_svc;

void privilege_hook(Exception& e)
{
    if (e.number >= 16) {
        log_entry(e);
        return;
    }
    if (e.number != 11) {
        log_fault(e);
        return;
    }
    log_entry(e);
    event("CONTROL in the handler 0x%x, frame 0x%x below the thread's sp", static_cast<unsigned>(read_control()),
          static_cast<unsigned>(sp_before_svc - reinterpret_cast<std::uintptr_t>(e.frame)));
    write_control(read_control() & ~1u); // back to privileged
}

void svc_on_process_stack()
{
    asm volatile("str sp, [%0]\n\tsvc #1" ::"r"(&sp_before_svc) : "memory");
}

void on_process_stack()
{
    event("CONTROL on the process stack 0x%x", static_cast<unsigned>(read_control()));
    svc_on_process_stack();
    event("CONTROL after the svc 0x%x", static_cast<unsigned>(read_control()));

    write_control(read_control() | 1u);
    event("CONTROL unprivileged 0x%x", static_cast<unsigned>(read_control()));
    write_primask(1);
    write_basepri(0x40);
    asm volatile("cpsid i\n\tcpsid f" ::: "memory");
    event("unprivileged msr and cpsid leave PRIMASK %u BASEPRI 0x%02x FAULTMASK %u",
          static_cast<unsigned>(read_primask()), static_cast<unsigned>(read_basepri()),
          static_cast<unsigned>(read_faultmask()));
    write_control(1); // SPSEL clear: ignored unprivileged
    event("CONTROL after an unprivileged write of 0x1: 0x%x", static_cast<unsigned>(read_control()));
    reg(kStir) = 0; // allowed: CCR.USERSETMPEND
    barrier();
    event("unprivileged STIR write done");
    PROBE_FAULTING(FAULT_START "ldr r0, [%[icsr]]", [icsr] "r"(kIcsr));
    svc_on_process_stack();
    event("CONTROL after the svc 0x%x", static_cast<unsigned>(read_control()));
}

void process_stack_and_privilege()
{
    hook = privilege_hook;
    reg(kShcsr) = kFaultEnables;
    enable_lines({0x00, 0x00, 0x00, 0x00});
    reg(kCcr) = reg(kCcr) | kUserSetMPend;
    run_on_psp(on_process_stack, process_stack_top);
    reg(kCcr) = reg(kCcr) & ~kUserSetMPend;
    event("CONTROL back on the main stack 0x%x", static_cast<unsigned>(read_control()));
}

// ---- Stack alignment ------------------------------------------------------

void alignment_hook(Exception& e)
{
    event("svc frame 0x%x below the thread's sp, xpsr.9 %u, frame 8-byte aligned %s",
          static_cast<unsigned>(e.frame[1] - reinterpret_cast<std::uintptr_t>(e.frame)),
          static_cast<unsigned>((e.frame[7] >> 9) & 1u),
          (reinterpret_cast<std::uintptr_t>(e.frame) & 7u) == 0 ? "yes" : "no");
}

// SVC with the stack pointer moved down by `offset` bytes from an 8-byte
// boundary; returns how far sp is from where it was before the SVC after it.
[[gnu::naked]] std::uint32_t svc_with_sp_offset(std::uint32_t)
{
    asm("push  {r4, lr}\n\t"
        "mov   r4, sp\n\t"
        "sub   sp, sp, r0\n\t"
        "mov   r1, sp\n\t"
        "svc   #4\n\t"
        "mov   r0, sp\n\t"
        "subs  r0, r0, r1\n\t"
        "mov   sp, r4\n\t"
        "pop   {r4, pc}");
}

void stack_alignment()
{
    hook = alignment_hook;
    const std::uint32_t ccr = reg(kCcr);
    // STKALIGN is writable on this core: without it, the frame goes where sp is.
    for (std::uint32_t stkalign : {ccr, ccr & ~kStkAlign}) {
        reg(kCcr) = stkalign;
        barrier();
        event("CCR.STKALIGN %u", static_cast<unsigned>((reg(kCcr) & kStkAlign) != 0));
        for (std::uint32_t offset : {0u, 4u}) {
            const std::uint32_t moved = svc_with_sp_offset(offset);
            event("sp 8n-%u: sp after the return differs by %u", static_cast<unsigned>(offset),
                  static_cast<unsigned>(moved));
        }
    }
    reg(kCcr) = ccr;
}

// ---- Floating-point context -----------------------------------------------

std::uint32_t read_s0()
{
    std::uint32_t v;
    asm volatile("vmov %0, s0" : "=r"(v));
    return v;
}

void write_s0(std::uint32_t v)
{
    asm volatile("vmov s0, %0" ::"r"(v) : "s0");
}

void fp_hook(Exception& e)
{
    log_entry(e);
    if (e.number != 11) return;
    event("CONTROL in the handler 0x%x, stacked s0 0x%08x, FPCCR 0x%08x", static_cast<unsigned>(read_control()),
          static_cast<unsigned>(e.frame[8]), static_cast<unsigned>(reg(kFpccr)));
    write_s0(0x4000'0000);
    event("CONTROL after the handler's vmov 0x%x", static_cast<unsigned>(read_control()));
    pend(0);
    event("s0 in the handler after the nested one 0x%08x", static_cast<unsigned>(read_s0()));
}

void fp_in_thread()
{
    write_s0(0x3F80'0000);
    event("CONTROL after vmov in thread mode 0x%x", static_cast<unsigned>(read_control()));
    asm volatile("svc #3" ::: "memory");
    event("s0 after the return 0x%08x", static_cast<unsigned>(read_s0()));
    write_control(read_control() & ~4u);
}

void fp_context()
{
    hook = fp_hook;
    reg(kFpccr) = 1u << 31; // ASPEN on, lazy stacking off
    event("FPCCR ASPEN only 0x%08x", static_cast<unsigned>(reg(kFpccr)));
    set_system_priority(11, 0x80);
    enable_lines({0x40, 0x00, 0x00, 0x00});
    write_control(read_control() & ~4u);
    event("CONTROL with FPCA cleared 0x%x", static_cast<unsigned>(read_control()));
    fp_in_thread();
    event("on the process stack:");
    run_on_psp(fp_in_thread, process_stack_top);
    reg(kFpccr) = 0xC000'0000;
}

// Lazy stacking, as after reset: the frame has room for s0-s15 and FPSCR,
// FPCCR.LSPACT and FPCAR say where, and the handler's first FP instruction
// stores them there.
void lazy_fp_hook(Exception& e)
{
    log_entry(e);
    const auto fp_area = reinterpret_cast<std::uintptr_t>(e.frame) + 0x20;
    event("FPCCR 0x%08x, FPCAR at the frame's FP area %s", static_cast<unsigned>(reg(kFpccr)),
          reg(kFpcar) == fp_area ? "yes" : "no");
    write_s0(0x4000'0000);
    event("after the handler's vmov: FPCCR 0x%08x, stacked s0 0x%08x", static_cast<unsigned>(reg(kFpccr)),
          static_cast<unsigned>(e.frame[8]));
}

void fp_lazy_stacking()
{
    hook = lazy_fp_hook;
    event("FPCCR 0x%08x", static_cast<unsigned>(reg(kFpccr)));
    write_s0(0x3F80'0000);
    asm volatile("svc #3" ::: "memory");
    event("s0 after the return 0x%08x", static_cast<unsigned>(read_s0()));
    write_control(read_control() & ~4u);
}

// With SEVONPEND, an interrupt becoming pending is an event, even one that
// is disabled: WFE returns.
void wfe_woken_by_sevonpend()
{
    asm volatile("sev\n\twfe" ::: "memory"); // the event register is clear after this
    reg(kScr) = kSevOnPend;
    barrier();
    pend(1);
    asm volatile("wfe" ::: "memory");
    event("wfe returned, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
    reg(kScr) = 0;
}

// ---- Faults ---------------------------------------------------------------

alignas(8) std::uint32_t words[4] = {0x4433'2211, 0x8877'6655, 0xCCBB'AA99, 0x00FF'EEDD};

void fault_hook(Exception& e)
{
    log_fault(e);
}

void undefined_instruction()
{
    PROBE_FAULTING(FAULT_START "udf #0");
}

// The target is the resume point's neighbour: a BX to it with bit 0 clear.
void bx_to_even(std::uint32_t halfword)
{
    PROBE_FAULTING("adr.w r0, 7f\n\t"
                   "add   r0, r0, %[half]\n\t"
                   "str   r0, [%[at]]\n\t"
                   "bx    r0\n\t"
                   ".balign 4\n"
                   "7:\n\t"
                   "nop\n\tnop\n\tnop\n\tnop",
                   [half] "r"(halfword));
}

// Every configurable fault enabled, each taken by the fault hook.
void enable_faults()
{
    hook = fault_hook;
    reg(kShcsr) = kFaultEnables;
}

void fault_undefined_instruction()
{
    enable_faults();
    undefined_instruction();
}

void fault_bx_even_word_aligned()
{
    enable_faults();
    bx_to_even(0);
}

void fault_bx_even_halfword_aligned()
{
    enable_faults();
    bx_to_even(2);
}

void fault_fetch_unmapped()
{
    enable_faults();
    event("bx to 0x%08x", static_cast<unsigned>(kUnmapped | 1u));
    fault_at = kUnmapped;
    PROBE_FAULTING("bx %[target]", [target] "r"(kUnmapped | 1u));
}

void fault_fpu_disabled()
{
    enable_faults();
    reg(kCpacr) = 0;
    barrier();
    PROBE_FAULTING(FAULT_START "vmov s0, r0");
    reg(kCpacr) = kCpacrFpu;
    barrier();
}

void fault_read_unmapped()
{
    enable_faults();
    event("ldr from 0x%08x", static_cast<unsigned>(kUnmapped));
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(kUnmapped));
}

void fault_divide_by_zero()
{
    enable_faults();
    std::uint32_t quotient = 1;
    asm volatile("sdiv %0, %1, %2" : "=r"(quotient) : "r"(7), "r"(0));
    event("sdiv by 0 without DIV_0_TRP: %u", static_cast<unsigned>(quotient));
    reg(kCcr) = reg(kCcr) | kDiv0Trp;
    event("with DIV_0_TRP:");
    PROBE_FAULTING(FAULT_START "sdiv r0, r1, %[zero]", [zero] "r"(0));
    reg(kCcr) = reg(kCcr) & ~kDiv0Trp;
}

const auto odd_address = [] { return reinterpret_cast<std::uintptr_t>(words) + 1; };
const auto halfword_address = [] { return reinterpret_cast<std::uintptr_t>(words) + 2; };

void fault_unaligned_trap()
{
    enable_faults();
    std::uint32_t value;
    asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(odd_address()) : "memory");
    event("unaligned ldr without UNALIGN_TRP: 0x%08x", static_cast<unsigned>(value));
    reg(kCcr) = reg(kCcr) | kUnalignTrp;
    event("with UNALIGN_TRP:");
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(odd_address()));
    reg(kCcr) = reg(kCcr) & ~kUnalignTrp;
}

// LDRD, STRD, LDM and STM need word alignment whatever UNALIGN_TRP says;
// one case each, from a halfword-aligned address. A store that faults
// leaves memory as it was.
#define PROBE_ALIGNMENT_CASE(name, instruction)                                                                       \
    void name()                                                                                                        \
    {                                                                                                                  \
        enable_faults();                                                                                               \
        PROBE_FAULTING("mov r0, #0\n\tmov r1, #0\n\t" FAULT_START instruction, [addr] "r"(halfword_address()));      \
        event("memory unchanged: %s", words[0] == 0x4433'2211 && words[1] == 0x8877'6655 ? "yes" : "no");            \
    }
PROBE_ALIGNMENT_CASE(fault_unaligned_ldrd, "ldrd r0, r1, [%[addr]]")
PROBE_ALIGNMENT_CASE(fault_unaligned_strd, "strd r0, r1, [%[addr]]")
PROBE_ALIGNMENT_CASE(fault_unaligned_ldm, "ldm %[addr], {r0, r1}")
PROBE_ALIGNMENT_CASE(fault_unaligned_stm, "stm %[addr], {r0, r1}")
#undef PROBE_ALIGNMENT_CASE

// With CCR.BFHFNMIGN set, a precise bus fault at priority -1 (FAULTMASK
// set) is ignored: the load completes and no fault is taken.
void bus_fault_ignored_under_faultmask()
{
    enable_faults();
    reg(kCcr) = reg(kCcr) | kBfhfnmign;
    barrier();
    asm volatile("cpsid f" ::: "memory");
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(kUnmapped));
    asm volatile("cpsie f" ::: "memory");
    event("load done, resume point left unused: %s", resume_at != 0 ? "yes" : "no");
    resume_at = 0;
    reg(kCcr) = reg(kCcr) & ~kBfhfnmign;
}

// A store to nothing in the SRAM region goes into the write buffer: its
// BusFault is imprecise (IMPRECISERR, no BFAR), taken after the store, by
// the DSB that waits for the buffer at the latest. With ACTLR.DISDEFWBUF the
// store waits for the bus itself and faults precisely, as a load does.
void store_to_unmapped()
{
    event("str to 0x%08x", static_cast<unsigned>(kUnmapped));
    PROBE_FAULTING(FAULT_START "str r0, [%[addr]]\n\tdsb\n\tnop\n\tnop", [addr] "r"(kUnmapped));
}

void fault_store_buffered()
{
    enable_faults();
    store_to_unmapped();
    event("BusFault disabled:");
    reg(kShcsr) = 0;
    store_to_unmapped();
}

void fault_store_unbuffered()
{
    enable_faults();
    reg(kActlr) = reg(kActlr) | kDisDefWBuf;
    barrier();
    store_to_unmapped();
    reg(kActlr) = reg(kActlr) & ~kDisDefWBuf;
    barrier();
}

void escalating_hook(Exception& e)
{
    if (e.number == 11) {
        log_entry(e);
        undefined_instruction();
        event("back in the svc handler");
        return;
    }
    log_fault(e);
}

void faults_escalated()
{
    hook = escalating_hook;
    reg(kShcsr) = kFaultEnables & ~kUsgFaultEna;
    event("UsageFault disabled, udf:");
    undefined_instruction();

    reg(kShcsr) = kFaultEnables;
    set_system_priority(6, 0x80);
    set_system_priority(11, 0x40);
    event("UsageFault at 0x80, udf in an svc handler at 0x40:");
    asm volatile("svc #9" ::: "memory");
}

// HardFault runs at -1: NMI (-2) preempts it, an interrupt at 0x00 waits.
void fixed_priority_hook(Exception& e)
{
    if (e.number != 3) {
        log_entry(e);
        return;
    }
    log_fault(e);
    pend(0);
    event("16+0 (0x00) pended in HardFault, ISPR0 0x%08x", static_cast<unsigned>(reg(kIspr)));
    reg(kIcsr) = kNmiPendSet;
    barrier();
    event("NMI pended in HardFault");
}

void fixed_priorities()
{
    hook = fixed_priority_hook;
    enable_lines({0x00, 0x00, 0x00, 0x00});
    undefined_instruction();
    event("back in thread mode");
}

// An SVC that cannot be taken (PRIMASK) escalates to HardFault; the return
// address is still the instruction after it.
void svc_escalation_hook(Exception& e)
{
    event("enter %s cfsr 0x%08x hfsr 0x%08x, stacked pc after the svc %s", exception_name(e.number),
          static_cast<unsigned>(reg(kCfsr)), static_cast<unsigned>(reg(kHfsr)), e.frame[6] == fault_at + 2 ? "yes" : "no");
    reg(kHfsr) = reg(kHfsr);
}

void svc_escalated_under_primask()
{
    hook = svc_escalation_hook;
    asm volatile("cpsid i" ::: "memory");
    PROBE_FAULTING(FAULT_START "svc #2");
    asm volatile("cpsie i" ::: "memory");
}

// SHCSR's pending bits are writable: SVCALLPENDED pends SVCall.
void svc_pended_through_shcsr()
{
    hook = log_entry_hook;
    reg(kShcsr) = kSvcallPended;
    barrier();
    event("SHCSR after 0x%08x", static_cast<unsigned>(reg(kShcsr)));
}

// The default memory map makes 0xA0000000-0xDFFFFFFF execute-never: the
// fetch is a MemManage fault (IACCVIOL) before any bus is asked.
void fault_fetch_execute_never()
{
    enable_faults();
    event("bx to 0x%08x", static_cast<unsigned>(kExecuteNever | 1u));
    fault_at = kExecuteNever;
    PROBE_FAULTING("bx %[target]", [target] "r"(kExecuteNever | 1u));
}

// BASEPRI implements the same priority bits as the priority registers: what
// an IPR byte keeps of 0xff, BASEPRI keeps of any value, and BASEPRI_MAX
// compares against what it keeps.
void basepri_implemented_bits()
{
    set_irq_priority(0, 0xFF);
    const std::uint32_t implemented = reg8(kIpr);
    set_irq_priority(0, 0);
    for (std::uint32_t value : {0xFFu, 0x1Fu, 0xA5u}) {
        write_basepri(value);
        event("BASEPRI 0x%02x keeps the bits IPR0 keeps: %s", static_cast<unsigned>(value),
              read_basepri() == (value & implemented) ? "yes" : "no");
    }
    // With only the top bits kept, 0x1f leaves BASEPRI at 0, which any
    // BASEPRI_MAX value raises; with all eight kept, 0x40 is a lower priority.
    write_basepri(0x1F);
    const std::uint32_t kept = read_basepri();
    write_basepri_max(0x40);
    event("BASEPRI 0x1f then BASEPRI_MAX 0x40 gives what the kept bits say: %s",
          read_basepri() == (kept == 0 ? (0x40 & implemented) : kept) ? "yes" : "no");
    write_basepri(0);
}

// An EXC_RETURN value means a return only in handler mode: in thread mode a
// branch to one is a branch into the execute-never system region.
void fault_thread_branch_to_exc_return()
{
    enable_faults();
    for (std::uint32_t target : {0xFFFF'FFF9u, 0xFFFF'FFF8u}) {
        event("bx to 0x%08x in thread mode", static_cast<unsigned>(target));
        fault_at = 0xFFFF'FFF8u;
        PROBE_FAULTING("bx %[target]", [target] "r"(target));
    }
}

// ---- Derived faults: stacking, unstacking, vectors -------------------------
// Faults disabled: each derived fault escalates to HardFault, which runs
// (the entry or return that failed does not lock the core up).

// A frame the hook moved to (a pushed one that went nowhere, or one the
// return could not pop), and where the process stack was.
std::uint32_t* good_frame;
std::uint32_t good_sp;

void log_derived(Exception& e)
{
    const std::uint32_t cfsr = reg(kCfsr), hfsr = reg(kHfsr);
    event("fault %s cfsr 0x%08x hfsr 0x%08x shcsr 0x%08x exc_return 0x%08x", exception_name(e.number),
          static_cast<unsigned>(cfsr), static_cast<unsigned>(hfsr), static_cast<unsigned>(reg(kShcsr)),
          static_cast<unsigned>(e.exc_return));
    event("  frame at 0x%08x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(e.frame)));
    reg(kCfsr) = cfsr;
    reg(kHfsr) = hfsr;
}

// HardFault for a frame that could not be pushed: a frame of its own on the
// process stack as it was, back to the resume point; the SVC, left
// pending, is taken there.
void stacking_hook(Exception& e)
{
    if (e.number == 11) {
        log_entry(e);
        return;
    }
    log_derived(e);
    good_frame = reinterpret_cast<std::uint32_t*>(good_sp & ~7u) - 8;
    good_frame[6] = resume_at;
    good_frame[7] = (1u << 24) | ((good_sp & 4u) != 0 ? 1u << 9 : 0u);
    write_psp(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(good_frame)));
    e.frame = good_frame;
}

// The frame that did not go held r0-r3, r12 and lr: the code around the
// SVC must need none of them after it. The process stack goes to
// `unusable_psp` for the SVC.
std::uint32_t unusable_psp;
void svc_with_unusable_psp()
{
    asm volatile("adr.w r12, 8f\n\t"
                 "str   r12, [%[resume]]\n\t"
                 "mov   r0, sp\n\t"
                 "str   r0, [%[good]]\n\t"
                 "msr   psp, %[bad]\n\t"
                 "isb\n\t"
                 "svc   #5\n\t"
                 ".balign 4\n"
                 "8:\n\t" ::[resume] "r"(&resume_at),
                 [good] "r"(&good_sp), [bad] "r"(unusable_psp)
                 : "r0", "r1", "r2", "r3", "r12", "lr", "memory");
}

void fault_stacking()
{
    hook = stacking_hook;
    unusable_psp = kUnmapped + 0x20;
    event("svc with the process stack at 0x%08x", static_cast<unsigned>(unusable_psp));
    run_on_psp(svc_with_unusable_psp, process_stack_top);
    event("back in thread mode");
}

// The SVC handler points the process stack at nothing: its return cannot
// pop the frame. HardFault puts the frame back.
void unstacking_hook(Exception& e)
{
    if (e.number == 11) {
        log_entry(e);
        good_frame = e.frame;
        write_psp(kUnmapped);
        return;
    }
    log_derived(e);
    write_psp(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(good_frame)));
    e.frame = good_frame;
}

void svc_with_frame_lost()
{
    PROBE_FAULTING("svc #6");
}

void fault_unstacking()
{
    hook = unstacking_hook;
    run_on_psp(svc_with_frame_lost, process_stack_top);
    event("back in thread mode");
}

// A handler that only returns: where HardFault sends the interrupt whose
// vector faulted.
[[gnu::naked]] void exception_exit()
{
    asm("bx lr");
}

void bad_vector_hook(Exception& e)
{
    log_fault(e);
    resume_at = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(exception_exit)) & ~1u;
}

void fault_bad_vector()
{
    hook = bad_vector_hook;
    enable_lines({0x80, 0x00, 0x00, 0x00});
    const std::uint32_t exit = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(exception_exit));
    for (std::uint32_t vector : {exit & ~1u, kUnmapped | 1u, kExecuteNever | 1u}) {
        if (vector & 1u) event("16+0 with vector 0x%08x", static_cast<unsigned>(vector));
        else event("16+0 with a vector without the Thumb bit");
        ram_vectors[16] = reinterpret_cast<Vector>(vector);
        fault_at = vector & ~1u;
        resume_at = 1; // set by the hook
        pend(0);
        resume_at = 0;
        event("back in thread mode, IABR0 0x%08x", static_cast<unsigned>(reg(kIabr)));
    }
    ram_vectors[16] = probe_vector;
}

// ---- The local exclusive monitor -----------------------------------------
// Exception entry and return clear it: a STREX whose LDREX came before an
// exception fails (writes 1) and stores nothing. No other store comes
// between the two, which the core may take as clearing it too.

std::uint32_t strex_status(const char* between)
{
    const std::uint32_t before = words[2];
    std::uint32_t status, value;
    if (between[0] == 's') {
        asm volatile("ldrex %[v], [%[a]]\n\t"
                     "svc   #8\n\t"
                     "adds  %[v], #1\n\t"
                     "strex %[s], %[v], [%[a]]"
                     : [v] "=&r"(value), [s] "=&r"(status)
                     : [a] "r"(&words[2])
                     : "memory");
    } else if (between[0] == 'i') {
        asm volatile("ldrex %[v], [%[a]]\n\t"
                     "str   %[line], [%[ispr]]\n\t"
                     "dsb\n\t"
                     "isb\n\t"
                     "adds  %[v], #1\n\t"
                     "strex %[s], %[v], [%[a]]"
                     : [v] "=&r"(value), [s] "=&r"(status)
                     : [a] "r"(&words[2]), [line] "r"(1u), [ispr] "r"(kIspr)
                     : "memory");
    } else {
        asm volatile("ldrex %[v], [%[a]]\n\t"
                     "adds  %[v], #1\n\t"
                     "strex %[s], %[v], [%[a]]"
                     : [v] "=&r"(value), [s] "=&r"(status)
                     : [a] "r"(&words[2])
                     : "memory");
    }
    event("ldrex, %s, strex: status %u, word %s", between, static_cast<unsigned>(status),
          words[2] == before ? "unchanged" : "stored");
    words[2] = before;
    return status;
}

void exclusive_monitor()
{
    hook = log_entry_hook;
    enable_lines({0x00, 0x00, 0x00, 0x00});
    strex_status("nothing");
    strex_status("svc");
    strex_status("interrupt");
}

// BASEPRI implements the priority bits the NVIC does, 7-5 on this chip:
// the others read 0, so 0x1f leaves no priority at all.
void basepri_three_bits()
{
    for (std::uint32_t value : {0xFFu, 0x1Fu, 0xA5u}) {
        write_basepri(value);
        event("BASEPRI 0x%02x reads 0x%02x", static_cast<unsigned>(value), static_cast<unsigned>(read_basepri()));
    }
    write_basepri(0);
}

// ---- Debug registers ------------------------------------------------------
// Read and written so that a target without the register takes a bus
// fault, logged, rather than ending the run.

bool debug_access_faulted;

void debug_hook(Exception&)
{
    debug_access_faulted = true;
}

// The word at `address`, or a bus fault's note, as one event.
void log_word(const char* name, std::uint32_t address)
{
    std::uint32_t value = 0;
    debug_access_faulted = false;
    asm volatile("adr.w r12, 8f\n\t"
                 "str   r12, [%[resume]]\n\t"
                 "movs  r0, #0\n\t"
                 "ldr   r0, [%[addr]]\n\t"
                 ".balign 4\n"
                 "8:\n\t"
                 "mov   %[value], r0"
                 : [value] "=r"(value)
                 : [resume] "r"(&resume_at), [addr] "r"(address)
                 : "r0", "r12", "memory");
    resume_at = 0;
    if (debug_access_faulted) event("%s: bus fault", name);
    else event("%s 0x%08x", name, static_cast<unsigned>(value));
}

void write_word(std::uint32_t address, std::uint32_t value)
{
    asm volatile("adr.w r12, 8f\n\t"
                 "str   r12, [%[resume]]\n\t"
                 "str   %[value], [%[addr]]\n\t"
                 "dsb\n\t"
                 ".balign 4\n"
                 "8:" ::[resume] "r"(&resume_at),
                 [addr] "r"(address), [value] "r"(value)
                 : "r12", "memory");
    resume_at = 0;
}

constexpr std::uint32_t kDemcr = 0xE000'EDFC, kTrcEna = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000, kDwtCyccnt = 0xE000'1004, kCycCntEna = 1u << 0;
constexpr std::uint32_t kMpuType = 0xE000'ED90;
constexpr std::uint32_t kScsPid0 = 0xE000'EFE0, kScsCid0 = 0xE000'EFF0;
constexpr std::uint32_t kRomTable = 0xE00F'F000;

void enable_debug_faults()
{
    hook = debug_hook;
    reg(kShcsr) = kFaultEnables;
}

// DEMCR.TRCENA gates the DWT and ITM: it reads back as written.
void debug_demcr()
{
    enable_debug_faults();
    log_word("DEMCR", kDemcr);
    write_word(kDemcr, kTrcEna);
    log_word("DEMCR after setting TRCENA", kDemcr);
    write_word(kDemcr, 0);
    log_word("DEMCR after clearing it", kDemcr);
}

// DWT_CTRL at reset: four comparators (NUMCOMP), nothing enabled. CYCCNT
// counts core cycles while TRCENA and CYCCNTENA are both set.
void debug_dwt_cycle_counter()
{
    enable_debug_faults();
    log_word("DWT_CTRL", kDwtCtrl);
    write_word(kDemcr, kTrcEna);
    write_word(kDwtCyccnt, 0);
    write_word(kDwtCtrl, kCycCntEna);
    const std::uint32_t first = reg(kDwtCyccnt);
    asm volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
    const std::uint32_t second = reg(kDwtCyccnt);
    event("CYCCNT counts while enabled: %s", second != first ? "yes" : "no");
    write_word(kDwtCtrl, 0);
    const std::uint32_t stopped = reg(kDwtCyccnt);
    asm volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
    event("CYCCNT stands still once disabled: %s", reg(kDwtCyccnt) == stopped ? "yes" : "no");
    write_word(kDemcr, 0);
}

// The MPU's TYPE: eight regions (DREGION), unified (SEPARATE clear).
void debug_mpu_type()
{
    enable_debug_faults();
    log_word("MPU_TYPE", kMpuType);
}

// The SCS's CoreSight identification: PID0 (the part number's low byte)
// and the component class in CID0-CID3.
void debug_scs_ids()
{
    enable_debug_faults();
    log_word("SCS PID0", kScsPid0);
    log_word("SCS CID0", kScsCid0);
    log_word("SCS CID1", kScsCid0 + 4);
    log_word("SCS CID2", kScsCid0 + 8);
    log_word("SCS CID3", kScsCid0 + 12);
}

// The ROM table's first entry points at the SCS, 0xE000E000: an offset
// from the table, present, in the 32-bit format.
void debug_rom_table()
{
    enable_debug_faults();
    log_word("ROM table entry 0", kRomTable);
}

// ---- The MPU ----------------------------------------------------------------

// PMSAv7 with PRIVDEFENA (privileged code keeps the default map where no
// region is) over blocks of the probe's own SRAM, so that the same cases
// run wherever the target puts its data. A fault's MMFAR is logged as an
// offset into the block, and the handler turns the MPU off before the
// fault returns to its resume point.
constexpr std::uint32_t kMpuCtrl = 0xE000'ED94, kMpuRnr = 0xE000'ED98, kMpuRbar = 0xE000'ED9C,
                        kMpuRasr = 0xE000'EDA0, kMmfar = 0xE000'ED34;
constexpr std::uint32_t kMpuEnable = 1u << 0, kHfnmiEna = 1u << 1, kPrivDefEna = 1u << 2;
constexpr std::uint32_t kMmarValid = 1u << 7, kMemFaultEna = 1u << 16;
constexpr std::uint32_t kApNone = 0, kApReadOnly = 6, kApFull = 3;

alignas(256) std::uint32_t mpu_block[64] = {0x1111'1111, 0x2222'2222, 0x3333'3333, 0x4444'4444};
std::uint32_t mpu_base() { return reinterpret_cast<std::uint32_t>(&mpu_block[0]); }

// Region `n` of 2^(size_log2) bytes at `base`, with AP, XN and the
// subregions SRD disables.
void mpu_region(unsigned n, std::uint32_t base, unsigned size_log2, std::uint32_t ap, bool xn, std::uint32_t srd = 0)
{
    reg(kMpuRnr) = n;
    reg(kMpuRbar) = base;
    reg(kMpuRasr) = (xn ? 1u << 28 : 0u) | ap << 24 | srd << 8 | (size_log2 - 1) << 1 | 1u;
}

void mpu_on(std::uint32_t ctrl)
{
    reg(kMpuCtrl) = ctrl | kMpuEnable;
    asm volatile("dsb\n\tisb" ::: "memory");
}

void mpu_off()
{
    reg(kMpuCtrl) = 0;
    for (unsigned n = 0; n < 8; ++n) {
        reg(kMpuRnr) = n;
        reg(kMpuRasr) = 0;
    }
    asm volatile("dsb\n\tisb" ::: "memory");
}

// A fault with MMFAR, then the MPU off (and, in HardFault with HFNMIENA
// clear, a read of the guarded block first: the MPU does not apply there).
bool mpu_read_in_hardfault = false;
void mpu_hook(Exception& e)
{
    const std::uint32_t cfsr = reg(kCfsr);
    if ((cfsr & kMmarValid) != 0) {
        const std::uint32_t mmfar = reg(kMmfar);
        if (mmfar - mpu_base() < sizeof mpu_block) event("mmfar block+%u", static_cast<unsigned>(mmfar - mpu_base()));
        else event("mmfar 0x%08x", static_cast<unsigned>(mmfar));
    }
    if (e.number == 3 && mpu_read_in_hardfault)
        event("read of the block in HardFault: 0x%08x", static_cast<unsigned>(*static_cast<volatile std::uint32_t*>(&mpu_block[1])));
    log_fault(e);
    mpu_off();
}

std::uint32_t mpu_load(std::uint32_t address)
{
    std::uint32_t value = 0;
    asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(address) : "memory");
    return value;
}

// A read-only region: a load goes through, a store faults (DACCVIOL with
// MMFAR) and leaves memory as it was.
void mpu_store_to_read_only()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_region(0, mpu_base(), 5, kApReadOnly, true);
    mpu_on(kPrivDefEna);
    event("load from block+4: 0x%08x", static_cast<unsigned>(mpu_load(mpu_base() + 4)));
    PROBE_FAULTING(FAULT_START "str %[v], [%[addr]]", [addr] "r"(mpu_base() + 8), [v] "r"(0xABCDu));
    event("block+8 unchanged: %s", mpu_block[2] == 0x3333'3333 ? "yes" : "no");
    mpu_off();
}

// No access at all, MemManage disabled: HardFault, FORCED, with the
// MemManage status; in HardFault (priority -1) without HFNMIENA the MPU
// does not apply.
void mpu_fault_escalated()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables & ~kMemFaultEna;
    mpu_read_in_hardfault = true;
    mpu_region(0, mpu_base(), 5, kApNone, true);
    mpu_on(kPrivDefEna);
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(mpu_base() + 12));
    mpu_read_in_hardfault = false;
    mpu_off();
}

// A 256-byte region of no access with subregion 0 disabled: subregion 1
// (from +32) faults; in subregion 0 the background map answers. (In that
// order: QEMU keeps the background's answer for the whole page once asked,
// and would let the second access through.)
void mpu_subregions()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_region(0, mpu_base(), 8, kApNone, true, 0x01);
    mpu_on(kPrivDefEna);
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(mpu_base() + 36));
    event("load from block+28 (subregion 0, disabled): 0x%08x", static_cast<unsigned>(mpu_load(mpu_base() + 28)));
    mpu_off();
}

// Overlapping regions: the higher-numbered one decides, here opening 32
// bytes inside a region of no access; an STM that runs out of them
// faults at its first word outside (what it wrote before that is the
// implementation's).
void mpu_higher_region_wins()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_region(2, mpu_base(), 8, kApNone, true);
    mpu_region(5, mpu_base() + 64, 5, kApFull, true);
    mpu_on(kPrivDefEna);
    event("load from block+64 (region 5): 0x%08x", static_cast<unsigned>(mpu_load(mpu_base() + 64)));
    PROBE_FAULTING(FAULT_START "stm %[addr], {r0, r1, r2}", [addr] "r"(mpu_base() + 88));
    mpu_off();
}

// Without PRIVDEFENA, only the regions map memory: one region of full
// access over the first gigabyte (the probe's code, data and stack on
// either target), and a load above it faults with that address.
void mpu_no_background()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_region(7, 0, 30, kApFull, false);
    mpu_on(0);
    event("load from block+0 (region 7): 0x%08x", static_cast<unsigned>(mpu_load(mpu_base())));
    PROBE_FAULTING(FAULT_START "ldr r0, [%[addr]]", [addr] "r"(0x4000'0000u));
    mpu_off();
}

// A region marked execute-never over code the probe copies there: a
// branch to it takes IACCVIOL (no MMFAR), with the stacked pc the target.
alignas(32) std::uint16_t mpu_code[16];
void mpu_execute_never()
{
    hook = mpu_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_code[0] = 0x4770; // bx lr
    const std::uint32_t code = reinterpret_cast<std::uint32_t>(&mpu_code[0]);
    mpu_region(0, code, 5, kApFull, true);
    mpu_on(kPrivDefEna);
    fault_at = code;
    PROBE_FAULTING("bx %[target]", [target] "r"(code | 1u));
    mpu_off();
}

// AP by privilege: region 7, over the block, is privileged read-write and
// unprivileged read-only; region 0 gives everyone the first gigabyte,
// where the probe's code and stacks are (the background region is
// privileged code's only).
// Unprivileged thread code may load from the block but not store to it;
// the handler makes thread mode privileged again.
void mpu_unprivileged_hook(Exception& e)
{
    mpu_hook(e);
    write_control(read_control() & ~1u);
}

void mpu_unprivileged_body()
{
    write_control(read_control() | 1u);
    event("CONTROL 0x%x, unprivileged load from block+4: 0x%08x", static_cast<unsigned>(read_control()),
          static_cast<unsigned>(mpu_load(mpu_base() + 4)));
    PROBE_FAULTING(FAULT_START "str %[v], [%[addr]]", [addr] "r"(mpu_base() + 16), [v] "r"(0x55u));
    event("CONTROL after the fault 0x%x, block+16 unchanged: %s", static_cast<unsigned>(read_control()),
          mpu_block[4] == 0 ? "yes" : "no");
}

void mpu_unprivileged()
{
    hook = mpu_unprivileged_hook;
    reg(kShcsr) = kFaultEnables;
    mpu_region(0, 0, 30, kApFull, false);
    mpu_region(7, mpu_base(), 5, 2, true);
    mpu_on(kPrivDefEna);
    mpu_block[5] = 0x66;
    event("privileged store to block+20: 0x%08x", static_cast<unsigned>(mpu_block[5]));
    run_on_psp(mpu_unprivileged_body, process_stack_top);
    mpu_off();
    mpu_block[5] = 0;
}

// Stacking and unstacking the MPU refuses, with the faults disabled as
// for the derived bus faults above: MSTKERR and MUNSTKERR, escalated to
// HardFault, which runs on the frame as it is; the hook moves it to the
// process stack's good frame and turns the MPU off.
// The unstacking case: its SVC handler moves the process stack into the
// block (once), and HardFault puts back the frame the SVC pushed.
bool mpu_unstacking_case = false, mpu_lose_frame = false;
void mpu_derived_hook(Exception& e)
{
    if (e.number == 11) {
        log_entry(e);
        if (!std::exchange(mpu_lose_frame, false)) return;
        // The return's frame in the block, which the MPU now refuses to read.
        good_frame = e.frame;
        write_psp(mpu_base() + 0x40);
        mpu_region(0, mpu_base(), 8, kApNone, true);
        mpu_on(kPrivDefEna);
        return;
    }
    const std::uint32_t cfsr = reg(kCfsr), hfsr = reg(kHfsr);
    event("fault %s cfsr 0x%08x hfsr 0x%08x shcsr 0x%08x exc_return 0x%08x", exception_name(e.number),
          static_cast<unsigned>(cfsr), static_cast<unsigned>(hfsr), static_cast<unsigned>(reg(kShcsr)),
          static_cast<unsigned>(e.exc_return));
    event("  frame at block+%u", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(e.frame) - mpu_base()));
    reg(kCfsr) = cfsr;
    reg(kHfsr) = hfsr;
    mpu_off();
    if (!mpu_unstacking_case) { // the stacking case: a frame of its own
        good_frame = reinterpret_cast<std::uint32_t*>(good_sp & ~7u) - 8;
        good_frame[6] = resume_at;
        good_frame[7] = (1u << 24) | ((good_sp & 4u) != 0 ? 1u << 9 : 0u);
    }
    write_psp(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(good_frame)));
    e.frame = good_frame;
}

void mpu_stacking()
{
    hook = mpu_derived_hook;
    good_frame = nullptr;
    mpu_unstacking_case = mpu_lose_frame = false;
    mpu_region(0, mpu_base(), 8, kApReadOnly, true);
    mpu_on(kPrivDefEna);
    unusable_psp = mpu_base() + 0x40;
    event("svc with the process stack at block+64, read-only");
    run_on_psp(svc_with_unusable_psp, process_stack_top);
    event("back in thread mode");
    mpu_off();
}

void mpu_unstacking()
{
    hook = mpu_derived_hook;
    mpu_unstacking_case = mpu_lose_frame = true;
    run_on_psp(svc_with_frame_lost, process_stack_top);
    event("back in thread mode");
    mpu_unstacking_case = false;
    mpu_off();
}

// ---- Running the cases ----------------------------------------------------

struct Case {
    const char* name;
    void (*run)();
};

constexpr Case kCases[] = {
    {"reset_values", reset_values},
    {"vector_table", vector_table},
    {"priority_bits", priority_bits},
    {"systick_registers", systick_registers},
    {"special_registers", special_registers},
    {"pending_while_masked", pending_while_masked},
    {"tail_chain_order", tail_chain_order},
    {"preemption_prigroup_4", preemption_prigroup_4},
    {"preemption_prigroup_5", preemption_prigroup_5},
    {"preemption_prigroup_6", preemption_prigroup_6},
    {"svc_and_pendsv", svc_and_pendsv},
    {"process_stack_and_privilege", process_stack_and_privilege},
    {"stack_alignment", stack_alignment},
    {"fp_context", fp_context},
    {"fp_lazy_stacking", fp_lazy_stacking},
    {"wfe_woken_by_sevonpend", wfe_woken_by_sevonpend},
    {"fault_undefined_instruction", fault_undefined_instruction},
    {"fault_bx_even_word_aligned", fault_bx_even_word_aligned},
    {"fault_bx_even_halfword_aligned", fault_bx_even_halfword_aligned},
    {"fault_fetch_unmapped", fault_fetch_unmapped},
    {"fault_fpu_disabled", fault_fpu_disabled},
    {"fault_fetch_execute_never", fault_fetch_execute_never},
    {"fault_read_unmapped", fault_read_unmapped},
    {"fault_divide_by_zero", fault_divide_by_zero},
    {"fault_store_buffered", fault_store_buffered},
    {"fault_store_unbuffered", fault_store_unbuffered},
    {"fault_unaligned_trap", fault_unaligned_trap},
    {"fault_unaligned_ldrd", fault_unaligned_ldrd},
    {"fault_unaligned_strd", fault_unaligned_strd},
    {"fault_unaligned_ldm", fault_unaligned_ldm},
    {"fault_unaligned_stm", fault_unaligned_stm},
    {"faults_escalated", faults_escalated},
    {"fixed_priorities", fixed_priorities},
    {"svc_escalated_under_primask", svc_escalated_under_primask},
    {"svc_pended_through_shcsr", svc_pended_through_shcsr},
    {"basepri_implemented_bits", basepri_implemented_bits},
    {"fault_thread_branch_to_exc_return", fault_thread_branch_to_exc_return},
    {"fault_stacking", fault_stacking},
    {"fault_unstacking", fault_unstacking},
    {"fault_bad_vector", fault_bad_vector},
    {"exclusive_monitor", exclusive_monitor},
    {"basepri_three_bits", basepri_three_bits},
    {"debug_demcr", debug_demcr},
    {"debug_dwt_cycle_counter", debug_dwt_cycle_counter},
    {"debug_mpu_type", debug_mpu_type},
    {"debug_scs_ids", debug_scs_ids},
    {"debug_rom_table", debug_rom_table},
    {"mpu_store_to_read_only", mpu_store_to_read_only},
    {"mpu_fault_escalated", mpu_fault_escalated},
    {"mpu_subregions", mpu_subregions},
    {"mpu_higher_region_wins", mpu_higher_region_wins},
    {"mpu_no_background", mpu_no_background},
    {"mpu_execute_never", mpu_execute_never},
    {"mpu_unprivileged", mpu_unprivileged},
    {"mpu_stacking", mpu_stacking},
    {"mpu_unstacking", mpu_unstacking},
    // Last: a target that does not honour BFHFNMIGN locks up here, and a
    // lockup ends its run.
    {"bus_fault_ignored_under_faultmask", bus_fault_ignored_under_faultmask},
};

const Case* current;

void print_events()
{
    for (unsigned i = 0; i < event_count; ++i) {
        const char* text = events[i];
        const bool chip = text[0] == 'c' && text[1] == 'h' && text[2] == 'i' && text[3] == 'p' && text[4] == ' ';
        if (chip) print_line("%s", text);
        else print_line("  %s", text);
    }
    if (events_dropped != 0) print_line("  (%u events dropped)", events_dropped);
    event_count = 0;
    events_dropped = 0;
}

// What a case may have changed, back to how the next one expects it.
void tidy()
{
    hook = nullptr;
    asm volatile("cpsie i\n\tcpsie f" ::: "memory");
    write_basepri(0);
    reg(kIcer) = 0xFFFF'FFFF;
    reg(kIcpr) = 0xFFFF'FFFF;
    for (unsigned n = 0; n < kLines; ++n) set_irq_priority(n, 0);
    reg(kShpr1) = 0;
    reg(kShpr2) = 0;
    reg(kShpr3) = 0;
    reg(kShcsr) = 0;
    set_prigroup(0);
    barrier();
}

void abandon(const char* why, std::uint32_t value)
{
    asm volatile("cpsid i" ::: "memory");
    event("abandoned: %s (%u)", why, static_cast<unsigned>(value));
    print_events();
    print_line("end (abandoned in %s)", current != nullptr ? current->name : "start-up");
    platform_finish();
}

// The cases run on a stack of their own, larger than either start-up's.
alignas(8) std::uint32_t main_stack[1024];

[[noreturn]] void run_cases()
{
    print_line("peer probe");
    for (const Case& c : kCases) {
        current = &c;
        // The name first, so that a case that never ends shows which it is.
        print_line("case %s", c.name);
        c.run();
        tidy();
        print_events();
    }
    print_line("end");
    platform_finish();
}

[[gnu::naked, noreturn]] void on_main_stack(void (*)(), std::uint32_t*)
{
    asm("mov sp, r1\n\t"
        "bx  r0");
}

} // namespace

int main()
{
    platform_init();
    on_main_stack(run_cases, main_stack + 1024);
}
