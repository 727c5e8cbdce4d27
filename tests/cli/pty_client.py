"""A terminal program's side of trellow-sim --serial pty, through pyserial.

Usage: pty_client.py SIM IMAGE SEND EXPECT_LENGTH [SIM_ARGS...]
Starts SIM on IMAGE with --serial pty and SIM_ARGS, opens the path it prints
at 115200 baud, writes SEND (Python escapes allowed), waits half a second for the
firmware to come up, reads EXPECT_LENGTH bytes (or what comes within 10 s) and prints them as Python would repr
them, then ends the simulator.
"""
import subprocess
import sys
import time

import serial


def main():
    sim, image, send, length, extra = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
    proc = subprocess.Popen([sim, image, "--serial", "pty", "-q", *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stderr.readline()
        if not line.startswith("serial on "):
            print("no pty announced:", repr(line))
            return 1
        port = serial.Serial(line[len("serial on "):].strip(), 115200, timeout=10)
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
