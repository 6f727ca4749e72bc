; idle.nes: waits for the next frame in each of the ways a program may, a different one each frame, with
; the background on. Each of the loops only reads until the vertical blank interrupt (or, for the last, the
; vertical blank flag) ends it:
;   mode 0  CMP zero page / BEQ, the compare ending one page and the branch starting the next, so that
;           taken it crosses back
;   mode 1  JMP to itself; the interrupt handler drops its return address and goes back to `main`
;   mode 2  a read of PPUSTATUS whose result the loop throws away, then LDA / CMP / BEQ on RAM
;   mode 3  the interrupt off, BIT PPUSTATUS / BPL on the vertical blank flag, then the interrupt on again
; After each wait the program writes the scroll and the frame count, so a wait that ends a cycle late or
; early shows in the console's state and in where the picture's writes fall.

.include "common.inc"

nmi_count = $0020           ; vertical blank interrupts taken (mode 3 counts its wait as one)
mode      = $0021           ; nmi_count & 3 when the wait began
last      = $0022           ; nmi_count when the wait began

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    SHOW_BACKGROUND CTRL_NMI

main:
    lda nmi_count
    sta last
    and #3
    sta mode
    bne :+
    jmp wait_ram
:   cmp #1
    beq wait_jump
    cmp #2
    beq wait_hidden_status
    jmp wait_flag

woken:
    lda nmi_count
    sta scroll_x
    lda #CTRL_NMI
    jsr apply_scroll
    jmp main

wait_jump:
    jmp wait_jump

wait_hidden_status:
    lda PPUSTATUS
    lda nmi_count
    cmp last
    beq wait_hidden_status
    jmp woken

wait_flag:
    lda #0
    sta PPUCTRL
    bit PPUSTATUS           ; a flag already set does not count
:   bit PPUSTATUS
    bpl :-
    inc nmi_count
    jmp woken

nmi:
    inc nmi_count
    lda mode
    cmp #1
    bne :+
    pla                     ; the status and the return address into the loop: gone
    pla
    pla
    jmp woken
:   rti

irq:
    rti

; The loop of mode 0, placed so that its branch is the first instruction of a page.
.segment "CODE"
    .align 256
    .res 252
wait_ram:
    lda last
:   cmp nmi_count
    beq :-
    jmp woken

    .segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    TILE_NUMBER_PATTERNS
    TILE_NUMBER_PATTERNS
