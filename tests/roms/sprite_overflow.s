; sprite_overflow.nes: the sprite overflow flag in eight cases, for the PPU with sprites on.
;
; Each case is 16 OAM entries (64 bytes at case_entries + 64 * case) for sprite memory entries 0-15, with
; every byte of entries 16-63 $F0 (hidden), a PPUCTRL value (case_control) and a PPUMASK value
; (case_mask). One case a frame: in vertical blank the case's entries are sent (a sprite transfer from
; page SPRITE_PAGE) and its registers written; at the next vertical blank bit 5 of PPUSTATUS (the
; overflow flag, still set from the frame just drawn) is stored at case_results + case ($20 set, $00
; not). Then cases_done is set to CASE_COUNT and the program ends in a loop at `done`.
; The entries are built from HIDDEN ($F0, off every line) and ON_LINE (100: rows on lines 101-108, or
; 101-116 with 8x16 sprites); a hidden entry's other bytes are HIDDEN too unless said otherwise.
; Character memory and the background do not matter: the flag depends only on sprite memory, the
; sprite height and rendering being on.

.include "common.inc"

SPRITE_PAGE = $02
HIDDEN      = $F0
ON_LINE     = 100
CASE_COUNT  = 8

; RAM
case_index   = $0030
cases_done   = $0031        ; CASE_COUNT once every case has run, 0 before
case_results = $0040        ; CASE_COUNT bytes
entries      = $0000        ; pointer to the case's entries

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    lda #HIDDEN
    ldx #0
:   sta SPRITE_PAGE * $100,x
    inx
    bne :-

    lda #<case_entries
    sta entries
    lda #>case_entries
    sta entries + 1
    lda #0
    sta case_index
next_case:
    ldy #63
:   lda (entries),y
    sta SPRITE_PAGE * $100,y
    dey
    bpl :-
    jsr wait_vblank
    lda #0
    sta OAMADDR
    lda #SPRITE_PAGE
    sta OAM_DMA
    ldx case_index
    lda case_control,x
    jsr apply_scroll
    ldx case_index
    lda case_mask,x
    sta PPUMASK
    jsr wait_vblank         ; the frame drawn with the case is over
    lda PPUSTATUS
    and #$20
    ldx case_index
    sta case_results,x
    lda entries
    clc
    adc #64
    sta entries
    bcc :+
    inc entries + 1
:   inx
    stx case_index
    cpx #CASE_COUNT
    bne next_case
    stx cases_done
done:
    jmp done

PLAIN_VECTORS

.segment "RODATA"

; An entry on ON_LINE, and one hidden.
.macro ON
    .byte ON_LINE, HIDDEN, HIDDEN, HIDDEN
.endmacro
.macro OFF
    .byte HIDDEN, HIDDEN, HIDDEN, HIDDEN
.endmacro

case_control: .byte 0, 0, 0, 0, 0, $20, 0, 0
case_mask:    .byte $18, $18, $18, $18, $18, $18, $18, $00

case_entries:
    ; 0: eight on the line, the rest hidden: secondary OAM is just full
    .repeat 8
        ON
    .endrepeat
    .repeat 8
        OFF
    .endrepeat
    ; 1: nine on the line
    .repeat 9
        ON
    .endrepeat
    .repeat 7
        OFF
    .endrepeat
    ; 2: eight, entry 8 hidden, entry 9 on the line: after entry 8 the search reads entry 9's tile byte
    ; (HIDDEN) as its Y, so the ninth sprite is missed
    .repeat 8
        ON
    .endrepeat
    OFF
    ON
    .repeat 6
        OFF
    .endrepeat
    ; 3: eight, entries 8 and 9 hidden, but entry 9's tile byte is ON_LINE: the search takes it for a Y
    .repeat 8
        ON
    .endrepeat
    OFF
    .byte HIDDEN, ON_LINE, HIDDEN, HIDDEN
    .repeat 6
        OFF
    .endrepeat
    ; 4: eight, entries 8-11 hidden, entry 12 on the line: after four misses the search reads Y bytes again
    .repeat 8
        ON
    .endrepeat
    .repeat 4
        OFF
    .endrepeat
    ON
    .repeat 3
        OFF
    .endrepeat
    ; 5 (8x16 sprites) and 6 (8x8): eight on the line and entry 8 at ON_LINE - 8, which 8x16 rows reach
    ; down to line ON_LINE + 8 and 8x8 rows only to line ON_LINE
    .repeat 2
        .repeat 8
            ON
        .endrepeat
        .byte ON_LINE - 8, HIDDEN, HIDDEN, HIDDEN
        .repeat 7
            OFF
        .endrepeat
    .endrepeat
    ; 7: nine on the line, rendering off
    .repeat 9
        ON
    .endrepeat
    .repeat 7
        OFF
    .endrepeat

.segment "CHARS"
    .res 16, $00
