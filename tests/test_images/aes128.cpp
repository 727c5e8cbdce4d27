// FIPS-197's example block through the AES accelerator: AES-128 with the
// key 000102...0f, then decrypted again with the key the block makes, each
// result printed on the UART in the standard's byte order. main sleeps in
// WFI until the ready interrupt (28) says each operation is done.
#include "trellow.h"

namespace {
struct AesBlock {
    volatile std::uint16_t CTL0, CTL1, STAT, KEY, DIN, DOUT, XDIN, XIN;
};
auto* const kAes = reinterpret_cast<AesBlock*>(0x4000'3C00);
auto* const kIser0 = reinterpret_cast<volatile std::uint32_t*>(0xE000'E100);

constexpr std::uint16_t kEncrypt = 0, kMakeKey = 2, kDecryptWithMadeKey = 3, kRdyIe = 1u << 12;

volatile bool ready = false;

void put(volatile std::uint16_t& reg, const std::uint8_t* bytes)
{
    for (unsigned i = 0; i < 16; i += 2) reg = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
}

void wait_ready()
{
    while (!ready) asm volatile("wfi" ::: "memory");
    ready = false;
}

// The output block, read from AESADOUT, and printed in hex.
void take_and_print(const char* what, std::uint8_t* out)
{
    char text[33];
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; i += 2) {
        const std::uint16_t h = kAes->DOUT;
        out[i] = static_cast<std::uint8_t>(h);
        out[i + 1] = static_cast<std::uint8_t>(h >> 8);
    }
    for (unsigned i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[out[i] >> 4];
        text[2 * i + 1] = kDigits[out[i] & 15];
    }
    text[32] = '\0';
    uart_println("%s %s", what, text);
}
} // namespace

extern "C" void AES256_IRQHandler(void)
{
    // The flag stays up until main reads the output or writes the next
    // key: masked here, enabled again with the next operation.
    kAes->CTL0 = static_cast<std::uint16_t>(kAes->CTL0 & ~kRdyIe);
    ready = true;
}

int main()
{
    static const std::uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    static const std::uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    *kIser0 = 1u << 28;

    kAes->CTL0 = kEncrypt | kRdyIe;
    put(kAes->KEY, key);
    put(kAes->DIN, plain);
    wait_ready();
    std::uint8_t cipher[16], back[16];
    take_and_print("aes-128", cipher);

    kAes->CTL0 = kMakeKey | kRdyIe;
    put(kAes->KEY, key);
    wait_ready();
    kAes->CTL0 = kDecryptWithMadeKey | kRdyIe;
    put(kAes->DIN, cipher);
    wait_ready();
    take_and_print("decrypted", back);
    for (;;) asm volatile("wfi" ::: "memory");
}
