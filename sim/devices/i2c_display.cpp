/*
 * Splits each I2C write transfer into control, command and data bytes, and keeps a display RAM
 * that can be rendered as pixels. The control byte decides whether what follows goes to the
 * command decoder or into RAM. Commands change addressing and view settings; data lands at the
 * current page and column, which then move on. Pixels are worked out only on request, so view
 * commands leave RAM untouched.
 */
#include "sim/devices/i2c_display.h"

namespace trellow::sim {

namespace {
// Argument bytes each command that takes some expects.
unsigned arguments(std::uint8_t c)
{
    // Commands without effect here still need their count: with 0 for 0x81, the argument in 81 AE
    // would run as display off.
    switch (c) {
    case 0x20: case 0x81: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0x8D: return 1;
    case 0x21: case 0x22: case 0xA3: return 2;
    case 0x29: case 0x2A: return 5;
    case 0x26: case 0x27: return 6;
    default: return 0;
    }
}
// One step of `inner` through its range; past its end, back to its start
// and `outer` on, wrapping within its own.
void step(unsigned& inner, unsigned in_start, unsigned in_end, unsigned& outer, unsigned out_start, unsigned out_end)
{
    // With columns 10 to 12 and pages 0 to 7, column 12 on page 7 goes to column 10 on page 0.
    if (inner < in_end) {
        ++inner;
        return;
    }
    inner = in_start;
    outer = outer >= out_end ? out_start : outer + 1;
}
} // namespace

bool I2cDisplay::event(I2cEvent e)
{
    if (e == I2cEvent::StartRecv) return false;
    if (e == I2cEvent::StartSend || e == I2cEvent::Finish) {
        // Only the control state restarts; args_left_ survives, so a command's arguments may come
        // in a later transfer.
        expect_ = Expect::Control;
        continuous_ = false;
    }
    return true;
}

bool I2cDisplay::send(std::uint8_t byte)
{
    switch (expect_) {
    case Expect::Control:
        // 0x40 makes the rest of the transfer data; 0x80 announces a single command byte, then
        // another control byte.
        continuous_ = (byte & 0x80) == 0;
        expect_ = (byte & 0x40) != 0 ? Expect::Data : Expect::Command;
        return true;
    case Expect::Command: command(byte); break;
    case Expect::Data: data(byte); break;
    }
    if (!continuous_) expect_ = Expect::Control;
    return true;
}

void I2cDisplay::command(std::uint8_t c)
{
    if (args_left_ > 0) {
        --args_left_;
        const unsigned i = arg_index_++;
        switch (pending_) {
        case 0x20: mode_ = c & 3u; break; // 3 is invalid: the part treats it as page mode
        case 0x21:
            (i == 0 ? col_start_ : col_end_) = c & 0x7Fu;
            col_ = col_start_;
            break;
        case 0x22:
            (i == 0 ? page_start_ : page_end_) = c & 7u;
            page_ = page_start_;
            break;
        case 0x8D: pump_ = (c & 0x04) != 0; break;
        default: break;
        }
        return;
    }
    if ((args_left_ = arguments(c)) != 0) {
        pending_ = c;
        arg_index_ = 0;
        return;
    }
    // The two nibbles combine: 05 then 12 gives column 0x25, or 37. The high part keeps three
    // bits, so the column stays below 128.
    if (c <= 0x0F) col_ = (col_ & 0xF0u) | c;
    else if (c <= 0x1F) col_ = ((c & 0x07u) << 4) | (col_ & 0x0Fu);
    else if (c >= 0x40 && c <= 0x7F) start_line_ = c & 0x3Fu;
    else if (c >= 0xB0 && c <= 0xB7) page_ = c & 7u;
    else if (c == 0xAE || c == 0xAF) on_ = c == 0xAF;
    else if (c == 0xA0 || c == 0xA1) remap_ = c == 0xA1;
    else if (c == 0xC0 || c == 0xC8) flip_ = c == 0xC8;
    else if (c == 0xA4 || c == 0xA5) all_on_ = c == 0xA5;
    else if (c == 0xA6 || c == 0xA7) inverse_ = c == 0xA7;
}

void I2cDisplay::data(std::uint8_t byte)
{
    ram_[page_][col_] = byte;
    switch (mode_) {
    case 0: step(col_, col_start_, col_end_, page_, page_start_, page_end_); break; // along the columns
    case 1: step(page_, page_start_, page_end_, col_, col_start_, col_end_); break; // down the pages
    default: col_ = (col_ + 1) % kWidth; break; // page: the page stays
    }
}

std::array<std::uint8_t, I2cDisplay::kWidth * I2cDisplay::kHeight> I2cDisplay::picture() const
{
    std::array<std::uint8_t, kWidth * kHeight> out{};
    if (!on_ || !pump_) return out;
    for (unsigned y = 0; y < kHeight; ++y) {
        // Row y of the panel scans COM y (or 63 - y flipped), showing RAM
        // row start line + COM.
        const unsigned com = flip_ ? kHeight - 1 - y : y;
        const unsigned row = (com + start_line_) % kHeight;
        for (unsigned x = 0; x < kWidth; ++x) {
            const unsigned column = remap_ ? kWidth - 1 - x : x;
            // Row 10 is bit 2 of page 1.
            const bool set = ((ram_[row / 8][column] >> (row % 8)) & 1u) != 0;
            // Inversion is an exclusive or, and all-on overrides both it and RAM.
            const bool lit = all_on_ || set != inverse_;
            out[y * kWidth + x] = lit ? 1 : 0;
        }
    }
    return out;
}

} // namespace trellow::sim
