; debug.nes: a small program to practise the debugger on. Its main loop calls a subroutine that calls
; another, then stores a copy of a counter through a mirror of work RAM; it switches the NMI on through a
; mirror of PPUCTRL, and the NMI handler sends a page of sprite data to the PPU with a sprite transfer in
; every vertical blank. The picture stays off.
;
; RAM layout (labels in the BSS segment, so that ld65's label and debug files name them):
;   $0200-$02FF  oam        the page the sprite transfer copies; entry 4 ($0210-$0213) holds `sprite`,
;                           the rest 0
;   $0300        counter    main-loop passes, counted by `update` (wraps at 256)
;   $0301        copy       counter's value after `update`, written only through its mirror at $0B01
;   $0302        nmi_count  vertical blanks handled (wraps at 256)
;   $0000        total      zero page: the sum of counter's values after each increment (wraps at 256)

.include "common.inc"

RAM_MIRROR  = $0800         ; work RAM shows again every 2 KB up to $1FFF

INES_HEADER 0

.segment "ZEROPAGE"
total:      .res 1

.segment "BSS"
oam:        .res 256
counter:    .res 1
copy:       .res 1
nmi_count:  .res 1

.segment "CODE"

reset:
    RESET_CONSOLE
    ldx #0
:   lda sprite,x
    sta oam + 16,x
    inx
    cpx #4
    bne :-
    lda #CTRL_NMI
enable_nmi:
    sta PPUCTRL + 8         ; $2008, a mirror of PPUCTRL

main_loop:
    jsr update
store_copy:
    lda counter
    sta copy + RAM_MIRROR   ; $0B01 is copy's own byte
    jmp main_loop

; counter <- counter + 1, then total <- total + counter.
.proc update
    inc counter
    jsr add_counter
added:
    rts
.endproc

.proc add_counter
    lda total
    clc
    adc counter
    sta total
    rts
.endproc

nmi:
    pha
    lda #>oam
start_dma:
    sta OAM_DMA
    inc nmi_count
    pla
irq:
    rti

.segment "RODATA"

sprite:
    .byte $40, $41, $02, $80    ; Y, tile, attributes, X

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0
