/*
 * Models a serial flash whose programs and erases take virtual time. Bytes clocked in only set the
 * command, address and page buffer; releasing chip select changes memory and sets the end time. No
 * timer runs: completion is noticed when the status is next asked for.
 */
#include "sim/devices/spi_flash.h"

#include <algorithm>

namespace trellow::sim {

std::uint8_t SpiFlash::status()
{
    // A negative time means idle. The latch therefore stays set while busy and drops at the first
    // check after the end.
    if (busy_until_ >= 0 && clock_.seconds() >= busy_until_) {
        busy_until_ = -1;
        wel_ = false; // the finished program or erase ends the latch
    }
    return static_cast<std::uint8_t>((busy_until_ >= 0 ? kWip : 0) | (wel_ ? kWel : 0));
}

void SpiFlash::select(bool selected)
{
    if (selected) {
        step_ = 0;
        page_data_.clear();
        return;
    }
    // Chip select rising ends the command: a program or an erase starts now.
    const bool busy_now = busy();
    // Asking for busy first matters, since that may clear the latch. More than 4 steps means
    // command, three address bytes and some data.
    if (!busy_now && wel_ && command_ == kProgram && step_ > 4) {
        const std::size_t page = address_ / kPage * kPage;
        // Past 256 bytes the page buffer wraps: the last 256 stay.
        const std::uint64_t dropped = step_ - 4 - page_data_.size();
        // For 300 bytes sent to page offset 16, 44 were dropped, so the oldest one kept goes to
        // offset 60.
        for (std::size_t i = 0; i < page_data_.size(); ++i) {
            const std::size_t cell = page + static_cast<std::size_t>((address_ + dropped + i) % kPage);
            memory_[cell] &= page_data_[i];
        }
        busy_until_ = clock_.seconds() + kProgramSeconds;
    } else if (!busy_now && wel_ && command_ == kSectorErase && step_ == 4) {
        const std::size_t sector = address_ / kSector * kSector;
        std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(sector), kSector, 0xFF);
        busy_until_ = clock_.seconds() + kEraseSeconds;
    }
    page_data_.clear();
    command_ = 0;
    step_ = 0;
}

std::uint8_t SpiFlash::transfer(std::uint8_t in)
{
    const std::uint64_t step = step_++;
    if (step == 0) {
        command_ = in;
        // A command begun while busy stays ignored even if the work finishes before deselect.
        if (busy() && in != kReadStatus) command_ = 0; // ignored while busy
        else if (in == kWriteEnable) wel_ = true;
        else if (in == kWriteDisable) wel_ = false;
        return 0xFF;
    }
    switch (command_) {
    case kReadStatus: return status();
    case kJedecId: return kId[std::min<std::uint64_t>(step - 1, kId.size() - 1)];
    case kRead:
    case kFastRead:
    case kProgram:
    case kSectorErase:
        if (step <= 3) {
            // Three shifts push out the previous address entirely, so it needs no clearing between
            // commands.
            address_ = ((address_ << 8) | in) & (kSize - 1);
            return 0xFF;
        }
        if (command_ == kRead || (command_ == kFastRead && step > 4)) return memory_[address_++ % kSize];
        // Page program keeps one page's worth: more wraps over the first.
        if (command_ == kProgram) {
            if (page_data_.size() == kPage) page_data_.erase(page_data_.begin());
            page_data_.push_back(in);
        }
        return 0xFF;
    default: return 0xFF;
    }
}

} // namespace trellow::sim
