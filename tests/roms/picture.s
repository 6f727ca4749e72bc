; picture.nes: a known background that scrolls by a fixed step every frame, for checking the PPU's
; picture pixel by pixel.
;
; Mirroring: vertical. Name table 0 is at $2000 (and $2800), name table 1 at $2400 (and $2C00), so
; scrolling right crosses from table 0 into table 1 and back, and scrolling down wraps from the
; bottom of a table into the top of the same table.
;
; Name table t (0 or 1), tile row r (0-29), tile column c (0-31):
;     tile number         = (c + 37 * r + 128 * t) AND $FF
; Attribute byte i (0-63, covering tile rows 4 * (i / 8) and columns 4 * (i mod 8)) of table t:
;     attribute           = (29 * i + $55 * t) AND $FF
; Pattern table 0 (the background's) holds TILE_NUMBER_PATTERNS from common.inc.
;
; Palette, $3F00-$3F1F in this order (see `palette` below). The four sprite palettes' entry 0 bytes
; ($3F10, $3F14, $3F18, $3F1C) are the same memory as $3F00, $3F04, $3F08 and $3F0C, and they are
; written last, so every palette shows colour $01 for pixel value 0.
;
; Scroll: the background is switched on with X = 0, Y = 0 (frame_count = 1); in every vertical blank
; after that X grows by 11 and Y by 7 (both wrapping around the plane of name tables, see common.inc),
; and frame_count grows by 1. Both steps are prime to 8, so fine X and fine Y run through all eight
; values. The scroll variables always hold the position on screen in the frame being drawn.
; Vertical blank is found by polling PPUSTATUS; the NMI is not used.

.include "common.inc"

STEP_X = 11
STEP_Y = 7

tile_base = $00             ; scratch for fill_table
attr_base = $01

INES_HEADER 1

.segment "CODE"

reset:
    RESET_CONSOLE

    lda #$20                ; name table 0
    ldx #$00
    jsr set_ppu_address
    lda #$00
    sta tile_base
    sta attr_base
    jsr fill_table

    lda #$24                ; name table 1
    ldx #$00
    jsr set_ppu_address
    lda #$80
    sta tile_base
    lda #$55
    sta attr_base
    jsr fill_table

    LOAD_PALETTE palette

    SHOW_BACKGROUND $00     ; no NMI: the main loop polls for vertical blank

frame:
    jsr wait_vblank
    ldx #STEP_X
:   jsr scroll_right
    dex
    bne :-
    ldx #STEP_Y
:   jsr scroll_down
    dex
    bne :-
    lda #$00
    jsr apply_scroll
    inc frame_count
    jmp frame

; Writes one name table (960 tile numbers) and its 64 attribute bytes through PPUDATA, by the
; formulas above: tile_base = 128 * t, attr_base = $55 * t.
.proc fill_table
    ldy #30                 ; tile rows
row:
    lda tile_base
    ldx #32                 ; tiles in a row
:   sta PPUDATA
    clc
    adc #1
    dex
    bne :-
    lda tile_base           ; the next row starts 37 further on
    clc
    adc #37
    sta tile_base
    dey
    bne row

    lda attr_base
    ldx #64
:   sta PPUDATA
    clc
    adc #29
    dex
    bne :-
    rts
.endproc

nmi:
irq:
    rti

.segment "RODATA"

palette:
    .byte $0F, $16, $27, $30    ; background 0: entry 0 (replaced), red, orange, white
    .byte $0F, $12, $21, $3C    ; background 1: blue, light blue, pale cyan
    .byte $0F, $19, $2A, $38    ; background 2: green, light green, pale yellow
    .byte $0F, $04, $24, $34    ; background 3: purple, pink, pale pink
    .byte $01, $05, $15, $25    ; sprites 4-7, never drawn; their entry 0 ($01, dark blue) lands on
    .byte $01, $06, $16, $26    ; the background palettes' entry 0
    .byte $01, $07, $17, $27
    .byte $01, $08, $18, $28

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    TILE_NUMBER_PATTERNS
