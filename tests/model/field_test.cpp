// Field, the named bit range every model reads and writes its registers
// through: the edges are where shifts and masks go wrong (a field of one
// bit, of all 32, at the very top).
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/model/field.h"
#include "sim/model/peripheral.h"

namespace trellow::sim::test {
namespace {

struct FieldCase {
    const char* name;
    Field field;
    std::uint32_t mask;
    std::uint32_t word;        // a register value
    std::uint32_t value;       // what the field holds in it
    std::int32_t signed_value; // the same, as a two's-complement number
    std::uint32_t set_to;      // a value to set the field to in `word`
    std::uint32_t after;       // `word` with it set
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

constexpr FieldCase kCases[] = {
    {"LowestBit", Field{0, 1}, 0x0000'0001, 0xFFFF'FFFE, 0, 0, 1, 0xFFFF'FFFF},
    {"LowestBitSet", Field{0, 1}, 0x0000'0001, 0x0000'0001, 1, -1, 0, 0},
    {"TopBit", Field{31, 1}, 0x8000'0000, 0x8000'0000, 1, -1, 0, 0},
    {"TopBitClear", Field{31, 1}, 0x8000'0000, 0x7FFF'FFFF, 0, 0, 1, 0xFFFF'FFFF},
    {"WholeWord", Field{0, 32}, 0xFFFF'FFFF, 0x8000'0001, 0x8000'0001, INT32_MIN + 1, 0x1234'5678, 0x1234'5678},
    {"TopNibble", Field{28, 4}, 0xF000'0000, 0xA5A5'A5A5, 0xA, -6, 0x3, 0x35A5'A5A5},
    {"UpperHalf", Field{16, 16}, 0xFFFF'0000, 0xFFFF'0000, 0xFFFF, -1, 0x8000, 0x8000'0000},
    // A value too wide for the field is cut to it, leaving its neighbours.
    {"MiddleCut", Field{4, 3}, 0x0000'0070, 0x0000'0F0F, 0, 0, 0xF, 0x0000'0F7F},
    // DCO tune as CS CTL0 has it: ten bits, negative from 512.
    {"TenBitsNegative", Field{0, 10}, 0x0000'03FF, 0x0001'0200, 0x200, -512, 0x1FF, 0x0001'01FF},
    {"TenBitsPositive", Field{0, 10}, 0x0000'03FF, 0xFFFF'FDFF, 0x1FF, 511, 0, 0xFFFF'FC00},
};

class FieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTest, MaskGetAndSet)
{
    const FieldCase& c = GetParam();
    EXPECT_EQ(c.field.mask(), c.mask);
    EXPECT_EQ(c.field.get(c.word), c.value);
    EXPECT_EQ(c.field.get_signed(c.word), c.signed_value);
    EXPECT_EQ(c.field.any(c.word), c.value != 0);
    EXPECT_EQ(c.field.set(c.word, c.set_to), c.after);
    EXPECT_EQ(c.field.place(c.set_to), c.after & c.mask);
}

INSTANTIATE_TEST_SUITE_P(Edges, FieldTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FieldCase>& row) { return std::string(row.param.name); });

TEST(FieldBit, IsTheOneBitField)
{
    for (unsigned n : {0u, 7u, 16u, 31u}) {
        EXPECT_EQ(bit(n).mask(), std::uint32_t{1} << n) << n;
        EXPECT_TRUE(bit(n).any(~0u)) << n;
        EXPECT_FALSE(bit(n).any(~(std::uint32_t{1} << n))) << n;
    }
}

// Fields are meant to be declared constexpr, where one outside the word
// does not compile; at run time it is refused too.
TEST(FieldBounds, OutsideTheWordIsRefused)
{
    static_assert(Field{31, 1}.mask() == 0x8000'0000u);
    EXPECT_ANY_THROW(Field(0, 0));
    EXPECT_ANY_THROW(Field(31, 2));
    EXPECT_ANY_THROW(Field(32, 1));
    EXPECT_ANY_THROW(Field(1, 32));
}

// A register's named fields (what describes it to a debugger) lie within
// it and apart from each other, or the table is refused where it is
// declared.
TEST(NamedFields, LieWithinTheirRegisterAndApart)
{
    static constexpr NamedField kApart[] = {{"LOW", Field{0, 4}}, {"HIGH", Field{4, 4}}};
    static constexpr NamedField kOverlapping[] = {{"LOW", Field{0, 4}}, {"MID", Field{3, 2}}};
    static constexpr NamedField kTooWide[] = {{"WIDE", Field{4, 8}}};
    const auto table = [](std::span<const NamedField> fields) {
        return std::vector<Register>{{.offset = 0, .name = "R", .widths = W8, .writable = 0xFF, .fields = fields}};
    };
    EXPECT_TRUE(well_formed(table(kApart)));
    EXPECT_FALSE(well_formed(table(kOverlapping)));
    EXPECT_FALSE(well_formed(table(kTooWide))) << "bits 11-8 are past an 8-bit register";
}

} // namespace
} // namespace trellow::sim::test
