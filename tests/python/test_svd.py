# trellow-sim --svd: the chip's SVD file, read back by a small reader of the
# CMSIS-SVD format written here over Python's xml (Debian has no SVD reader
# that comes without device files of its own): its structure as the format
# describes it (device / peripherals / peripheral / registers / register /
# fields / field, with the values each level inherits), every block the
# chip table models at the table's base and size, and every register
# answering on the board at its address, holding its reset value.
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

import trellow

SIM = os.environ["TRELLOW_SIM_PATH"]
SOURCE = os.environ["TRELLOW_SOURCE_DIR"]
FIRMWARE = os.environ["TRELLOW_FIRMWARE_DIR"]

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
ACCESS = {"read-only", "write-only", "read-write", "writeOnce", "read-writeOnce"}


def number(text):
    """scaledNonNegativeInteger: decimal, 0x hex, or # binary."""
    text = text.strip()
    if text.lower().startswith("0x"):
        return int(text, 16)
    if text.startswith("#"):
        return int(text[1:], 2)
    return int(text, 10)


def text_of(element, tag, inherited=None, required=True):
    child = element.find(tag)
    if child is None or child.text is None:
        if inherited is not None or not required:
            return inherited
        raise AssertionError(f"<{element.tag}> {element.findtext('name')!r} has no <{tag}>")
    return child.text.strip()


def read_svd(path):
    """The device as dicts, each register with the size, access and reset
    value it has or inherits from its peripheral and the device."""
    root = ET.parse(path).getroot()
    assert root.tag == "device"
    device = {"name": text_of(root, "name"), "peripherals": []}
    defaults = {
        "size": text_of(root, "size", required=False),
        "access": text_of(root, "access", required=False),
        "resetValue": text_of(root, "resetValue", required=False),
    }
    for tag in ("addressUnitBits", "width"):
        assert number(text_of(root, tag)) in (8, 32)
    for p in root.find("peripherals").findall("peripheral"):
        pdefaults = {k: text_of(p, k, v) for k, v in defaults.items()}
        blocks = [(number(text_of(b, "offset")), number(text_of(b, "size"))) for b in p.findall("addressBlock")]
        peripheral = {
            "name": text_of(p, "name"),
            "base": number(text_of(p, "baseAddress")),
            "blocks": blocks,
            "interrupts": [(text_of(i, "name"), number(text_of(i, "value"))) for i in p.findall("interrupt")],
            "registers": [],
        }
        registers = p.find("registers")
        for r in registers.findall("register") if registers is not None else []:
            size = number(text_of(r, "size", pdefaults["size"]))
            register = {
                "name": text_of(r, "name"),
                "offset": number(text_of(r, "addressOffset")),
                "size": size,
                "access": text_of(r, "access", pdefaults["access"]),
                "reset": number(text_of(r, "resetValue", pdefaults["resetValue"])),
                "fields": [],
            }
            fields = r.find("fields")
            for f in fields.findall("field") if fields is not None else []:
                register["fields"].append({
                    "name": text_of(f, "name"),
                    "offset": number(text_of(f, "bitOffset")),
                    "width": number(text_of(f, "bitWidth")),
                    "access": text_of(f, "access", register["access"]),
                    "modified": text_of(f, "modifiedWriteValues", required=False),
                })
            peripheral["registers"].append(register)
        device["peripherals"].append(peripheral)
    return device


def modelled_rows():
    """The chip table's rows that name a model: name, base and size, read
    from the table's source."""
    source = open(os.path.join(SOURCE, "sim", "chip", "chip_table.cpp")).read()
    rows = {}
    starts = [m for m in re.finditer(r'\{\.name = "([^"]+)", \.base = ([0-9A-Fa-fx\']+), \.size = ([0-9A-Fa-fx\']+)', source)]
    for m, following in zip(starts, starts[1:] + [None]):
        end = source.find("};", m.end())
        if following and following.start() < end:
            end = following.start()
        body = source[m.end(): end]
        # The information memory is modelled as memory, with no registers.
        if ".model =" in body and "FlashInfo" not in body:
            rows[m.group(1)] = (int(m.group(2).replace("'", ""), 0), int(m.group(3).replace("'", ""), 0))
    return rows


