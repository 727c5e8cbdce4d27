# The Python module over the board: the shipped image and a few test images
# driven as a test written in Python would, each result checked against what
# the firmware is known to do (and, for the printed text, against what
# trellow-sim itself prints for the same image).
import os
import subprocess

import pytest

import trellow

FIRMWARE = os.environ["TRELLOW_FIRMWARE_DIR"]
SIM = os.environ["TRELLOW_SIM_PATH"]


def image(name):
    return os.path.join(FIRMWARE, name + ".elf")


def sample(name):
    return os.path.join(FIRMWARE, "test_images", name + ".elf")


@pytest.fixture
def board():
    return trellow.Board(image("trellow"))


def test_prints_what_the_command_line_prints(board):
    result = board.run(lines=3)
    assert result["reason"] == "lines"
    cli = subprocess.run([SIM, image("trellow"), "--lines", "3"], capture_output=True, timeout=60, check=True)
    assert board.uart_text == cli.stdout
    assert board.text == "counter = 0\r\ncounter = 1\r\ncounter = 2\r\n"
    assert board.lines == 3


def test_led1_blinks_at_the_firmware_s_period(board):
    board.run(seconds=3.0)
    on = [c["seconds"] for c in board.led_changes if c["led"] == "LED1" and c["lit"]]
    assert len(on) >= 3
    periods = [b - a for a, b in zip(on, on[1:])]
    # Each blink of LED1 goes with one of red, green and blue in turn and a
    # counter line, at the same pace.
    assert max(periods) - min(periods) < 1e-3
    assert board.leds["LED1"] == bool(board.pin("P1.0"))


@pytest.mark.parametrize(
    "stop, check",
    [
        ({"until_line": "counter = 2"}, lambda b: b.text.endswith("counter = 2\r\n") and b.lines == 3),
        # Mid-line: the run stops before the line's end is sent.
        ({"until_text": "counter = 1"}, lambda b: b.text.endswith("counter = 1") and b.lines == 1),
        ({"until_pin": "LED2.green", "value": 1}, lambda b: b.led("LED2.green") and b.pin("P2.1") == 1),
        ({"until_pin": "P1.0", "value": 0}, lambda b: not b.led("LED1")),
    ],
    ids=["line", "text", "part", "pin-low"],
)
def test_runs_until_the_condition_and_no_further(board, stop, check):
    board.run(until_line="counter = 0")  # past start-up, LED1 lit
    result = board.run(**stop)
    assert result["met"] and result["reason"] == "condition", result
    assert check(board), board.text


def test_a_line_is_matched_whole(board):
    result = board.run(until_line="counter = 1", timeout=5.0)
    assert result["met"]
    board.reset()
    result = board.run(until_line="counter =", timeout=2.0)
    assert not result["met"]
    assert result["seconds"] == pytest.approx(2.0, abs=1e-3)


def test_a_condition_already_true_stops_at_once(board):
    board.run(until_pin="LED1", value=1)
    cycles = board.cycles
    assert board.run(until_pin="LED1", value=1)["met"]
    assert board.cycles == cycles


def test_buttons_reach_the_port_interrupt():
    b = trellow.Board(sample("port-interrupt"))
    b.run(seconds=0.01)
    assert not b.led("LED1") and b.pin("S1") == 1
    b.press("S1")
    b.run(seconds=0.01)
    assert b.pin("S1") == 0 and b.led("LED1")
    b.release("S1")
    b.press("S1", at=0.05)
    b.release("S1", at=0.06)
    b.run(seconds=0.1)
    assert not b.led("LED1")
    assert [c["lit"] for c in b.led_changes if c["led"] == "LED1"] == [True, False]
    assert 0.05 <= b.led_changes[-1]["seconds"] < 0.051


def test_typed_text_is_echoed():
    b = trellow.Board(sample("echo"))
    b.type("hello\r", at=0.1)
    result = b.run(until_text="HELLO", timeout=1.0)
    assert result["met"], b.text
    assert result["seconds"] > 0.1


def test_memory_and_symbols(board):
    board.run_to("main")
    address = board.address_of("SystemCoreClock")
    assert board.read_symbol("SystemCoreClock") == 3_000_000 == board.read(address)
    board.write_symbol("SystemCoreClock", 12345678)
    assert board.read(address, 4) == 12345678
    board.write_bytes(0x2000_8000, b"\x01\x02\x03\x04")
    assert board.read_bytes(0x2000_8000, 4) == b"\x01\x02\x03\x04"
    assert board.read(0x2000_8000, 2) == 0x0201
    board.write(0x2000_8000, 0xAB, size=1)
    assert board.read(0x2000_8000) == 0x040302AB


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda b: b.read(0x1000_0000), IndexError),   # nothing mapped there
        (lambda b: b.read(0x2000_0000, 3), ValueError),
        (lambda b: b.read_symbol("no_such_symbol"), ValueError),
        (lambda b: b.pin("P11.0"), ValueError),
        (lambda b: b.pin("P1.8"), ValueError),
        (lambda b: b.led("LED3"), ValueError),
        (lambda b: b.press("S3"), ValueError),
        (lambda b: b.run(), ValueError),               # no limit: it would never end
        (lambda b: b.run(seconds=-1), ValueError),
        (lambda b: b.type("x", at=-1), ValueError),
    ],
    ids=["unmapped", "width", "symbol", "port", "pin", "led", "button", "no-limit", "negative", "time"],
)
def test_bad_requests_raise(board, call, error):
    with pytest.raises(error):
        call(board)


def test_a_file_that_is_no_image_is_refused(tmp_path):
    bad = tmp_path / "bad.elf"
    bad.write_bytes(b"\x7fELF not really")
    with pytest.raises(trellow.LoadError):
        trellow.Board(str(bad))


def test_trace_shows_each_byte_the_uart_is_given(board):
    board.trace()
    board.run(lines=1)
    events = board.events()
    writes = [e for e in events if e["kind"] == "access" and e["block"] == "EUSCI_A0" and e["access"] == "write"
              and e["register"] == "TXBUF"]
    assert bytes(e["value"] for e in writes) == b"counter = 0\r\n"
    assert board.events() == []  # taken


def test_trace_shows_the_button_s_interrupt():
    b = trellow.Board(sample("port-interrupt"))
    b.run(seconds=0.01)
    b.trace()
    b.press("S1")
    b.run(seconds=0.01)
    kinds = [(e["kind"], e.get("exception")) for e in b.events() if e["kind"] != "access"]
    # PORT1 is interrupt 35, exception 16 + 35; entered once, returned from once.
    assert kinds == [("exception_entry", 51), ("exception_return", 51)]


def test_trace_is_bounded_and_counts_the_rest():
    b = trellow.Board(image("trellow"), trace_limit=10)
    b.trace()
    b.run(lines=1)
    assert len(b.events()) == 10
    assert b.events_dropped > 0
