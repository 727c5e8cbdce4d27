// What the peer probe needs from the target it runs on: a way to send one
// line of its log, and a way to end. One implementation per target:
// peer_platform_board.cpp for the virtual board, peer_qemu_startup.cpp for
// QEMU's mps2-an386 machine.
#pragma once

extern "C" {

// Brings up whatever printing needs; called once, first thing in main.
void platform_init();

// Sends `line` and a line end.
void platform_put_line(const char* line);

// Ends the program: the board parks, QEMU exits.
[[noreturn]] void platform_finish();
}
