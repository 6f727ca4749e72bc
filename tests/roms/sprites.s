; sprites.nes: a picture of sprites over a background, in six settings, for the PPU with sprites on.
;
; Background: pattern table 0, tiles 0-7 as `background_tiles` lays them out; name table 0 holds tile
; (column XOR row) AND 7 at each column 0-31 and row 0-29, and every attribute byte is ATTRIBUTE_BYTE
; (palettes 0, 1, 2 and 3 for the top-left, top-right, bottom-left and bottom-right 2 x 2 tiles of each
; 4 x 4). Scroll 0, 0 (name table 0).
; Sprites: tiles $10-$1F of both pattern tables, each an asymmetric shape (SPRITE_TILE with a different
; seed in each), so a flip shows. Sprite memory: the SPRITE_COUNT entries of `sprite_table` (Y, tile,
; attribute, X), then $F0 in every byte of the others (hidden), sent each frame from page SPRITE_PAGE.
; Among the entries: flips, palettes 4-7, an overlap (the lower entry in front), sprites behind the
; background, one behind the background over one in front of it, the right and left edges, Y 0, Y 239
; (line 240, not drawn) and nine on the same lines (the ninth not drawn).
; Palette: the 32 bytes of `palette` written in order to $3F00-$3F1F; bytes 16, 20, 24 and 28 land on
; $3F00, $3F04, $3F08 and $3F0C and repeat bytes 0, 4, 8 and 12. The backdrop ($3F00) differs from
; $3F04, $3F08 and $3F0C.
;
; Settings: PHASE_COUNT phases of PHASE_FRAMES frames each, over and over; phase p has PPUCTRL
; phase_control + p (OR $80, the interrupt) and PPUMASK phase_mask + p. The vertical-blank handler sends
; sprite memory, writes the next frame's phase, and sets picture_phase to the phase of the frame just
; drawn ($FF for the first one, drawn with rendering off).

.include "common.inc"

SPRITE_PAGE    = $02
SPRITE_COUNT   = 21
ATTRIBUTE_BYTE = $E4
PHASE_COUNT    = 6
PHASE_FRAMES   = 4

; RAM
row           = $0000       ; the name table's row while filling it
phase         = $0020       ; the phase now shown
phase_frame   = $0021       ; frames of it drawn, 0 to PHASE_FRAMES - 1
picture_phase = $0022       ; the phase of the frame just drawn; $FF: none

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    LOAD_PALETTE palette
    jsr fill_name_table
    ldx #0
:   lda #$F0
    cpx #4 * SPRITE_COUNT
    bcs :+
    lda sprite_table,x
:   sta SPRITE_PAGE * $100,x
    inx
    bne :--

    lda #$FF
    sta picture_phase
    sta phase               ; the first frame shows no phase
    lda #PHASE_FRAMES - 1
    sta phase_frame
    lda #CTRL_NMI
    sta PPUCTRL
done:
    jmp done

nmi:
    pha
    txa
    pha
    lda phase
    sta picture_phase
    lda #0
    sta OAMADDR
    lda #SPRITE_PAGE
    sta OAM_DMA
    inc phase_frame
    lda phase_frame
    cmp #PHASE_FRAMES
    bne :+
    lda #0
    sta phase_frame
    inc phase
    lda phase
    cmp #PHASE_COUNT
    bcc :+
    lda #0
    sta phase
:   ldx phase
    lda phase_control,x
    ora #CTRL_NMI
    jsr apply_scroll        ; scroll_x, scroll_y and scroll_nt stay 0
    lda phase_mask,x
    sta PPUMASK
    pla
    tax
    pla
irq:
    rti

; Tile (column XOR row) AND 7 at each entry of name table 0, then the attribute bytes.
.proc fill_name_table
    lda #$20
    ldx #$00
    jsr set_ppu_address
    lda #0
    sta row
next_row:
    ldx #0
