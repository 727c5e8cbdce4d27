// An SSD1306-style 128x64 monochrome OLED controller on I2C, as the part
// takes commands and data there: after its address each transfer carries
// control bytes (Co, bit 7: one byte follows, then another control byte;
// D/C#, bit 6: data for the display RAM, else commands) and what they
// announce. The display RAM is 8 pages of 128 columns, one byte a column
// of eight rows, bit 0 on top.
//
// Commands: AE/AF display off/on; 20 addressing mode (0 horizontal, 1
// vertical, 2 page, the reset mode); 21 column range and 22 page range (for
// the first two modes, which wrap within them); B0-B7 page, 00-0F/10-1F
// column nibbles (page mode, whose column wraps at 127); 40-7F start
// line; A0/A1 segment remap (mirrors columns); C0/C8 COM scan direction
// (flips rows); A4/A5 follow RAM / all pixels on; A6/A7 normal/inverse;
// 81 contrast, A8 multiplex, D3 offset, D5, D9, DA, DB, 8D charge pump take
// their argument byte. Scrolling (26/27, 29/2A, A3, 2E/2F) is taken with
// its arguments and not shown. An unknown command byte is ignored, as the
// part does.
// Simplified: reads are refused at the address (the part's serial
// interfaces have no read-back); contrast, multiplex, offset and the
// charge pump are stored but do not change the picture, except that a
// display off, or with the charge pump never enabled, shows nothing.
#pragma once

#include <array>
#include <cstdint>

#include "sim/devices/i2c_device.h"

namespace trellow::sim {

class I2cDisplay final : public I2cDevice {
public:
    static constexpr unsigned kWidth = 128, kHeight = 64, kPages = kHeight / 8;

    bool event(I2cEvent e) override;
    bool send(std::uint8_t byte) override;
    std::uint8_t recv() override { return 0xFF; }

    // The picture as the panel shows it now: row by row, one byte a pixel,
    // 1 lit.
    std::array<std::uint8_t, kWidth * kHeight> picture() const;
    bool on() const { return on_; }
    std::uint8_t ram(unsigned page, unsigned column) const { return ram_[page % kPages][column % kWidth]; }

private:
    enum class Expect { Control, Command, Data };
    void command(std::uint8_t byte);
    void data(std::uint8_t byte);

    std::array<std::array<std::uint8_t, kWidth>, kPages> ram_{};
    Expect expect_ = Expect::Control;
    bool continuous_ = false; // Co 0: the rest of the transfer is of one kind
    // A command waiting for its argument bytes.
    std::uint8_t pending_ = 0;
    unsigned args_left_ = 0, arg_index_ = 0;

    unsigned mode_ = 2; // page addressing
    unsigned col_ = 0, page_ = 0;
    unsigned col_start_ = 0, col_end_ = kWidth - 1, page_start_ = 0, page_end_ = kPages - 1;
    unsigned start_line_ = 0;
    bool on_ = false, inverse_ = false, all_on_ = false, remap_ = false, flip_ = false, pump_ = false;
};

} // namespace trellow::sim
