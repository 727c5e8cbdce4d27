#include "sim/blocks/rstctl.h"

#include "sim/blocks/sysctl.h"

namespace trellow::sim {

namespace {
using R = Rstctl;

constexpr std::uint32_t kSrc = R::HardSrc::SRC.mask();

// A status register the resets set and the firmware only reads.
constexpr Register stat(std::uint32_t offset, std::string_view name, std::uint32_t bits,
                        std::span<const NamedField> fields = {})
{
    return {.offset = offset, .name = name, .widths = W32, .access = Access::ReadOnly, .holds = bits, .fields = fields};
}
// A _CLR or _SET register: reads 0, a 1 written acts on its status bit.
constexpr Register action(std::uint32_t offset, std::string_view name, std::uint32_t bits)
{
    return {.offset = offset, .name = name, .widths = W32, .writable = bits, .holds = 0};
}

// The fields the chip names. HARDRESET_STAT and SOFTRESET_STAT are named
// by source number (SRC0 ...), not by the sources the model gives them.
constexpr NamedField kResetReqFields[] = {TRELLOW_NAMED_FIELD(R::ResetReq, SOFT_REQ),
                                          TRELLOW_NAMED_FIELD(R::ResetReq, HARD_REQ),
                                          TRELLOW_NAMED_FIELD(R::ResetReq, RSTKEY)};
constexpr NamedField kPssFields[] = {TRELLOW_NAMED_FIELD(R::PssresetStat, SVSMH),
                                     TRELLOW_NAMED_FIELD(R::PssresetStat, BGREF),
                                     TRELLOW_NAMED_FIELD(R::PssresetStat, VCCDET)};
constexpr NamedField kPcmFields[] = {TRELLOW_NAMED_FIELD(R::PcmresetStat, LPM35),
                                     TRELLOW_NAMED_FIELD(R::PcmresetStat, LPM45)};
constexpr NamedField kPinFields[] = {TRELLOW_NAMED_FIELD(R, RSTNMI)};
constexpr NamedField kRebootFields[] = {TRELLOW_NAMED_FIELD(R, REBOOT)};
constexpr NamedField kCsFields[] = {TRELLOW_NAMED_FIELD(R, DCOR_SHT)};

constexpr Register kRegisters[] = {
    // Reads 0; a keyed write with HARD_REQ or SOFT_REQ resets.
    {.offset = R::RESET_REQ, .name = "RESET_REQ", .widths = W32,
     .writable = R::ResetReq::SOFT_REQ.mask() | R::ResetReq::HARD_REQ.mask() | R::ResetReq::RSTKEY.mask(), .holds = 0,
     .fields = kResetReqFields},
    stat(R::HARDRESET_STAT, "HARDRESET_STAT", kSrc),
    action(R::HARDRESET_CLR, "HARDRESET_CLR", kSrc),
    action(R::HARDRESET_SET, "HARDRESET_SET", kSrc),
    stat(R::SOFTRESET_STAT, "SOFTRESET_STAT", kSrc),
    action(R::SOFTRESET_CLR, "SOFTRESET_CLR", kSrc),
    action(R::SOFTRESET_SET, "SOFTRESET_SET", kSrc),
    stat(R::PSSRESET_STAT, "PSSRESET_STAT", R::PssresetStat::ALL.mask(), kPssFields),
    action(R::PSSRESET_CLR, "PSSRESET_CLR", 1),
    stat(R::PCMRESET_STAT, "PCMRESET_STAT", R::PcmresetStat::ALL.mask(), kPcmFields),
    action(R::PCMRESET_CLR, "PCMRESET_CLR", 1),
    stat(R::PINRESET_STAT, "PINRESET_STAT", R::RSTNMI.mask(), kPinFields),
    action(R::PINRESET_CLR, "PINRESET_CLR", 1),
    stat(R::REBOOTRESET_STAT, "REBOOTRESET_STAT", R::REBOOT.mask(), kRebootFields),
    action(R::REBOOTRESET_CLR, "REBOOTRESET_CLR", 1),
    stat(R::CSRESET_STAT, "CSRESET_STAT", R::DCOR_SHT.mask(), kCsFields),
    action(R::CSRESET_CLR, "CSRESET_CLR", 1),
};
static_assert(well_formed(kRegisters));

std::string_view source_name(ResetCause cause)
{
    switch (cause) {
    case ResetCause::WatchdogTimeout: return "the watchdog's timeout";
    case ResetCause::WatchdogViolation: return "a watchdog password violation";
    case ResetCause::SysResetReq: return "AIRCR.SYSRESETREQ";
    case ResetCause::Reboot: return "a SYSCTL reboot";
    case ResetCause::PowerOn: return "SYSCTL's RESET_REQ.POR";
    case ResetCause::HardRequest:
    case ResetCause::SoftRequest: return "RSTCTL's RESET_REQ";
    case ResetCause::Pin: return "the reset pin";
    case ResetCause::Lpm35Wake: return "the wake-up from LPM3.5";
    case ResetCause::Lpm45Wake: return "the wake-up from LPM4.5";
    }
    return "?";
}
} // namespace

Rstctl::Rstctl(const BlockContext& ctx, const Sysctl& sysctl) : Peripheral(ctx, kRegisters), sysctl_(sysctl)
{
    declare_output(hard_request_);
    declare_output(soft_request_);
    reset();
}

// The first reset after a recorded request is that reset: the record stays
// for the firmware that starts again to read. Any other is a power-on.
void Rstctl::reset()
{
    if (!last_) Peripheral::reset();
    last_.reset();
}

void Rstctl::record(ResetCause cause)
{
    bool hard = true;
    switch (cause) {
    case ResetCause::WatchdogTimeout:
    case ResetCause::WatchdogViolation: {
        const bool timeout = cause == ResetCause::WatchdogTimeout;
        hard = sysctl_.watchdog_reset_is_hard(timeout);
        const Field f = timeout ? HardSrc::WDT_TIMEOUT : HardSrc::WDT_VIOLATION;
        stored(hard ? HARDRESET_STAT : SOFTRESET_STAT) |= f.mask();
        break;
    }
    case ResetCause::SysResetReq: stored(HARDRESET_STAT) |= HardSrc::SYSRESETREQ.mask(); break;
    // The power-on class: everything below it starts again, records too.
    case ResetCause::Reboot:
    case ResetCause::Pin:
        stored(HARDRESET_STAT) = 0;
        stored(SOFTRESET_STAT) = 0;
        stored(cause == ResetCause::Reboot ? REBOOTRESET_STAT : PINRESET_STAT) |= 1;
        break;
    case ResetCause::Lpm35Wake:
    case ResetCause::Lpm45Wake:
        stored(HARDRESET_STAT) = 0;
        stored(SOFTRESET_STAT) = 0;
        stored(PCMRESET_STAT) |= (cause == ResetCause::Lpm35Wake ? PcmresetStat::LPM35 : PcmresetStat::LPM45).mask();
        break;
    // A power-on reset clears RSTCTL too.
    case ResetCause::PowerOn: Peripheral::reset(); break;
    // The register is no source of its own: the class is what is known.
    case ResetCause::HardRequest: break;
    case ResetCause::SoftRequest: hard = false; break;
    }
    last_ = Recorded{cause, hard};
}

std::string Rstctl::last_reset() const
{
    if (!last_) return {};
    const ResetCause c = last_->cause;
    const bool por = c == ResetCause::Reboot || c == ResetCause::Pin || c == ResetCause::PowerOn ||
                     c == ResetCause::Lpm35Wake || c == ResetCause::Lpm45Wake;
    return std::string(por ? "power-on class" : last_->hard ? "hard" : "soft") + " reset by " +
           std::string(source_name(last_->cause));
}

void Rstctl::write_register(const Register& r, std::uint32_t value)
{
    if (r.access == Access::ReadOnly) {
        store(r, value); // reported
        return;
    }
    const std::uint32_t v = merged(r, value) & r.writable;
    switch (r.offset) {
    case RESET_REQ:
        if ((v & (ResetReq::SOFT_REQ.mask() | ResetReq::HARD_REQ.mask())) == 0) return;
        if (!keyed(r.offset, v, ResetReq::RSTKEY, kKey, "reset request")) return;
        // A hard reset includes the soft one.
        if (ResetReq::HARD_REQ.any(v)) return hard_request_.pulse();
        return soft_request_.pulse();
    case HARDRESET_CLR: stored(HARDRESET_STAT) &= ~v; return;
    case HARDRESET_SET: stored(HARDRESET_STAT) |= v; return;
    case SOFTRESET_CLR: stored(SOFTRESET_STAT) &= ~v; return;
    case SOFTRESET_SET: stored(SOFTRESET_STAT) |= v; return;
    // Each of the others, written with its one bit, clears the whole
    // status register just before it.
    default:
        if (v != 0) stored(r.offset - 4) = 0;
        return;
    }
}

} // namespace trellow::sim
