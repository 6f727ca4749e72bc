; scrolling.nes: a background of coloured columns that scrolls one pixel to the left in every frame,
; for the window program's tests: the picture changes in every frame, and each of the eight palettes
; colours the pattern tables differently.
;
; Mirroring: horizontal, so the right-hand name table ($2400) is name table 0 again and the picture
; comes round every 256 pixels.
; Name table 0: tile (c AND 3) in every tile column c (0-31) of every tile row; attribute bytes 0
; (palette 0 everywhere).
; Pattern tables 0 and 1 hold the same four tiles, every other tile blank:
;     tile 0  blank (pixel value 0)
;     tile 1  solid in value 1
;     tile 2  its left half (pixel columns 0-3) in value 2, its right half 0
;     tile 3  stripes: pixel columns 0, 2, 4, 6 in value 3, columns 1, 3, 5, 7 in value 2
; Palette, $3F00-$3F1F in this order (see `palette` below): four background palettes of different
; colours, and four sprite palettes of different colours whose entry 0 bytes ($3F10, $3F14, $3F18,
; $3F1C, the same memory as $3F00, $3F04, $3F08, $3F0C) repeat the background palettes' entry 0.
;
; Timing: the program starts with SEI (RESET_CONSOLE's first instruction), waits for the PPU to warm
; up, writes the palette and name table 0, and switches the background and the NMI on in the next
; vertical blank with scroll X = 0, Y = 0 (frame_count = 1; RAM layout in common.inc). In every vertical
; blank after that the NMI handler moves the scroll one pixel to the right (X = scroll_x + 256 *
; scroll_nt bit 0, wrapping at 512) and counts the frame: scroll_x = frame_count - 1, both mod 256.

.include "common.inc"

TILE_ROWS = 30

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    LOAD_PALETTE palette

    lda #$20                ; name table 0
    ldx #$00
    jsr set_ppu_address
    ldy #TILE_ROWS
row:
    ldx #0                  ; tile column
:   txa
    and #$03
    sta PPUDATA
    inx
    cpx #32
    bne :-
    dey
    bne row
    lda #$00                ; its 64 attribute bytes
    ldx #64
:   sta PPUDATA
    dex
    bne :-

    SHOW_BACKGROUND CTRL_NMI
idle:
    jmp idle

nmi:
    pha
    jsr scroll_right
    lda #CTRL_NMI
    jsr apply_scroll
    inc frame_count
    pla
irq:
    rti

.segment "RODATA"

palette:
    .byte $02, $16, $2A, $30    ; background 0: dark blue, red, green, white
    .byte $0F, $27, $1A, $12    ; background 1: black, orange, green, blue
    .byte $0F, $00, $10, $20    ; background 2: black and greys
    .byte $0F, $05, $15, $25    ; background 3: black and reds
    .byte $02, $06, $17, $28    ; sprite 4 (entry 0 as background 0's)
    .byte $0F, $09, $1B, $2C    ; sprite 5
    .byte $0F, $03, $13, $23    ; sprite 6
    .byte $0F, $08, $18, $38    ; sprite 7

.segment "VECTORS"
    .word nmi, reset, irq

; The four tiles, planes 0 then 1, once for each pattern table.
.macro SCROLLING_TILES
    .res 16, $00            ; tile 0
    .res 8, $FF             ; tile 1: value 1 everywhere
    .res 8, $00
    .res 8, $00             ; tile 2: value 2 in the left half
    .res 8, $F0
    .res 8, $AA             ; tile 3: value 3 in the even columns, 2 in the odd ones
    .res 8, $FF
    .res $1000 - 4 * 16, $00
.endmacro

.segment "CHARS"
    SCROLLING_TILES         ; pattern table 0, $0000-$0FFF
    SCROLLING_TILES         ; pattern table 1, $1000-$1FFF
