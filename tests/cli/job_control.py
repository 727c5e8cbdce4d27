"""trellow-sim --realtime on a terminal, driven as a shell and a person would.

Usage: job_control.py SIM IMAGE quit|stop
Gives SIM (running IMAGE, the echo image) a pseudo-terminal as its
controlling terminal, in a process group of its own that this script, as
its shell, puts in the foreground. Then:
  quit  types "ab", then Ctrl-\\;
  stop  types Ctrl-Z, puts the terminal back in line mode as a shell does
        while a job is stopped, continues it (fg), types "hi\\r", then Ctrl-C.
Prints one line per fact the test checks ("name: value"), then the tail of
what the terminal showed.
"""
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time


FENCE = b"\x1b[1;23r"  # the text scrolls in rows 1-23
UNFENCE = b"\x1b7\x1b[r\x1b8"


def main():
    sim, image, case = sys.argv[1], sys.argv[2], sys.argv[3]
    master, slave = os.openpty()
    # 24 rows: the panel keeps the bottom one, the text scrolls above it.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    # This process, made a session leader, is the shell of that terminal.
    pid = os.fork()
    if pid:
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)
    os.setsid()
    os.close(os.open(os.ttyname(slave), os.O_RDWR))  # becomes the controlling terminal
    # A shell ignores these while it moves jobs and modes around.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    signal.signal(signal.SIGTTIN, signal.SIG_IGN)
    line_mode = termios.tcgetattr(slave)
    go_r, go_w = os.pipe()
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.read(go_r, 1)  # until the shell has given it the terminal
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        signal.signal(signal.SIGTTIN, signal.SIG_DFL)
        os.execv(sim, [sim, image, "--realtime", "--time", "60"])
    os.setpgid(child, child)
    os.tcsetpgrp(slave, child)
    os.write(go_w, b"g")
    shown = bytearray()

    def drain(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.02)
            if ready:
                try:
                    shown.extend(os.read(master, 65536))
                except OSError:
                    return

    def raw():
        return not termios.tcgetattr(slave)[3] & termios.ICANON

    def until(condition, seconds=5):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            drain(0.02)
        return False

    def exited(timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            got, status = os.waitpid(child, os.WNOHANG | os.WUNTRACED)
            if got:
                return status
            drain(0.02)
        os.kill(child, signal.SIGKILL)
        return os.waitpid(child, 0)[1]

    def describe(status):
        if os.WIFEXITED(status):
            return "exited %d" % os.WEXITSTATUS(status)
        if os.WIFSIGNALED(status):
            return "killed by signal %d" % os.WTERMSIG(status)
        return "stopped by signal %d" % os.WSTOPSIG(status)

    print("raw at start:", until(raw))
    drain(0.3)  # the firmware sets up its receiver
    if case == "quit":
        os.write(master, b"ab")
        print("keys reach the board:", until(lambda: b"AB" in shown))
        os.write(master, b"\x1c")
    else:
        os.write(master, b"\x1a")
        print("on Ctrl-Z:", describe(exited()))
        print("line mode while stopped:", not raw())
        print("whole screen while stopped:", until(lambda: shown.endswith(UNFENCE), 1))
        termios.tcsetattr(slave, termios.TCSANOW, line_mode)
        os.tcsetpgrp(slave, child)
        os.killpg(child, signal.SIGCONT)
        print("raw after fg:", until(raw))
        os.write(master, b"hi\r")
        print("keys reach the board after fg:", until(lambda: b"HI\r" in shown))
        print("panel row again after fg:", shown.count(FENCE) == 2)
        os.write(master, b"\x03")
    status = exited()
    drain(0.2)
    text = shown.decode("latin-1")
    print("at the end:", describe(status))
    print("summary:", "lines sent " in text)
    print("line mode after:", not raw())
    print("shown:", repr(text[-400:]))
    sys.stdout.flush()
    os._exit(0)


sys.exit(main())
