// Erases the last sector of flash bank 1, burst-programs four words into it
// through the flash controller and four more by storing them with
// programming enabled (immediate mode), polling its status, then prints
// what the sector reads after each step; the sector is unprotected only
// for the operations and protected again at the end.
#include "trellow.h"

namespace {
auto* const kFlctl = reinterpret_cast<volatile std::uint32_t*>(0x4001'1000);
constexpr unsigned kPrgCtlstat = 0x050 / 4, kPrgbrstCtlstat = 0x054 / 4, kPrgbrstStartaddr = 0x058 / 4, kPrgbrstData0 = 0x060 / 4,
                   kEraseCtlstat = 0x0A0 / 4, kEraseSectaddr = 0x0A4 / 4, kBank1MainWeprot = 0x0C4 / 4,
                   kIfg = 0x0F0 / 4, kClrifg = 0x0F8 / 4;
constexpr std::uint32_t kSector = 0x0003'F000;
constexpr std::uint32_t kStart = 1u << 0;
constexpr std::uint32_t kEraseDone = 3u << 16, kEraseStatus = 3u << 16, kEraseClear = 1u << 19;
constexpr std::uint32_t kBurstDone = 7u << 16, kBurstStatus = 7u << 16, kBurstErrors = 7u << 19,
                        kBurstClear = 1u << 23, kOneWord = 1u << 3, kAutoVerify = 3u << 6;
constexpr std::uint32_t kData[4] = {0x1234'5678, 0x9ABC'DEF0, 0x0F0F'0F0F, 0x0000'0000};

auto* const kWords = reinterpret_cast<volatile std::uint32_t*>(kSector);
constexpr std::uint32_t kEnable = 1u << 0, kVerify = 3u << 2, kPrgStatus = 3u << 16;

// AND of every word of the sector: all ones after an erase.
std::uint32_t sector_and()
{
    std::uint32_t all = ~0u;
    for (unsigned i = 0; i < 0x1000 / 4; ++i) all &= kWords[i];
    return all;
}
} // namespace

int main()
{
    kFlctl[kBank1MainWeprot] = ~(1u << 31);
    kFlctl[kEraseSectaddr] = kSector;
    kFlctl[kEraseCtlstat] = kStart;
    while ((kFlctl[kEraseCtlstat] & kEraseStatus) != kEraseDone) {
    }
    kFlctl[kEraseCtlstat] = kEraseClear;
    uart_println("erased %08lx ifg %02lx", static_cast<unsigned long>(sector_and()),
                 static_cast<unsigned long>(kFlctl[kIfg]));
    kFlctl[kClrifg] = 0x33F; // every flag the block has

    for (unsigned i = 0; i < 4; ++i) kFlctl[kPrgbrstData0 + i] = kData[i];
    kFlctl[kPrgbrstStartaddr] = kSector + 0x10;
    kFlctl[kPrgbrstCtlstat] = kStart | kOneWord | kAutoVerify;
    while ((kFlctl[kPrgbrstCtlstat] & kBurstStatus) != kBurstDone) {
    }
    const std::uint32_t errors = kFlctl[kPrgbrstCtlstat] & kBurstErrors;
    kFlctl[kPrgbrstCtlstat] = kBurstClear;
    kFlctl[kClrifg] = 0x33F;

    kFlctl[kPrgCtlstat] = kEnable | kVerify;
    for (unsigned i = 0; i < 4; ++i) {
        kWords[16 + i] = kData[i] ^ 0xFF00'FF00u;
        while ((kFlctl[kPrgCtlstat] & kPrgStatus) != 0) {
        }
    }
    kFlctl[kPrgCtlstat] = kVerify;
    kFlctl[kBank1MainWeprot] = ~0u;
    uart_println("programmed %08lx %08lx %08lx %08lx errors %lx", static_cast<unsigned long>(kWords[4]),
                 static_cast<unsigned long>(kWords[5]), static_cast<unsigned long>(kWords[6]),
                 static_cast<unsigned long>(kWords[7]), static_cast<unsigned long>(errors));
    uart_println("around %08lx %08lx", static_cast<unsigned long>(kWords[3]), static_cast<unsigned long>(kWords[8]));
    uart_println("stored %08lx %08lx %08lx %08lx ifg %02lx", static_cast<unsigned long>(kWords[16]),
                 static_cast<unsigned long>(kWords[17]), static_cast<unsigned long>(kWords[18]),
                 static_cast<unsigned long>(kWords[19]), static_cast<unsigned long>(kFlctl[kIfg]));
    halt();
}
