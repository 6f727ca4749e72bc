; views.nes: fills palette memory and sprite memory with known bytes, for checking nes-run's PPU views.
;
; Palette: the 32 bytes of `palette`, byte i = (1 + 3 * i) AND $3F, written in order to $3F00-$3F1F.
; Sprite memory: page 2 of RAM ($0200-$02FF) is filled with byte i = i XOR OAM_PATTERN, then sent to
; the PPU by a sprite transfer from OAM address 0, so sprite memory byte i is i XOR OAM_PATTERN too.
; Character memory: tile 1 has one dot of pixel value 1 in its top-left corner; every other pixel of
; both pattern tables has value 0.
; The program does this at once after the reset, within the first frame, with rendering off, and ends
; in a loop at `done`.

.include "common.inc"

OAM_PATTERN = $5A
SPRITE_PAGE = $02

INES_HEADER 0

.segment "CODE"

reset:
    lda #$3F                ; all 32 palette bytes from $3F00
    ldx #$00
    jsr set_ppu_address     ; X stays 0: the first byte
:   lda palette,x
    sta PPUDATA
    inx
    cpx #32
    bne :-

    SPRITES_FROM_PAGE SPRITE_PAGE, OAM_PATTERN
done:
    jmp done

PLAIN_VECTORS

.segment "RODATA"

palette:
    .repeat 32, i
        .byte (1 + 3 * i) & $3F
    .endrepeat

.segment "CHARS"
    .res 16, $00            ; tile 0
    .byte $80               ; tile 1, plane 0, row 0: the top-left dot
    .res 15, $00
