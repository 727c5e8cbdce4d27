/*
 * Memory placement for the MSP432P401R: 256 KB main flash from 0, 64 KB SRAM
 * from 0x20000000.
 *
 * Symbols the code relies on:
 *   __STACK_END             top of the stack (0x20010000), vector table entry 0
 *   __stack, __STACK_SIZE   base and size of the one stack; the start-up sets
 *                           SP to their sum
 *   __bss_start__, __bss_end__                .bss bounds, zeroed at start-up
 *   __data_start__, __data_end__, __data_load__
 *                           .data bounds in SRAM and its initial values in flash
 *   __preinit_array_*, __init_array_*, __fini_array_* (start, end)
 *                           constructor and exit hook tables
 *   Reset_Handler           the entry point, and the root the linker keeps
 *
 * There is no heap: nothing may allocate memory at run time.
 */

/* SRAM is split so that the size report shows static storage and the stack
   apart: the last 512 bytes are the stack's. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K - 0x200
    STACK (rw)  : ORIGIN = 0x20000000 + 64K - 0x200, LENGTH = 0x200
}

__STACK_SIZE = LENGTH(STACK);

ENTRY(Reset_Handler)

/* Nothing in the firmware reads SystemCoreClock, but it is part of the
   image's state (3000000 from static initialisation) for a debugger to read. */
EXTERN(SystemCoreClock)

SECTIONS
{
    /* The core reads the vector table at 0 after reset; nothing refers to
       it, so it must be kept explicitly. */
    .intvecs 0x00000000 :
    {
        KEEP(*(.intvecs))
    } > FLASH

    .text :
    {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > FLASH

    .rodata :
    {
        *(.rodata .rodata.* .gnu.linkonce.r.*)
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* Constructor and exit hook tables, walked by the start-up. */
    .preinit_array :
    {
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
    } > FLASH
    .init_array :
    {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH
    .fini_array :
    {
        __fini_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
    } > FLASH

    /* Zero-initialised static storage from the start of SRAM. */
    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    /* Initialised static storage: lives in SRAM, its initial values follow
       the code in flash. */
    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    /* Thread-local storage would need a block the start-up does not set up;
       the integer-only formatted output needs none. */
    .tdata : { *(.tdata .tdata.*) } > SRAM AT > FLASH
    .tbss (NOLOAD) : { *(.tbss .tbss.*) } > SRAM

    /* Collected (and kept from garbage collection) only to be refused
       below. */
    .heap (NOLOAD) : { KEEP(*(.heap .heap.*)) } > SRAM

    __static_end__ = .;

    /* An empty heap for the C library's sbrk, should malloc be linked by
       mistake: the link then reaches the ASSERT below, which says what is
       wrong, instead of stopping at an undefined symbol. */
    PROVIDE(__heap_start = __static_end__);
    PROVIDE(__heap_end = __static_end__);

    /* The one stack, at the very top of SRAM. */
    .stack (NOLOAD) :
    {
        __stack = .;
        . += __STACK_SIZE;
        __STACK_END = .;
    } > STACK

}

ASSERT(ADDR(.intvecs) == 0, "vector table (.intvecs) is not at address 0")
ASSERT(SIZEOF(.intvecs) == 228, "vector table (.intvecs) is not 228 bytes (57 entries)")
ASSERT(__STACK_END == 0x20010000, "stack does not end at 0x20010000, the top of SRAM")
ASSERT(__STACK_END - __stack == 0x200, "stack is not 512 bytes")
ASSERT(__static_end__ <= __stack, "static storage (.bss, .data) runs into the stack")
ASSERT(SIZEOF(.heap) == 0, "a .heap section is linked, but this firmware has no heap")
ASSERT(!DEFINED(malloc) && !DEFINED(_sbrk) && !DEFINED(sbrk), "malloc or _sbrk is linked, but this firmware has no heap")
ASSERT(SIZEOF(.tdata) + SIZEOF(.tbss) == 0, "thread-local storage is linked, but the start-up sets up no TLS block")
ASSERT(LOADADDR(.data) + SIZEOF(.data) <= ORIGIN(FLASH) + LENGTH(FLASH), "code and initial values do not fit the 256 KB main flash")