:   txa
    eor row
    and #7
    sta PPUDATA
    inx
    cpx #32
    bne :-
    inc row
    lda row
    cmp #30
    bne next_row
    lda #ATTRIBUTE_BYTE
    ldx #64
:   sta PPUDATA
    dex
    bne :-
    rts
.endproc

.segment "VECTORS"
    .word nmi, reset, irq

.segment "RODATA"

palette:
    .byte $0F, $16, $27, $18, $01, $11, $21, $31, $02, $12, $22, $32, $03, $13, $23, $33
    .byte $0F, $14, $24, $34, $01, $15, $25, $35, $02, $19, $29, $39, $03, $1A, $2A, $3A

; 0: 8x8 sprites from table 1; 1: 8x16; 2: the leftmost 8 columns hidden for both; 3: for the sprites;
; 4: for the background; 5: 8x8 sprites from table 0.
phase_control: .byte $08, $20, $08, $08, $08, $00
phase_mask:    .byte $1E, $1E, $18, $1A, $1C, $1E

sprite_table:
    .byte 40, $10, $00, 40      ;  0: sprite 0, palette 4
    .byte 44, $11, $01, 44      ;  1: over it, and behind it where both are opaque
    .byte 60, $12, $42, 80      ;  2: flipped horizontally, palette 6
    .byte 60, $12, $83, 100     ;  3: flipped vertically, palette 7
    .byte 60, $12, $C0, 120     ;  4: both
    .byte 60, $13, $21, 140     ;  5: behind the background
    .byte 80, $14, $20, 160     ;  6: behind the background, over entry 7
    .byte 81, $15, $03, 162     ;  7: in front of it
    .byte 100, $16, $02, 252    ;  8: partly past the right edge
    .byte 100, $17, $01, 2      ;  9: in the leftmost columns
    .byte 0, $18, $03, 200      ; 10: Y 0, from line 1
    .byte 239, $19, $00, 60     ; 11: line 240, not drawn
    .repeat 9, i                ; 12-20: nine on the same lines; the ninth is not drawn
        .byte 120, $1A + i / 2, i & 3, 10 + 24 * i
    .endrepeat

.segment "CHARS"

; An F in plane 0 and a diagonal in plane 1, with the seed's bits in two rows.
.macro SPRITE_TILE seed
    .byte $F8, $80, $80 | seed, $F0, $80, $80, $80 ^ seed, $00
    .byte $00, $40, $20, $10 | seed, $08, $04, $02, $FF
.endmacro

background_tiles:
    .res 16, $00                                        ; 0: transparent
    .byte $CC, $CC, $33, $33, $CC, $CC, $33, $33        ; 1: a checkerboard of value 1
    .res 8, $00
    .byte $FF, $FF, $FF, $FF, $00, $00, $00, $00        ; 2: rows of 3, 3, 1, 1, then 0
    .byte $FF, $FF, $00, $00, $00, $00, $00, $00
    .res 8, $AA                                         ; 3: columns of 3, 2, 3, 2, 1, 0, 1, 0
    .res 8, $F0
    .res 8, $00                                         ; 4: value 2 everywhere
    .res 8, $FF
    .repeat 8, r                                        ; 5: two diagonals
        .byte $80 >> r
    .endrepeat
    .repeat 8, r
        .byte $01 << r
    .endrepeat
    .byte $FF, $81, $81, $81, $81, $81, $81, $FF        ; 6: a frame of value 1
    .res 8, $00
    .res 16, $FF                                        ; 7: value 3 everywhere
    .res 8 * 16, $00                                    ; tiles 8-15
    .repeat 16, n                                       ; tiles $10-$1F
        SPRITE_TILE n
    .endrepeat
    .res 224 * 16, $00                                  ; tiles $20-$FF
    .res 16 * 16, $00                                   ; table 1: tiles 0-15
    .repeat 16, n                                       ; tiles $10-$1F
        SPRITE_TILE 16 + n
    .endrepeat
    .res 224 * 16, $00                                  ; tiles $20-$FF
