"""A terminal program that sends without pause on trellow-sim --serial pty.

Usage: pty_flood.py SIM IMAGE SECONDS
Starts SIM on IMAGE (the echo image) with --serial pty --time SECONDS, opens
the path it prints, writes "a" as fast as the terminal takes it and reads
back everything, until the simulator ends. Prints "got N" (the bytes read
back) and then what the simulator wrote on stderr.
"""
import os
import select
import subprocess
import sys
import threading
import tty


def main():
    sim, image, seconds = sys.argv[1:4]
    proc = subprocess.Popen([sim, image, "--serial", "pty", "--time", seconds],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()
    if not line.startswith("serial on "):
        print("no pty announced:", repr(line))
        return 1
    port = os.open(line[len("serial on "):].strip(), os.O_RDWR | os.O_NOCTTY)
    tty.setraw(port)
    done = threading.Event()

    def send():
        chunk = b"a" * 4096
        while not done.is_set():
            ready = select.select([], [port], [], 0.05)[1]
            if ready:
                try:
                    os.write(port, chunk)
                except OSError:
                    return

    writer = threading.Thread(target=send)
    writer.start()
    got = 0
    while proc.poll() is None:
        if select.select([port], [], [], 0.05)[0]:
            try:
                got += len(os.read(port, 65536))
            except OSError:
                break
    done.set()
    writer.join()
    print("got", got)
    print(proc.stderr.read(), end="")
    return 0


sys.exit(main())
