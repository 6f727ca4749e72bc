; ok.nes: writes "OK" on the screen after five vertical blanks, for checking where nes-run's early
; stops, expectations and verdicts fall.
;
; The program waits for five vertical blanks by polling PPUSTATUS (from the reset on, without setting
; anything up first), then writes the tiles 'O' and 'K' (tile numbers are the ASCII codes) at the
; start of row 2 of name table 0 ($2040), sets `reported` to 1 and stays in the loop at `done`.
; The first vertical blank comes at the end of frame 1, so `dex` is first reached in frame 1, and all
; of the rest happens in frame 5, after four whole frames. Rendering stays off; the name tables hold
; tile 0 elsewhere, as they power up. `reported` is 0 until then, as is the rest of RAM.

.include "common.inc"

reported = $0010            ; 1 once "OK" is written

VBLANKS = 5

INES_HEADER 0

.segment "CODE"

reset:
    ldx #VBLANKS
wait:
    bit PPUSTATUS           ; vertical blank in bit 7; the read clears it
    bpl wait
count:
    dex
    bne wait
    lda #$20                ; PPU address $2040: row 2 of name table 0
    ldx #$40
    jsr set_ppu_address
    lda #'O'
    sta PPUDATA
    lda #'K'
    sta PPUDATA
report:
    inc reported
done:
    jmp done

PLAIN_VECTORS

.segment "CHARS"
    .res 16, $00
