; counts.nes: a program whose counts follow from its source, for nes-run's coverage and profiles. After
; the reset (RESET_CONSOLE: two calls of wait_vblank) it calls `tick` CALLS times; each call of tick
; calls `bump` STEPS times, in a loop whose branch back is taken STEPS - 1 times; bump adds 1 to `ticks`.
; A check that ticks came to CALLS * STEPS skips the call of `never`. Then it switches the vertical-blank
; interrupt on and waits until the handler, `nmi`, has run NMIS times, and writes 0 to the exit port
; (TEST_EXIT, unit.inc), where the run ends. The picture stays off.
;
; The cycles each routine takes, from the 6502's instruction timings (no branch here crosses a page,
; which the .asserts check):
;   bump   INC zp 5, RTS 6                                                    = 11 a call
;   tick   LDX # 2, then STEPS times JSR 6 and DEX 2, BNE 3 taken STEPS - 1
;          times and 2 once, RTS 6: with STEPS = 3, 2 + 3 * 8 + 2 * 3 + 2 + 6 = 40 of its own a call,
;          73 with its three calls of bump
;   nmi    the interrupt sequence 7, INC zp 5, RTI 6                          = 18 each time
;
; Zero page:
;   $10  ticks      bump's count
;   $11  nmi_count  times the handler ran

.include "common.inc"
.include "unit.inc"

CALLS = 5
STEPS = 3
NMIS  = 4

ticks     = $10
nmi_count = $11

INES_HEADER 0

.segment "CODE"

.proc tick
    ldx #STEPS
loop:
    jsr bump
    dex
    bne loop
    .assert >loop = >*, error, "the branch back crosses a page"
    rts
.endproc

.proc bump
    inc ticks
    rts
.endproc

.proc never
    lda #$FF
    sta TEST_EXIT
    rts
.endproc

.proc nmi
    inc nmi_count
    rti
.endproc

reset:
    RESET_CONSOLE
    ldy #CALLS
call_loop:
    jsr tick
    dey
    bne call_loop
    .assert >call_loop = >*, error, "the branch back crosses a page"
    lda ticks
    cmp #CALLS * STEPS
    beq counted
    .assert >counted = >*, error, "the branch crosses a page"
    jsr never
counted:
    lda #CTRL_NMI
    sta PPUCTRL
wait:
    lda nmi_count
    cmp #NMIS
    bne wait
    lda #0
    sta TEST_EXIT
forever:
    jmp forever

irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, $00
