; ppu_view.nes: something different in every part of the window program's PPU view: sprite memory,
; all four name tables, the 32 palette entries, both pattern tables and the scroll position.
;
; Mirroring: horizontal: name table 0 ($2000) is also $2400, name table 2 ($2800) also $2C00.
; Name tables, attribute bytes included: byte k (0-$3FF) of name table 0 is (k + k / 256) AND $FF,
; of name table 2 (k + k / 256 + 8) AND $FF (so every page of each starts one further on).
; Sprite memory: page 2 of RAM ($0200-$02FF) is filled with byte k = k and sent to the PPU by a sprite
; transfer from OAM address 0, so sprite memory byte k is k.
; Palette: the 32 bytes (7 * i + 1) AND $3F, i = 0-31, all different, written in order to $3F00-$3F1F.
; The sprite palettes' entry 0 bytes ($3F10, $3F14, $3F18, $3F1C) are the same memory as $3F00, $3F04,
; $3F08 and $3F0C and are written later, so those four hold bytes 16, 20, 24 and 28.
; Character memory: byte i (0-$1FFF) is (37 * i / 4) AND $FF, so every tile of both pattern tables
; differs from its neighbours.
; Scroll: X = 256 + SCROLL_X (name table 1, the right-hand one, through PPUCTRL bit 0 = SCROLL_TABLE),
; Y = SCROLL_Y, set after everything else with the background then switched on; there is no NMI.
;
; Timing: the program waits for the PPU to warm up, then does all of this with rendering off and
; ends in a loop at `done`, with the background on, within the fourth frame.

.include "common.inc"

SPRITE_PAGE = $02

SCROLL_X     = 100
SCROLL_Y     = 50
SCROLL_TABLE = 1            ; PPUCTRL bits 0-1: the name table the scroll starts in

page = $00                  ; scratch: the page of name-table memory being written

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE

    SPRITES_FROM_PAGE SPRITE_PAGE, 0 ; byte k = k

    LOAD_PALETTE palette

    lda #$20                ; name table 0, four pages
    ldx #$00
    jsr set_ppu_address
    lda #0
    jsr fill_table
    lda #$28                ; name table 2, four pages
    ldx #$00
    jsr set_ppu_address
    lda #8
    jsr fill_table

    bit PPUSTATUS           ; the next PPUSCROLL write is the X one
    lda #SCROLL_X
    sta PPUSCROLL
    lda #SCROLL_Y
    sta PPUSCROLL
    lda #SCROLL_TABLE
    sta PPUCTRL
    lda #MASK_SHOW_BG
    sta PPUMASK
done:
    jmp done

; Writes four pages through PPUDATA, byte k of page p as (k + p + A) AND $FF.
.proc fill_table
    sta page
    ldy #4
next_page:
    ldx #0
:   txa
    clc
    adc page
    sta PPUDATA
    inx
    bne :-
    inc page
    dey
    bne next_page
    rts
.endproc

PLAIN_VECTORS

.segment "RODATA"

palette:
    .repeat 32, i
        .byte (7 * i + 1) & $3F
    .endrepeat

.segment "CHARS"
    .repeat $2000, i
        .byte <((37 * i) >> 2)
    .endrepeat
