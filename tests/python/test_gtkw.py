# The GTKWave view written beside a VCD: GTKWave itself (under xvfb-run,
# driven by a Tcl script) loads the save file and says which traces it
# shows and how; the byte bus, read as ASCII at the middle of each frame,
# gives back the text the run printed.
import os
import re
import subprocess

import pytest

SIM = os.environ["TRELLOW_SIM_PATH"]
FIRMWARE = os.environ["TRELLOW_FIRMWARE_DIR"]

# GTKWave's trace flags: binary, hex and ASCII, right-justified.
BINARY, HEX, ASCII = 0x28, 0x22, 0x820


def run_sim(*args):
    return subprocess.run([SIM, *args, "-q"], capture_output=True, timeout=120, check=True)


def gtkwave(save_file, tcl_body, tmp_path):
    """Runs GTKWave on the save file with a Tcl script; the lines it printed
    that begin with OUT."""
    script = tmp_path / "probe.tcl"
    script.write_text(tcl_body + "\ngtkwave::/File/Quit\n")
    result = subprocess.run(["xvfb-run", "-a", "gtkwave", "-S", str(script), str(save_file)],
                            capture_output=True, timeout=120, cwd=tmp_path)
    out = result.stdout.decode(errors="replace")
    lines = [l[4:] for l in out.splitlines() if l.startswith("OUT ")]
    assert lines, out + result.stderr.decode(errors="replace")
    return lines


def vcd_wires(vcd):
    return re.findall(r"^\$var wire 1 \S+ (\S+) \$end$", vcd.read_text(), re.M)


def shown(save_file, tmp_path):
    script = ("set i 0\nforeach s [gtkwave::getDisplayedSignals] {"
              " puts \"OUT $s [gtkwave::getTraceFlagsFromIndex $i]\"; incr i }")
    return [(l.split()[0], int(l.split()[1])) for l in gtkwave(save_file, script, tmp_path)]


@pytest.mark.parametrize(
    "args, bytes_bus",
    [
        (["build/firmware/trellow.elf", "--lines", "2"], False),
        (["build/firmware/trellow.elf", "--lines", "2", "--vcd-bytes"], True),
        (["build/firmware/test_images/echo.elf", "--time", "0.2", "--type", "hi\\r@0.05", "--vcd-bytes"], True),
    ],
    ids=["wires", "bytes", "echo-with-rx"],
)
def test_gtkwave_shows_every_wire(tmp_path, args, bytes_bus):
    image = os.path.join(FIRMWARE, os.path.relpath(args[0], "build/firmware"))
    vcd = tmp_path / "run.vcd"
    run_sim(image, *args[1:], "--vcd", str(vcd))
    traces = shown(tmp_path / "run.gtkw", tmp_path)
    wires = vcd_wires(vcd)
    singles = [w for w in wires if not w.startswith("uart_byte[")]
    expected = [("board." + w, BINARY) for w in singles]
    if bytes_bus:
        assert len(wires) - len(singles) == 8
        expected += [("board.uart_byte[7:0]", HEX), ("board.uart_byte[7:0]", ASCII)]
    assert traces == expected


def byte_spans(vcd):
    """(start, end) in ticks of each span the byte wires hold a value."""
    text = vcd.read_text()
    code = dict((name, c) for c, name in re.findall(r"^\$var wire 1 (\S+) (\S+) \$end$", text, re.M))
    bit0 = code["uart_byte[0]"]
    spans, start, t = [], None, 0
    for line in text.split("$enddefinitions $end", 1)[1].splitlines():
        if line.startswith("#"):
            t = int(line[1:])
        elif line[1:] == bit0:
            if line[0] == "x" and start is not None:
                spans.append((start, t))
                start = None
            elif line[0] in "01" and start is None:
                start = t
    return spans


def test_the_byte_bus_reads_as_the_text_printed(tmp_path):
    vcd = tmp_path / "run.vcd"
    printed = run_sim(os.path.join(FIRMWARE, "trellow.elf"), "--lines", "2", "--vcd", str(vcd), "--vcd-bytes").stdout
    assert "$timescale 100 ns $end" in vcd.read_text()  # GTKWave counts its time in ns
    spans = byte_spans(vcd)
    assert len(spans) == len(printed)
    script = "\n".join(
        f"gtkwave::setMarker {(a + b) // 2 * 100}\n"
        "puts \"OUT [gtkwave::getTraceValueAtMarkerFromIndex 5] [gtkwave::getTraceValueAtMarkerFromIndex 6]\""
        for a, b in spans)
    seen = [l.split(" ", 1) for l in gtkwave(tmp_path / "run.gtkw", script, tmp_path)]
    assert [int(h, 16) for h, _ in seen] == list(printed)
    # As ASCII: the character itself where it prints (CR and LF do not).
    assert [a for (_, a), c in zip(seen, printed) if 0x20 <= c < 0x7F] == [chr(c) for c in printed if 0x20 <= c < 0x7F]


def test_a_view_saved_from_gtkwave_is_kept_and_its_own_rewritten(tmp_path):
    vcd = tmp_path / "run.vcd"
    image = os.path.join(FIRMWARE, "trellow.elf")
    run_sim(image, "--lines", "1", "--vcd", str(vcd))
    first = (tmp_path / "run.gtkw").read_text()
    run_sim(image, "--lines", "1", "--vcd", str(vcd), "--vcd-bytes")
    assert (tmp_path / "run.gtkw").read_text() != first  # its own: rewritten for the new dump
    saved = "[*] GTKWave Analyzer v3.3.118 (w)1999-2023 BSI\n[dumpfile] \"run.vcd\"\n@28\nboard.LED1\n"
    (tmp_path / "run.gtkw").write_text(saved)
    run_sim(image, "--lines", "1", "--vcd", str(vcd))
    assert (tmp_path / "run.gtkw").read_text() == saved
    assert not list(tmp_path.glob("*.part"))


def test_no_view_for_a_dump_that_is_no_file(tmp_path):
    run_sim(os.path.join(FIRMWARE, "trellow.elf"), "--lines", "1", "--vcd", "/dev/null")
    assert not os.path.exists("/dev/null.gtkw")
