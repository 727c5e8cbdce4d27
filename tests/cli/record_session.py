"""A person at trellow-sim --realtime, typing keys on its terminal.

Usage: record_session.py SIM IMAGE RECORD OUT ERR SECONDS KEYS...
Runs SIM on IMAGE for SECONDS of (real) time with --record RECORD, its
stdin a pseudo-terminal, its stdout and stderr the files OUT and ERR (so
the LED timeline is printed as lines rather than drawn as a panel). Each
KEYS argument is written to the terminal a quarter of a second after the
one before, with Python's escapes: "\\x141" is Ctrl-T 1, a press of S1.
Prints the simulator's exit status.
"""
import os
import subprocess
import sys
import termios
import time


def main():
    sim, image, record, out, err, seconds = sys.argv[1:7]
    keys = [k.encode().decode("unicode_escape").encode("latin-1") for k in sys.argv[7:]]
    master, slave = os.openpty()
    with open(out, "wb") as o, open(err, "wb") as e:
        child = subprocess.Popen([sim, image, "--realtime", "--time", seconds, "--record", record],
                                 stdin=slave, stdout=o, stderr=e)
        # Until the simulator has made its terminal raw, a key would wait
        # in the line discipline for a newline.
        deadline = time.monotonic() + 20
        while termios.tcgetattr(slave)[3] & termios.ICANON and time.monotonic() < deadline:
            time.sleep(0.01)
        os.close(slave)
        time.sleep(0.1)
        for k in keys:
            os.write(master, k)
            time.sleep(0.25)
        status = child.wait(timeout=60)
    os.close(master)
    print(status)


if __name__ == "__main__":
    main()
