; overwrite.nes: a program with a bug to find by going backwards. The vertical-blank interrupt records
; each frame's number in `scores`, a ring of SCORE_COUNT entries, but `record_score` lets its index run
; one entry past the end, so the ninth interrupt writes its frame number over the low byte of `handler`,
; the address the main loop jumps through. The main loop's next jump then lands among the BRKs that fill
; the rest of idle_step's page, and the BRK's vector leads to `crash`, a loop that never ends. The
; picture stays off.
;
; RAM layout (labels in the BSS segment, so that ld65's label and debug files name them):
;   $0200-$0207  scores   frames 1 to 8 once each has been recorded (the ring, SCORE_COUNT entries)
;   $0208-$0209  handler  idle_step's address, until the ninth interrupt writes 9 over its low byte
;   $020A        slot     the entry of scores that record_score writes next, 0 to SCORE_COUNT (the bug)
;   $020B        frame    vertical blanks handled, counted before each is recorded
;   $020C        steps    passes of the main loop (wraps at 256)
;
; Code: idle_step starts a page of its own ($C100) and takes 6 bytes (INC abs, JMP abs); the rest of
; its page is BRK, so a handler of $C109 runs a BRK. The BRK/IRQ vector points at `crash`.

.include "common.inc"

SCORE_COUNT = 8

INES_HEADER 0

.segment "BSS"
scores:     .res SCORE_COUNT
handler:    .res 2
slot:       .res 1
frame:      .res 1
steps:      .res 1

.segment "CODE"

reset:
    RESET_CONSOLE
    lda #<idle_step
    sta handler
    lda #>idle_step
    sta handler + 1
    lda #CTRL_NMI
    sta PPUCTRL

main_loop:
    jmp (handler)

; A vertical blank: counted, then recorded.
nmi:
    pha
    txa
    pha
    inc frame
    jsr record_score
    pla
    tax
    pla
    rti

; scores[slot] <- frame, then the next slot, back to 0 after the last. The test is one too far: slot
; SCORE_COUNT is handler's low byte.
record_score:
    ldx slot
    lda frame
store_score:
    sta scores,x
    inx
    cpx #SCORE_COUNT + 1
    bne :+
    ldx #0
:   stx slot
    rts

.align 256
idle_step:
    inc steps
    jmp main_loop
    .res 256 - 6, $00       ; BRK

; Where a BRK leads: the program has crashed and stays here.
crash:
    jmp crash

.segment "VECTORS"
    .word nmi, reset, crash

.segment "CHARS"
    .res 16, 0
