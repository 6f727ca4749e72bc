; status_reset.nes: a test that asks to be reset through the test-status protocol (status.inc) and
; passes once it has been, provided that at least RESET_DELAY vertical blanks passed between its request
; and the reset. Work RAM keeps its contents through a reset, so the ROM marks it with the bytes "RST"
; before asking and counts the vertical blanks while it waits; the start-up after the reset finds the
; mark, clears it and reports.
;
; First start: reports running, writes "waiting for reset" and $81 at once (in frame 1), then counts
; vertical blanks in `waited` (stopping at 255). After the reset: result 0 with "reset after waiting",
; or result 1 with "reset too soon" when fewer than RESET_DELAY vertical blanks were counted.

.include "common.inc"
.include "status.inc"

INES_HEADER 0

RESET_DELAY = 6

mark   = $0300              ; "RST" from the request to the start-up after the reset
waited = $0303              ; vertical blanks since the request

.segment "CODE"

reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    lda mark
    cmp #'R'
    bne first_start
    lda mark + 1
    cmp #'S'
    bne first_start
    lda mark + 2
    cmp #'T'
    bne first_start

    lda #0                  ; after the reset
    sta mark
    lda waited
    cmp #RESET_DELAY
    bcc too_soon
    STATUS_SET_TEXT passed
    STATUS_RESULT 0
    jmp forever
too_soon:
    STATUS_SET_TEXT failed
    STATUS_RESULT 1
    jmp forever

first_start:
    lda #'R'
    sta mark
    lda #'S'
    sta mark + 1
    lda #'T'
    sta mark + 2
    lda #0
    sta waited
    STATUS_BEGIN
    STATUS_SET_TEXT waiting
    lda #STATUS_RESET
    sta STATUS
    bit PPUSTATUS           ; drop a vertical blank flag left from before
count:
    jsr wait_vblank
    inc waited
    bne count
    dec waited              ; 255 at most
    jmp count

.segment "RODATA"
waiting:
    .byte "waiting for reset", $0A, 0
passed:
    .byte "reset after waiting", $0A, 0
failed:
    .byte "reset too soon", $0A, 0

STATUS_ROM_END
