; status_ram.nes: a test on a board with 8 KB of cartridge RAM at $6000-$7FFF (the header asks for it:
; byte 6 bit 1), checked by the ROM itself and reported through the test-status protocol (status.inc),
; whose bytes then live in that same RAM. The ROM keeps nothing in work RAM but the pointer `page`.
;
; First start (the status byte and the signature are not in place; frame 1):
;   1. every byte of $6000-$7FFF reads $00: the RAM starts zeroed          else result 1
;   2. writes the pattern to all 8 KB, then reads it all back: the byte at address A is
;      (A low byte + A high byte) AND $FF, so that no two addresses $100, $200 ... $1000 apart hold the
;      same byte and a smaller RAM seen twice would show                   else result 2
;   3. reports running (STATUS_BEGIN, over the pattern's first bytes), writes the text "waiting for
;      reset", reads the signature back from $6001-$6003                  else result 3
;   4. writes $81 to ask for a reset and waits in `waiting`.
; After the reset (the signature in place and $81 in the status byte: they survived in cartridge RAM):
;   5. the pattern from $6100 to $7FFF, above the protocol's bytes, is still there   else result 4
;   6. result 0 with the text "cartridge RAM kept through a reset".
; A failure writes the signature if need be, the text "cartridge RAM check failed" and the code.

.include "common.inc"
.include "status.inc"

INES_HEADER INES_PRG_RAM

RAM_FIRST_PAGE = $60
RAM_END_PAGE   = $80        ; one past the last page
KEPT_PAGE      = $61        ; the first page above the protocol's bytes

page = $0000                ; pointer (low byte 0) to the page being checked or written

.segment "CODE"

reset:
    sei
    cld
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx page

    lda STATUS              ; after the reset that the ROM asked for?
    cmp #STATUS_RESET
    bne first_start
    jsr signature_kept
    bne first_start

    lda #KEPT_PAGE          ; 5. the pattern above the protocol's bytes
    jsr check_pattern
    beq kept
    lda #4
    jmp fail
kept:
    STATUS_SET_TEXT passed  ; 6.
    STATUS_RESULT 0
    jmp forever

first_start:
    lda #RAM_FIRST_PAGE     ; 1. zeroed
    sta page + 1
    ldy #0
check_zero:
    lda (page),y
    beq :+
    lda #1
    jmp fail
:   iny
    bne check_zero
    inc page + 1
    lda page + 1
    cmp #RAM_END_PAGE
    bne check_zero

    lda #RAM_FIRST_PAGE     ; 2. the pattern, written, then read back
    sta page + 1
fill:
    tya
    clc
    adc page + 1
    sta (page),y
    iny
    bne fill
    inc page + 1
    lda page + 1
    cmp #RAM_END_PAGE
    bne fill
    lda #RAM_FIRST_PAGE
    jsr check_pattern
    beq :+
    lda #2
    jmp fail

:   STATUS_BEGIN            ; 3. the protocol's bytes, read back
    STATUS_SET_TEXT waiting_text
    jsr signature_kept
    beq :+
    lda #3
    jmp fail

:   lda #STATUS_RESET       ; 4.
    sta STATUS
waiting:
    jmp waiting

; Compares the pattern from page A to the end of the RAM; Z set when every byte matches. Changes A, Y.
check_pattern:
    sta page + 1
    ldy #0
compare:
    tya
    clc
    adc page + 1
    cmp (page),y
    bne compared            ; Z clear
    iny
    bne compare
    inc page + 1
    lda page + 1
    cmp #RAM_END_PAGE
    bne compare             ; Z set at the end
compared:
    rts

; Z set when $6001-$6003 hold the signature. Changes A.
signature_kept:
    lda STATUS_SIG
    cmp #$DE
    bne :+
    lda STATUS_SIG + 1
    cmp #$B0
    bne :+
    lda STATUS_SIG + 2
    cmp #$61
:   rts

; Reports failure code A: the signature (written again), the text and the code.
fail:
    pha
    STATUS_BEGIN
    STATUS_SET_TEXT failed
    pla
    sta STATUS
    jmp forever

.segment "RODATA"
waiting_text:
    .byte "waiting for reset", $0A, 0
passed:
    .byte "cartridge RAM kept through a reset", $0A, 0
failed:
    .byte "cartridge RAM check failed", $0A, 0

STATUS_ROM_END
