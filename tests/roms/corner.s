; corner.nes: one tile in the top-left corner of the screen, for checking pictures written to files.
;
; Mirroring: horizontal. Name table 0 holds tile 1 at its first entry ($2000) and tile 0 everywhere
; else, as it powers up; attribute bytes 0. Tile 0 is blank; tile 1 is a one-pixel line down its left
; edge (pixel value 1 in column 0 of each of its eight rows, 0 elsewhere).
; Palette 0: colour $0F (black) for value 0, $30 (white) for value 1. So the picture is black but for
; screen column 0 of lines 0-7, which is white.
;
; The program writes the PPU at once after the reset, without waiting for it to warm up, so the tile
; is there from the first frame; then the scroll is 0, 0 and the background is shown from the first
; frame on. It ends in a loop.

.include "common.inc"

CORNER_TILE = 1

INES_HEADER 0

.segment "CODE"

reset:
    BLACK_AND_WHITE_PALETTE
    lda #$20                ; the first name-table entry
    ldx #$00
    jsr set_ppu_address
    lda #CORNER_TILE
    sta PPUDATA
    lda #$00                ; scroll 0, 0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #MASK_SHOW_BG
    sta PPUMASK
done:
    jmp done

PLAIN_VECTORS

.segment "CHARS"
    .res 16, $00            ; tile 0: blank
    .res 8, $80             ; tile 1, plane 0: the leftmost pixel of every row
    .res 8, $00             ; tile 1, plane 1
