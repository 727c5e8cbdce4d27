/*
 * Moves data between guest memory addresses on behalf of numbered channels. Register writes and
 * trigger lines leave their requests in bit masks, one bit per channel, and arbitrate_soon()
 * queues a clock event once the master enable is set and some channel asks. That event picks a
 * channel, and serve() reads its control structure through master_, moves one batch, writes the
 * remaining count back and returns the cycles taken, which delay the next arbitration. Progress
 * through a transfer therefore lives in guest memory, while enables, latches and the
 * primary/alternate choice live here. Completions leave through done(), failures through
 * bus_error().
 */
#include "sim/blocks/dma.h"

#include <algorithm>

namespace trellow::sim {
namespace {

using C = Dma::Control;

// One bit for each channel, so with eight channels 0xFF. Set, clear and request writes are cut to
// it, which keeps bits without a channel out of the state masks.
constexpr std::uint32_t kChannelBits = (1u << Dma::kChannels) - 1;
constexpr std::uint32_t kIntSrcBits = Dma::IntSrccfg::INT_SRC.mask() | Dma::IntSrccfg::EN.mask();
constexpr std::uint32_t kCfgBits = Dma::Cfg::MASTEN.mask() | Dma::Cfg::CHPROTCTRL.mask();

constexpr NamedField kDeviceCfgFields[] = {TRELLOW_NAMED_FIELD(Dma::DeviceCfg, NUM_DMA_CHANNELS),
                                           TRELLOW_NAMED_FIELD(Dma::DeviceCfg, NUM_SRC_PER_CHANNEL)};
constexpr NamedField kIntSrcFields[] = {TRELLOW_NAMED_FIELD(Dma::IntSrccfg, INT_SRC),
                                        TRELLOW_NAMED_FIELD(Dma::IntSrccfg, EN)};
constexpr NamedField kStatFields[] = {TRELLOW_NAMED_FIELD(Dma::Stat, MASTEN), TRELLOW_NAMED_FIELD(Dma::Stat, STATE),
                                      TRELLOW_NAMED_FIELD(Dma::Stat, DMACHANS)};
constexpr NamedField kCfgFields[] = {TRELLOW_NAMED_FIELD(Dma::Cfg, MASTEN), TRELLOW_NAMED_FIELD(Dma::Cfg, CHPROTCTRL)};
constexpr NamedField kCtlbaseFields[] = {TRELLOW_NAMED_FIELD(Dma::Ctlbase, ADDR)};

// Set and clear pairs: a write of ones acts, reads show the state (the
// clear halves and the request registers read 0).
constexpr Register kRegisters[] = {
    {.offset = Dma::DEVICE_CFG, .name = "DEVICE_CFG", .widths = W32,
     .reset = Dma::DeviceCfg::NUM_DMA_CHANNELS.place(Dma::kChannels) |
              Dma::DeviceCfg::NUM_SRC_PER_CHANNEL.place(Dma::kSources),
     .access = Access::ReadOnly, .holds = 0, .fields = kDeviceCfgFields},
    {.offset = Dma::SW_CHTRIG, .name = "SW_CHTRIG", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::CH_SRCCFG0 + 0x00, .name = "CH0_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x04, .name = "CH1_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x08, .name = "CH2_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x0C, .name = "CH3_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x10, .name = "CH4_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x14, .name = "CH5_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x18, .name = "CH6_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::CH_SRCCFG0 + 0x1C, .name = "CH7_SRCCFG", .widths = W32, .writable = 0xFF},
    {.offset = Dma::INT1_SRCCFG, .name = "INT1_SRCCFG", .widths = W32, .writable = kIntSrcBits,
     .fields = kIntSrcFields},
    {.offset = Dma::INT2_SRCCFG, .name = "INT2_SRCCFG", .widths = W32, .writable = kIntSrcBits,
     .fields = kIntSrcFields},
    {.offset = Dma::INT3_SRCCFG, .name = "INT3_SRCCFG", .widths = W32, .writable = kIntSrcBits,
     .fields = kIntSrcFields},
    {.offset = Dma::INT0_SRCFLG, .name = "INT0_SRCFLG", .widths = W32, .access = Access::ReadOnly},
    {.offset = Dma::INT0_CLRFLG, .name = "INT0_CLRFLG", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::STAT, .name = "STAT", .widths = W32, .access = Access::ReadOnly, .holds = 0,
     .fields = kStatFields},
    {.offset = Dma::CFG, .name = "CFG", .widths = W32, .writable = kCfgBits, .holds = kCfgBits,
     .fields = kCfgFields},
    {.offset = Dma::CTLBASE, .name = "CTLBASE", .widths = W32, .writable = Dma::Ctlbase::ADDR.mask(),
     .fields = kCtlbaseFields},
    {.offset = Dma::ALTBASE, .name = "ALTBASE", .widths = W32, .access = Access::ReadOnly, .holds = 0},
    {.offset = Dma::WAITSTAT, .name = "WAITSTAT", .widths = W32, .access = Access::ReadOnly, .holds = 0},
    {.offset = Dma::SWREQ, .name = "SWREQ", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::USEBURSTSET, .name = "USEBURSTSET", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::USEBURSTCLR, .name = "USEBURSTCLR", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::REQMASKSET, .name = "REQMASKSET", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::REQMASKCLR, .name = "REQMASKCLR", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::ENASET, .name = "ENASET", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::ENACLR, .name = "ENACLR", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::ALTSET, .name = "ALTSET", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::ALTCLR, .name = "ALTCLR", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::PRIOSET, .name = "PRIOSET", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::PRIOCLR, .name = "PRIOCLR", .widths = W32, .writable = kChannelBits, .holds = 0},
    {.offset = Dma::ERRCLR, .name = "ERRCLR", .widths = W32, .writable = 1, .holds = 0},
};
static_assert(well_formed(kRegisters));

constexpr std::uint32_t srccfg(unsigned ch) { return Dma::CH_SRCCFG0 + 4 * ch; }
constexpr std::uint32_t bit_of(unsigned ch) { return 1u << ch; }

// The cycles an arbitration's control-word reads and write-back take, and
// each item's read and write.
constexpr Cycles kArbitration = 4;
// A batch of four items costs 4 + 4 * 2 = 12 cycles.
constexpr Cycles kPerItem = 2;

} // namespace

Dma::Dma(const BlockContext& ctx) : Peripheral(ctx, kRegisters)
{
    declare_output(err_);
    declare_output(int0_);
    declare_output(int1_);
    declare_output(int2_);
    declare_output(int3_);
    reset();
}

// Transfers and requests are dropped, but triggers_ and its listeners stay: the wiring is not part
// of the reset state.
void Dma::reset()
{
    Peripheral::reset();
    enabled_ = alternate_ = high_ = masked_ = burst_ = latched_ = edges_ = 0;
    error_ = false;
    // event_ is meaningful only while scheduled_ is set. Left in the queue, the old event would
    // still arbitrate after the reset.
    if (scheduled_) clock().cancel(event_);
    scheduled_ = false;
    for (Signal* s : {&err_, &int0_, &int1_, &int2_, &int3_}) s->reset_to(false);
}

// The address of the line is kept, so the Signal must outlive this block. A channel or source out
// of range throws from at().
void Dma::connect_trigger(unsigned channel, unsigned source, Signal& line, bool edge)
{
    triggers_.at(channel).at(source) = {&line, edge};
    // Edge triggers are driven only when their level changes: a drive high is a rise.
    line.driven.listen([this, channel, source, edge](bool level) {
        // Only a rise on the source the channel selects at that moment counts. An edge on a
        // disabled channel is not remembered for a later ENASET. A level trigger records nothing
        // here: requested() reads the line itself at arbitration, so a level that has dropped by
        // then asks for nothing.
        if (!level || stored(srccfg(channel)) != source) return;
        if (edge && (enabled_ & bit_of(channel))) edges_ |= bit_of(channel);
        arbitrate_soon();
    });
}

// Gives the values of registers whose state is kept in the masks or computed from other registers.
// DMACHANS is one less than the number of channels, and ALTBASE follows CTLBASE at a fixed
// distance.
std::uint32_t Dma::peek(const Register& r) const
{
    switch (r.offset) {
    case STAT:
        return Stat::MASTEN.place(Cfg::MASTEN.get(stored(CFG))) | Stat::DMACHANS.place(kChannels - 1);
    // The stored value is hidden from reads of CFG; its master enable shows through STAT instead.
    case CFG: return 0;
    case ALTBASE: return stored(CTLBASE) + kAlternate;
    case USEBURSTSET: return burst_;
    case REQMASKSET: return masked_;
    case ENASET: return enabled_;
    case ALTSET: return alternate_;
    case PRIOSET: return high_;
    case ERRCLR: return error_ ? 1 : 0;
    default: return stored(r);
    }
}

// Cases that can create a request, or let a waiting one through, break and reach arbitrate_soon()
// at the end; the others return. A new case that can make requested() true has to break as well,
// or the channel would wait until something else starts an arbitration.
void Dma::write_register(const Register& r, std::uint32_t value)
{
    const std::uint32_t ones = value & kChannelBits;
    switch (r.offset) {
    case SW_CHTRIG:
    case SWREQ:
        // A software request to a disabled channel is lost: with enabled_ 0x05, writing 0x06
        // latches only 0x04.
        latched_ |= ones & enabled_;
        break;
    case CFG: store(r, value); break;
    case INT0_CLRFLG: stored(INT0_SRCFLG) &= ~ones; update_int0(); return;
    case USEBURSTSET: burst_ |= ones; return;
    case USEBURSTCLR: burst_ &= ~ones; return;
    case REQMASKSET: masked_ |= ones; return;
    // Unmasking can expose a trigger line that is already high and will give no new rise, so it
    // must arbitrate.
    case REQMASKCLR: masked_ &= ~ones; break;
    case ENASET: enabled_ |= ones; break;
    // The latched request goes too, so enabling the channel again does not resume it.
    case ENACLR: enabled_ &= ~ones; latched_ &= ~ones; return;
    case ALTSET: alternate_ |= ones; return;
    case ALTCLR: alternate_ &= ~ones; return;
    case PRIOSET: high_ |= ones; return;
    case PRIOCLR: high_ &= ~ones; return;
    case ERRCLR:
        if (value & 1u) {
            error_ = false;
            err_.set(false);
        }
        return;
    default:
        store(r, value);
        // The value is stored before it is reported. requested() then finds no trigger for the
        // channel, though software requests still work.
        if (r.offset >= CH_SRCCFG0 && r.offset < CH_SRCCFG0 + 4 * kChannels && stored(r) >= kSources)
            guest_error(r.offset, std::string(r.name) + " of " + std::to_string(stored(r)) +
                                      ": each channel has sources 0..7");
        break;
    }
    arbitrate_soon();
}

// A channel asks while enabled and either latched or its source's trigger
// is high (and not masked).
bool Dma::requested(unsigned ch) const
{
    if (!(enabled_ & bit_of(ch))) return false;
    // Tested before the mask, so software requests and transfers being carried to their end ignore
    // REQMASKSET, which holds back trigger lines only.
    if (latched_ & bit_of(ch)) return true;
    if (masked_ & bit_of(ch)) return false;
    const std::uint32_t source = stored(srccfg(ch));
    // The range check has to come before the indexing, as the guest can store a source up to 0xFF.
    if (source >= kSources || triggers_[ch][source].line == nullptr) return false;
    const Trigger& t = triggers_[ch][source];
    // A level goes on asking for as long as it is high; an edge asks once for each arbitration it
    // is granted.
    return t.edge ? (edges_ & bit_of(ch)) != 0 : t.line->level();
}

bool Dma::any_requested() const
{
    for (unsigned ch = 0; ch < kChannels; ++ch)
        if (requested(ch)) return true;
    return false;
}

// Nothing is queued when an event is already waiting, because arbitrate() examines the channels
// afresh and finds requests made in the meantime.
void Dma::arbitrate_soon()
{
    if (scheduled_ || !Cfg::MASTEN.any(stored(CFG)) || !any_requested()) return;
    scheduled_ = true;
    event_ = clock().schedule_in(1, [this] { arbitrate(); });
}

void Dma::arbitrate()
{
    scheduled_ = false;
    // The guest may have cleared the master enable since the event was queued. Latched requests
    // stay, and the CFG write that sets it again restarts arbitration.
    if (!Cfg::MASTEN.any(stored(CFG))) return;
    // The first pass looks at high-priority channels only, the second at the rest, and the lowest
    // number wins within each. With high_ 0x08 and channels 1 and 3 asking, channel 3 is picked.
    // As this runs anew for each batch, a high-priority channel can come in between the batches of
    // a longer transfer.
    std::optional<unsigned> pick;
    for (unsigned pass = 0; pass < 2 && !pick; ++pass)
        for (unsigned ch = 0; ch < kChannels && !pick; ++ch)
            if (((high_ >> ch) & 1u) == (pass == 0 ? 1u : 0u) && requested(ch)) pick = ch;
    if (!pick) return;
    // Cleared before serve(), so that a rise during the transfer is kept as a new request.
    edges_ &= ~bit_of(*pick); // one arbitration per rise
    const Cycles took = serve(*pick);
    // The next arbitration comes once this one's transfers are through.
    if (!any_requested()) return;
    scheduled_ = true;
    event_ = clock().schedule_in(took, [this] { arbitrate(); });
}

// Runs one arbitration for a channel. All memory accesses happen at once, at the event's time; the
// returned cycles only hold off the next arbitration.
Cycles Dma::serve(unsigned ch)
{
    const std::uint32_t b = bit_of(ch);
    const bool on_alternate = (alternate_ & b) != 0;
    // Each structure takes 16 bytes: source end at 0, destination end at 4, control word at 8.
    // With CTLBASE 0x20000000, channel 2's primary structure is at 0x20000020 and its control word
    // at 0x20000028.
    const std::uint32_t structure = stored(CTLBASE) + (on_alternate ? kAlternate : 0) + 16 * ch;
    const std::optional<std::uint32_t> src_end = master_.read(structure, 4);
    const std::optional<std::uint32_t> dst_end = master_.read(structure + 4, 4);
    const std::optional<std::uint32_t> control = master_.read(structure + 8, 4);
    if (!src_end || !dst_end || !control) {
        bus_error(ch);
        return kArbitration;
    }
    std::uint32_t cfg = *control;
    const std::uint32_t cycle = C::CYCLE_CTRL.get(cfg);
    // The channel ends here without done(), so no completion interrupt follows from finding a
    // stopped structure.
    if (cycle == Stop) {
        // A stopped structure ends the channel (a ping-pong's last half).
        enabled_ &= ~b;
        latched_ &= ~b;
        return kArbitration;
    }
    // In scatter-gather the primary structure copies tasks into the alternate one, which then
    // carries them out. For a list of two tasks, eight words, left runs from 7 to 0, and left % 4
    // gives 3, 2, 1, 0 twice, so both tasks land on the same four words.
    const bool gather = cycle == MemGatherPrimary || cycle == PeriphGatherPrimary;
    const bool task = cycle == MemGatherAlternate || cycle == PeriphGatherAlternate;
    const std::uint32_t src_size = C::SRC_SIZE.get(cfg), dst_size = C::DST_SIZE.get(cfg);
    // The first matching reason is the one reported. All are checked before any item moves, so a
    // rejected control word leaves the data untouched.
    const char* wrong = (gather && on_alternate) || (task && !on_alternate) ? "a scatter-gather type of the other structure"
                        : src_size == 3 || dst_size == 3                  ? "a reserved transfer size"
                        : gather && (src_size != 2 || dst_size != 2)      ? "a gather step not in words"
                                                                          : nullptr;
    if (wrong != nullptr) {
        guest_error(CTLBASE, "channel " + std::to_string(ch) + "'s " + (on_alternate ? "alternate" : "primary") +
                                 " control word " + hex(cfg) + " has " + wrong);
        bus_error(ch);
        return kArbitration;
    }
    // One request carries these through to their end.
    if (cycle == Auto || cycle == MemGatherPrimary || cycle == MemGatherAlternate) latched_ |= b;
    const std::uint32_t src_inc = C::SRC_INC.get(cfg), dst_inc = C::DST_INC.get(cfg);
    // The field holds one less than the count, so 9 means ten items. With R_POWER 2 they go in
    // batches of 4, 4 and 2, and the field is written back as 5, 1 and 0.
    std::uint32_t remaining = C::N_MINUS_1.get(cfg) + 1;
    // A gather step copies one task, four words, into the alternate structure.
    const std::uint32_t batch = std::min<std::uint32_t>(remaining, gather ? 4u : 1u << C::R_POWER.get(cfg));
    Cycles took = kArbitration;
    for (std::uint32_t i = 0; i < batch; ++i) {
        // The structure points at the last item, and addresses count back from it, so the pointers
        // never need updating. With a source end of 0x2000000C and four words left, left is 3 and
        // the first read is at 0x20000000; the last, with left 0, is at the end pointer itself.
        const std::uint32_t left = remaining - 1;
        const std::uint32_t from = src_inc == kNoIncrement ? *src_end : *src_end - (left << src_inc);
        // A gather step writes the four words of the alternate structure
        // over again for each task.
        const std::uint32_t to = dst_inc == kNoIncrement ? *dst_end
                                 : gather            ? *dst_end - ((left % 4) << dst_inc)
                                                     : *dst_end - (left << dst_inc);
        const std::optional<std::uint32_t> v = master_.read(from, 1u << src_size);
        if (!v || !master_.write(to, 1u << dst_size, *v)) {
            bus_error(ch);
            return took;
        }
        took += kPerItem;
        --remaining;
    }
    // Stop in the written-back word tells the guest that the structure is used up, and makes
    // serve() end the channel if it comes back before a refill. The write precedes done(), so
    // whoever reacts to the completion sees the final word.
    const bool finished = remaining == 0;
    cfg = C::N_MINUS_1.set(cfg, finished ? 0 : remaining - 1);
    if (finished) cfg = C::CYCLE_CTRL.set(cfg, Stop);
    if (!master_.write(structure + 8, 4, cfg)) {
        bus_error(ch);
        return took;
    }
    if (gather) {
        // On to the task just fetched: at once (memory), or on the
        // peripheral's requests (peripheral).
        alternate_ |= b;
        if (cycle == PeriphGatherPrimary) latched_ &= ~b;
        return took;
    }
    if (!finished) {
        // Basic, ping-pong and peripheral tasks wait for the next request.
        if (cycle == Basic || cycle == PingPong || cycle == PeriphGatherAlternate) latched_ &= ~b;
        // Auto and memory task transfers keep their latch here and so ask again for the next batch
        // unprompted.
        return took;
    }
    // A scatter-gather list whose last task is of type Auto or Basic ends in the default case,
    // which disables the channel and signals the completion. Tasks of the alternate gather types
    // signal nothing themselves.
    switch (cycle) {
    case PingPong:
        // The other half goes on with the next request.
        alternate_ ^= b;
        latched_ &= ~b;
        done(ch);
        break;
    case MemGatherAlternate:
    case PeriphGatherAlternate:
        // Back to the primary structure for the next task, without a
        // request of its own.
        alternate_ &= ~b;
        latched_ |= b;
        break;
    default:
        enabled_ &= ~b;
        latched_ &= ~b;
        done(ch);
        break;
    }
    return took;
}

// The channel stops without a completion. The error and its line stay up until the guest writes 1
// to ERRCLR or the block is reset.
void Dma::bus_error(unsigned ch)
{
    enabled_ &= ~bit_of(ch);
    latched_ &= ~bit_of(ch);
    error_ = true;
    err_.set(true);
}

// A channel's completion goes to the DMA_INTn line that selects it, else
// to DMA_INT0's flags.
void Dma::done(unsigned ch)
{
    Signal* lines[] = {&int1_, &int2_, &int3_};
    const std::uint32_t cfgs[] = {INT1_SRCCFG, INT2_SRCCFG, INT3_SRCCFG};
    // The first match wins: a channel selected by two lines pulses the lower-numbered one only. A
    // pulse leaves no flag behind, unlike INT0_SRCFLG, which holds its bits until they are
    // cleared.
    for (unsigned k = 0; k < 3; ++k) {
        const std::uint32_t c = stored(cfgs[k]);
        if (IntSrccfg::EN.any(c) && IntSrccfg::INT_SRC.get(c) == ch) {
            lines[k]->pulse();
            return;
        }
    }
    stored(INT0_SRCFLG) |= bit_of(ch);
    update_int0();
}

// The line is shared by the flags and falls only when the last is cleared: with 0x05 set, clearing
// 0x01 leaves 0x04 and the line high.
void Dma::update_int0() { int0_.set(stored(INT0_SRCFLG) != 0); }

} // namespace trellow::sim
