"""A terminal program's side of trellow-sim --serial pty, through pyserial.

Usage: pty_client.py [--uart An BAUD] SIM IMAGE SEND EXPECT_LENGTH [SIM_ARGS...]
Starts SIM on IMAGE with --serial pty (--serial An=pty) and SIM_ARGS, opens
the path it prints at 115200 baud (BAUD), writes SEND (Python escapes allowed), waits half a second for the
firmware to come up, reads EXPECT_LENGTH bytes (or what comes within 10 s) and prints them as Python would repr
them, then ends the simulator.
"""
import subprocess
import sys
import time

import serial


def main():
    args = sys.argv[1:]
    uart, baud = None, 115200
    if args[0] == "--uart":
        uart, baud, args = args[1], int(args[2]), args[3:]
    sim, image, send, length, extra = args[0], args[1], args[2], int(args[3]), args[4:]
    proc = subprocess.Popen([sim, image, "--serial", f"{uart}=pty" if uart else "pty", "-q", *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stderr.readline()
        announced = f"serial {uart} on " if uart else "serial on "
        if not line.startswith(announced):
            print("no pty announced:", repr(line))
            return 1
        port = serial.Serial(line[len(announced):].strip(), baud, timeout=10)
        # As at the board: what arrives before the firmware has set up its
        # receiver is lost or garbled.
        time.sleep(0.5)
        port.write(send.encode().decode("unicode_escape").encode("latin-1"))
        got = port.read(length)
        print(repr(got))
        port.close()
        return 0
    finally:
        proc.terminate()
        proc.wait(timeout=10)


sys.exit(main())
