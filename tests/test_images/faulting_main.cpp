// main reads a word where no memory and no peripheral answers: the read is a
// bus fault, taken before anything is sent.
#include <cstdint>

int main()
{
    constexpr std::uintptr_t nothing_mapped = 0x30000000;
    return static_cast<int>(*reinterpret_cast<volatile const std::uint32_t*>(nothing_mapped));
}
