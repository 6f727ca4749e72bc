; many_sprites.nes: all 64 sprites on screen over a background, moving a pixel a frame, for measuring the
; PPU with sprites on against it without them.
;
; Background: name table 0 holds tile (column + 37 * row) AND $FF at each column and row, attribute byte
; i is (29 * i) AND $FF; pattern table 0 holds TILE_NUMBER_PATTERNS from common.inc, for the background
; and the sprites (8x8, PPUCTRL $80). Scroll 0, 0.
; Sprites: entry n (0-63) starts at X = 16 + 28 * (n AND 7), Y = 12 + 28 * (n / 8), tile n, attribute
; n AND $23 (palettes 4-7, every fourth pair behind the background): eight bands of eight sprites side by
; side, so 64 lines show eight sprites each. Every frame, in vertical blank, each entry's X grows by 1
; (wrapping at 256) and sprite memory is sent from page SPRITE_PAGE; frame_count counts the frames.
; Palette: `palette`.

.include "common.inc"

SPRITE_PAGE = $02

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE

    lda #$20
    ldx #$00
    jsr set_ppu_address
    ldy #0                  ; row
    lda #0                  ; the row's first tile: 37 * row
    sta $00
next_row:
    lda $00
    ldx #32
:   sta PPUDATA
    clc
    adc #1
    dex
    bne :-
    lda $00
    clc
    adc #37
    sta $00
    iny
    cpy #30
    bne next_row
    lda #0                  ; attribute bytes: 29 * i
    ldx #64
:   sta PPUDATA
    clc
    adc #29
    dex
    bne :-

    LOAD_PALETTE palette

    ldx #0                  ; entry n at 4 * n
place:
    txa
    lsr a
    lsr a                   ; n
    pha
    lsr a
    lsr a
    lsr a                   ; n / 8
    tay
    lda band_y,y
    sta SPRITE_PAGE * $100,x
    pla
    sta SPRITE_PAGE * $100 + 1,x
    pha
    and #$23
    sta SPRITE_PAGE * $100 + 2,x
    pla
    and #7
    tay
    lda column_x,y
    sta SPRITE_PAGE * $100 + 3,x
    inx
    inx
    inx
    inx
    bne place

    jsr wait_vblank
    lda #CTRL_NMI
    jsr apply_scroll
    lda #$1E
    sta PPUMASK
done:
    jmp done

nmi:
    pha
    txa
    pha
    lda #0
    sta OAMADDR
    lda #SPRITE_PAGE
    sta OAM_DMA
    ldx #0
:   inc SPRITE_PAGE * $100 + 3,x
    inx
    inx
    inx
    inx
    bne :-
    lda #CTRL_NMI
    jsr apply_scroll
    inc frame_count
    pla
    tax
    pla
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "RODATA"

band_y:
    .repeat 8, i
        .byte 12 + 28 * i
    .endrepeat
column_x:
    .repeat 8, i
        .byte 16 + 28 * i
    .endrepeat

palette:
    .byte $0F, $16, $27, $30, $0F, $12, $21, $3C, $0F, $19, $2A, $38, $0F, $04, $24, $34
    .byte $0F, $05, $15, $25, $0F, $06, $16, $26, $0F, $07, $17, $27, $0F, $08, $18, $28

.segment "CHARS"
    TILE_NUMBER_PATTERNS
    .res $1000, $00
