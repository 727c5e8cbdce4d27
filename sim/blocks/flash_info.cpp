/*
 * Passes a window of the flash controller's information bytes on to the bus: first_ is added to
 * the offset of a load or store, and no flash bytes are kept here. Stores reach store_info only
 * while programming() holds; preset skips that check.
 */
#include "sim/blocks/flash_info.h"

#include "sim/base/hex.h"

namespace trellow::sim {

FlashInfo::FlashInfo(const BlockContext& ctx, Flctl& flctl, std::uint32_t first)
    : Peripheral(ctx, {}), flctl_(flctl), first_(first)
{
}

std::uint32_t FlashInfo::read(std::uint32_t offset, unsigned size)
{
    const auto info = flctl_.info();
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const std::uint32_t at = first_ + offset + i;
        // Little-endian: the lowest address gives the low byte. A byte past the end reads as
        // erased, 0xFF.
        value |= static_cast<std::uint32_t>(at < info.size() ? info[at] : 0xFF) << (8 * i);
    }
    return value;
}

void FlashInfo::write(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const std::uint32_t address = Flctl::kInfoBase + first_ + offset;
    if (!flctl_.programming()) {
        guest_error(offset, "store of " + hex(value) + " into flash information memory at " + hex(address) +
                                " without FLCTL programming enabled ignored");
        return;
    }
    flctl_.store_info(first_ + offset, size, value);
}

// The debugger's back door writes the flash as it is, no programming.
void FlashInfo::preset(std::uint32_t offset, unsigned size, std::uint32_t value)
{
    flctl_.set_info(first_ + offset, size, value);
}

} // namespace trellow::sim
