// The shipped image's busy wait (its wait(): a volatile counter on the
// stack counted to 100000), instruction for instruction, called WAITS times
// on QEMU's mps2-an386 (a Cortex-M4 with code at 0 and SRAM at 0x20000000),
// then an exit through semihosting. trellow-bench times two of these with
// different WAITS, so QEMU's start-up cancels out.
    .syntax unified
    .cpu cortex-m4
    .thumb
    .section .vectors, "a"
    .word 0x20008000
    .word reset
    .text
    .global reset
    .thumb_func
reset:
    ldr r4, =WAITS
outer:
    bl wait
    subs r4, #1
    bne outer
    movs r0, #0x18
    ldr r1, =0x20026
    bkpt 0xab               // SYS_EXIT, ADP_Stopped_ApplicationExit
    b .
    .thumb_func
wait:
    sub sp, #8
    movs r3, #0
    ldr r2, =99999
    str r3, [sp, #4]
1:  ldr r3, [sp, #4]
    cmp r3, r2
    bls 2f
    add sp, #8
    bx lr
2:  ldr r3, [sp, #4]
    adds r3, #1
    str r3, [sp, #4]
    b 1b
    .ltorg
