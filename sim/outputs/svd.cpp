#include "sim/outputs/svd.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "sim/base/clock.h"
#include "sim/base/guest_errors.h"
#include "sim/base/hex.h"
#include "sim/chip/chip.h"
#include "sim/chip/memory_map.h"
#include "sim/model/peripheral.h"

namespace trellow::sim {

namespace {

// An SVD name is a C identifier; the tables' names are already, but a
// name that is not must not make the file unreadable.
std::string identifier(std::string_view name)
{
    std::string s;
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) s.push_back('_');
    for (char c : name) s.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return s;
}


// How a write treats one bit of `r`.
enum class BitKind { ReadOnly, ReadWrite, OneToClear };

BitKind kind_of(const Register& r, unsigned bit)
{
    if (r.access == Access::ReadOnly || ((r.writable >> bit) & 1u) == 0) return BitKind::ReadOnly;
    return r.access == Access::WriteOneToClear ? BitKind::OneToClear : BitKind::ReadWrite;
}

std::string_view access_name(BitKind k) { return k == BitKind::ReadOnly ? "read-only" : "read-write"; }

// A field's access: that of its bits, or read-write for a field whose
// bits differ (some writable, some not).
BitKind kind_of(const Register& r, Field f)
{
    const BitKind first = kind_of(r, f.shift);
    for (unsigned b = f.shift + 1; b < f.shift + f.width; ++b)
        if (kind_of(r, b) != first) return BitKind::ReadWrite;
    return first;
}

void write_field(std::ostream& out, std::string_view name, unsigned hi, unsigned lo, BitKind k)
{
    out << "            <field><name>" << name << "</name><bitOffset>" << lo << "</bitOffset><bitWidth>" << hi - lo + 1
        << "</bitWidth><access>" << access_name(k) << "</access>";
    if (k == BitKind::OneToClear) out << "<modifiedWriteValues>oneToClear</modifiedWriteValues>";
    out << "</field>\n";
}

// The fields the model names, then the bits none of them covers, in runs
// of one access, named by the bits they span.
void write_fields(std::ostream& out, const Register& r)
{
    const unsigned bits = 8 * r.size();
    std::uint32_t named = 0;
    out << "          <fields>\n";
    for (const NamedField& f : r.fields) {
        write_field(out, identifier(f.name), f.field.shift + f.field.width - 1, f.field.shift, kind_of(r, f.field));
        named |= f.field.mask();
    }
    for (unsigned lo = 0; lo < bits;) {
        if ((named >> lo) & 1u) {
            ++lo;
            continue;
        }
        const BitKind k = kind_of(r, lo);
        unsigned hi = lo;
        while (hi + 1 < bits && ((named >> (hi + 1)) & 1u) == 0 && kind_of(r, hi + 1) == k) ++hi;
        char name[16];
        if (hi != lo) std::snprintf(name, sizeof name, "B%u_%u", hi, lo);
        else std::snprintf(name, sizeof name, "B%u", lo);
        write_field(out, name, hi, lo, k);
        lo = hi + 1;
    }
    out << "          </fields>\n";
}

// `reads`: what the register reads right after a power-on reset.
void write_register(std::ostream& out, const Register& r, std::uint32_t reads)
{
    const unsigned bits = 8 * r.size();
    const std::uint32_t all = bits == 32 ? ~0u : (1u << bits) - 1;
    const bool writes = r.access != Access::ReadOnly && (r.writable & all) != 0;
    out << "        <register>\n"
        << "          <name>" << identifier(r.name) << "</name>\n"
        << "          <addressOffset>" << hex(r.offset) << "</addressOffset>\n"
        << "          <size>" << bits << "</size>\n"
        << "          <access>" << (writes ? "read-write" : "read-only") << "</access>\n"
        << "          <resetValue>" << hex(reads) << "</resetValue>\n"
        << "          <resetMask>" << hex(all) << "</resetMask>\n";
    write_fields(out, r);
    out << "        </register>\n";
}

void write_peripheral(std::ostream& out, const Region& row, Peripheral& model)
{
    out << "    <peripheral>\n"
        << "      <name>" << identifier(row.name) << "</name>\n"
        << "      <description>" << identifier(row.name) << ", as the virtual board models it</description>\n"
        << "      <baseAddress>" << hex(row.base) << "</baseAddress>\n"
        << "      <addressBlock><offset>0x0</offset><size>" << hex(row.size)
        << "</size><usage>registers</usage></addressBlock>\n";
    for (const IrqWire& irq : row.irqs)
        if (!irq.output.empty())
            out << "      <interrupt><name>" << identifier(row.name) << "_" << identifier(irq.output)
                << "</name><value>" << irq.line << "</value></interrupt>\n";
    out << "      <registers>\n";
    for (const Register& r : model.registers()) write_register(out, r, model.read(r.offset, r.size()));
    out << "      </registers>\n"
        << "    </peripheral>\n";
}

} // namespace

void write_svd(std::ostream& out)
{
    // A chip of its own, never run: its models' tables are read, and each
    // register once after a power-on reset, for the value a debugger finds
    // there (a register that reflects other state reads what that state
    // gives, not its table's constant).
    VirtualClock clock;
    GuestErrorLog errors;
    PeripheralContext ctx{clock, errors};
    Chip chip(ctx);
    clock.reset();
    chip.reset();

    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n"
        << "  <name>MSP432P401R</name>\n"
        << "  <version>1.0</version>\n"
        << "  <description>MSP432P401R (Cortex-M4F), the blocks and registers the trellow virtual board "
           "models</description>\n"
        << "  <cpu>\n"
        << "    <name>CM4</name>\n"
        << "    <revision>r0p1</revision>\n"
        << "    <endian>little</endian>\n"
        << "    <mpuPresent>true</mpuPresent>\n"
        << "    <fpuPresent>true</fpuPresent>\n"
        << "    <nvicPrioBits>3</nvicPrioBits>\n"
        << "    <vendorSystickConfig>false</vendorSystickConfig>\n"
        << "  </cpu>\n"
        << "  <addressUnitBits>8</addressUnitBits>\n"
        << "  <width>32</width>\n"
        << "  <size>32</size>\n"
        << "  <access>read-write</access>\n"
        << "  <resetValue>0x00000000</resetValue>\n"
        << "  <resetMask>0xFFFFFFFF</resetMask>\n"
        << "  <peripherals>\n";
    // A block modelled as memory (the information memory) has no registers
    // to show in a peripheral view: the debugger reads it as memory.
    for (const Region& row : memory_map())
        if (row.modelled() && !chip.at(row).registers().empty()) write_peripheral(out, row, chip.at(row));
    out << "  </peripherals>\n"
        << "</device>\n";
}

} // namespace trellow::sim
