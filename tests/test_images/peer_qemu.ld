/* The peer probe on QEMU's mps2-an386 machine: code from 0 (4 MB SSRAM1),
   data and stack in SRAM from 0x20000000, as on the MSP432P401R. */
MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(qemu_reset)

SECTIONS
{
    .vectors 0x00000000 : { KEEP(*(.vectors)) } > CODE
    .text : { *(.text .text.*) } > CODE
    .rodata : { *(.rodata .rodata.*) } > CODE
    .ARM.exidx : { *(.ARM.exidx*) } > CODE

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > CODE
    __data_load__ = LOADADDR(.data);

    __stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
    PROVIDE(__heap_start = __data_end__);
    PROVIDE(__heap_end = __data_end__);
}
