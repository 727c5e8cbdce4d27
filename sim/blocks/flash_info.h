// The flash information memory as the CPU reads it: bank 0's first sector
// (0x00200000) and bank 1's two (0x00202000); bank 0's second sector is the
// TLV table, which has a model of its own. The bytes are the flash
// controller's, so what FLCTL programs and erases is what a load reads
// (erased: all ones), at any width and alignment. A store is programming
// when FLCTL's PRG_CTLSTAT.ENABLE is set, as in main memory; otherwise it
// is a guest error and changes nothing.
//
// Simplified: the core loads from here but does not fetch code (the
// bootstrap loader that lives here on the chip is not modelled).
#pragma once

#include "sim/blocks/flctl.h"

namespace trellow::sim {

class FlashInfo : public Peripheral {
public:
    // The window starts `first` bytes into the information memory.
    FlashInfo(const BlockContext& ctx, Flctl& flctl, std::uint32_t first);

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    // Flash: a reset leaves it as it is.
    void reset() override {}
    void preset(std::uint32_t offset, unsigned size, std::uint32_t value) override;

private:
    Flctl& flctl_;
    std::uint32_t first_;
};

} // namespace trellow::sim