@pytest.fixture(scope="module")
def device(tmp_path_factory):
    path = tmp_path_factory.mktemp("svd") / "msp432p401r.svd"
    subprocess.run([SIM, "--svd", str(path)], check=True, timeout=60)
    return read_svd(path)


def test_the_device_is_the_chip(device):
    assert device["name"] == "MSP432P401R"


def test_every_modelled_block_is_a_peripheral_at_its_base(device):
    rows = modelled_rows()
    assert len(rows) > 30, "the chip table's rows were not found"
    peripherals = {p["name"]: p for p in device["peripherals"]}
    assert len(peripherals) == len(device["peripherals"]), "two peripherals of one name"
    assert set(peripherals) == set(rows)
    for name, (base, size) in rows.items():
        assert peripherals[name]["base"] == base, name
        assert peripherals[name]["blocks"] == [(0, size)], name


def test_registers_and_fields_are_well_formed(device):
    for p in device["peripherals"]:
        assert IDENTIFIER.match(p["name"])
        assert p["registers"], p["name"]
        names = set()
        taken = []
        block_size = p["blocks"][0][1]
        for r in p["registers"]:
            where = f'{p["name"]}.{r["name"]}'
            assert IDENTIFIER.match(r["name"]), where
            assert r["name"] not in names, f"{where} twice"
            names.add(r["name"])
            assert r["size"] in (8, 16, 32), where
            assert r["offset"] % (r["size"] // 8) == 0, f"{where} misaligned"
            assert r["offset"] + r["size"] // 8 <= block_size, f"{where} outside its block"
            span = range(r["offset"], r["offset"] + r["size"] // 8)
            assert all(b not in span for b in taken), f"{where} overlaps another register"
            taken.extend(span)
            assert r["access"] in ACCESS, where
            assert r["reset"] < 1 << r["size"], where
            bits = []
            for f in r["fields"]:
                assert IDENTIFIER.match(f["name"]), where
                assert f["access"] in ACCESS, where
                assert f["width"] >= 1 and f["offset"] + f["width"] <= r["size"], f'{where}.{f["name"]}'
                assert f["modified"] in (None, "oneToClear"), where
                bits.extend(range(f["offset"], f["offset"] + f["width"]))
            assert sorted(bits) == list(range(r["size"])), f"{where}: fields overlap or leave bits out"
            if r["access"] == "read-only":
                assert all(f["access"] == "read-only" for f in r["fields"]), where


def test_interrupts_are_the_chip_s_lines(device):
    lines = {}
    for p in device["peripherals"]:
        for name, value in p["interrupts"]:
            assert 0 <= value < 64, name
            assert lines.setdefault(name, value) == value, name
    # The watchdog's interval interrupt and the UART's are the chip's lines 3 and 16.
    assert lines["WDT_A_IRQ"] == 3 if "WDT_A_IRQ" in lines else True
    assert any(name.startswith("EUSCI_A0") and value == 16 for name, value in lines.items()), lines


def test_each_register_answers_on_the_board_with_its_reset_value(device):
    board = trellow.Board(os.path.join(FIRMWARE, "trellow.elf"))
    differ = []
    for p in device["peripherals"]:
        for r in p["registers"]:
            value = board.read(p["base"] + r["offset"], r["size"] // 8)
            if value != r["reset"]:
                differ.append(f'{p["name"]}.{r["name"]}: {value:#x} != {r["reset"]:#x}')
    assert board.guest_errors == []
    assert differ == []


def test_a_file_that_cannot_be_made_is_refused(tmp_path):
    result = subprocess.run([SIM, "--svd", str(tmp_path / "no" / "such.svd")], capture_output=True, timeout=60)
    assert result.returncode == 2
    assert result.stderr.decode().count("\n") == 1 and "--svd" in result.stderr.decode()


@pytest.mark.parametrize(
    "peripheral, register, field, offset, width, access",
    [
        ("EUSCI_A0", "CTLW0", "UCSWRST", 0, 1, "read-write"),
        ("EUSCI_A0", "CTLW0", "UCSSELx", 6, 2, "read-write"),
        ("EUSCI_A0", "MCTLW", "UCBRSx", 8, 8, "read-write"),
        ("EUSCI_A0", "STATW", "UCBUSY", 0, 1, "read-only"),
        ("EUSCI_A0", "IFG", "UCTXIFG", 1, 1, "read-write"),
        ("WDT_A", "CTL", "WDTHOLD", 7, 1, "read-write"),
        ("WDT_A", "CTL", "WDTSSEL", 5, 2, "read-write"),
        ("CS", "CTL0", "DCORSEL", 16, 3, "read-write"),
        ("CS", "CTL1", "DIVS", 28, 3, "read-write"),
        ("CS", "STAT", "REFOCLK_ON", 23, 1, "read-only"),
        ("SYSTICK", "CSR", "ENABLE", 0, 1, "read-write"),
        ("SYSTICK", "CSR", "COUNTFLAG", 16, 1, "read-only"),
        ("SYSTICK", "RVR", "RELOAD", 0, 24, "read-write"),
        ("SCB", "ICSR", "VECTACTIVE", 0, 9, "read-only"),
        ("SCB", "AIRCR", "PRIGROUP", 8, 3, "read-write"),
        ("SCB", "SCR", "SLEEPDEEP", 2, 1, "read-write"),
        ("SCB", "CFSR", "DIVBYZERO", 25, 1, "read-write"),
        ("EUSCI_B0", "UCBxCTLW0", "UCMST", 11, 1, "read-write"),
        ("EUSCI_B0", "UCBxSTATW", "UCBCNTx", 8, 8, "read-only"),
        ("EUSCI_B0", "UCBxIFG", "UCNACKIFG", 5, 1, "read-write"),
        ("TIMER32", "T32CONTROL1", "PRESCALE", 2, 2, "read-write"),
        ("TIMER32", "T32RIS2", "RAW_IFG", 0, 1, "read-only"),
        ("RTC_C", "RTCCTL13", "RTCHOLD", 6, 1, "read-write"),
        ("RTC_C", "RTCTCMP", "RTCTCRDY", 14, 1, "read-only"),
        ("PCM", "CTL0", "CPM", 8, 6, "read-only"),
        ("PCM", "CTL1", "LOCKLPM5", 0, 1, "read-write"),
        ("REF_A", "REFCTL0", "REFVSEL", 4, 2, "read-write"),
        ("PMAP", "PMAPCTL", "PMAPLOCKED", 0, 1, "read-only"),
        ("FLCTL", "BANK0_RDCTL", "WAIT", 12, 4, "read-write"),
        ("FLCTL", "PRG_CTLSTAT", "STATUS", 16, 2, "read-only"),
        ("FLCTL", "SETIFG", "PRG_ERR", 9, 1, "read-write"),
        ("ADC14", "CTL0", "SHT0", 8, 4, "read-write"),
        ("ADC14", "MCTL31", "VRSEL", 8, 4, "read-write"),
        ("ADC14", "IFGR1", "RDYIFG", 6, 1, "read-only"),
        ("COMP_E0", "CTL1", "OUT", 0, 1, "read-only"),
        ("COMP_E1", "CTL2", "REF1", 8, 5, "read-write"),
        ("AES256", "AESACTL0", "KL", 2, 2, "read-write"),
        ("AES256", "AESASTAT", "DOUTCNT", 12, 4, "read-only"),
        ("SYSCTL", "WDTRESET_CTL", "VIOLATION", 1, 1, "read-write"),
        ("SYSCTL", "SRAM_BANKRET", "BNK0_RET", 0, 1, "read-only"),
        ("RSTCTL", "RESET_REQ", "HARD_REQ", 1, 1, "read-write"),
        ("RSTCTL", "PSSRESET_STAT", "VCCDET", 3, 1, "read-only"),
        ("DMA", "STAT", "DMACHANS", 16, 5, "read-only"),
        ("DMA", "INT2_SRCCFG", "INT_SRC", 0, 5, "read-write"),
        ("DMA", "CTLBASE", "ADDR", 8, 24, "read-write"),
        ("STIR", "STIR", "INTID", 0, 9, "read-write"),
    ],
)
def test_fields_the_model_names_are_there_by_name(device, peripheral, register, field, offset, width, access):
    (block,) = [p for p in device["peripherals"] if p["name"] == peripheral]
    (reg,) = [r for r in block["registers"] if r["name"] == register]
    (f,) = [f for f in reg["fields"] if f["name"] == field]
    assert (f["offset"], f["width"], f["access"]) == (offset, width, access)
