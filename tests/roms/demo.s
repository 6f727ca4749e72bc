; demo.nes: the window program's default ROM. A title on a dark blue background with bands and
; blocks in all four background palettes; the arrow keys (controller 1) scroll it two pixels a frame,
; across into a second screen to the right. Everything after start-up runs in the NMI handler.
;
; Mirroring: vertical (name table 0 at $2000 and $2800, name table 1 at $2400 and $2C00).
; Pattern table 0: tile 0 blank, tiles 1-3 solid in colour 1, 2 and 3, tile 4 a swatch of all four
; colours (4 x 4 pixel quarters), and a font whose letters sit at their ASCII codes ($41 'A' to
; $5A 'Z', space is blank), drawn in colour 1, so a text string is a run of tile numbers.

.include "common.inc"

ptr  = $00                  ; scratch pointer for fill_table and write_texts
SCROLL_SPEED = 2            ; pixels a frame for each arrow held

INES_HEADER 1

.segment "CODE"

reset:
    RESET_CONSOLE

    lda #<screen0
    sta ptr
    lda #>screen0
    sta ptr + 1
    lda #$20
    jsr fill_table
    lda #<screen1
    sta ptr
    lda #>screen1
    sta ptr + 1
    lda #$24
    jsr fill_table

    lda #<texts
    sta ptr
    lda #>texts
    sta ptr + 1
    jsr write_texts

    LOAD_PALETTE palette

    SHOW_BACKGROUND CTRL_NMI
idle:
    jmp idle

    PAD_SCROLL_HANDLERS SCROLL_SPEED

; Fills the name table whose address high byte is in A from the layout at `ptr`: 30 bytes, the tile
; that fills each tile row, then 8 bytes, the attribute byte of each band of four rows.
.proc fill_table
    ldx #$00
    jsr set_ppu_address
    ldy #0
row:
    lda (ptr),y
    ldx #32
:   sta PPUDATA
    dex
    bne :-
    iny
    cpy #30
    bne row
band:
    lda (ptr),y
    ldx #8
:   sta PPUDATA
    dex
    bne :-
    iny
    cpy #38
    bne band
    rts
.endproc

; Writes the strings listed at `ptr`: each is a PPU address (high byte first), its characters and a
; 0; a high byte of 0 ends the list.
.proc write_texts
    ldy #0
next:
    lda (ptr),y
    beq done
    iny
    pha
    lda (ptr),y
    tax
    pla
    iny
    jsr set_ppu_address
chars:
    lda (ptr),y
    beq string_end
    sta PPUDATA
    iny
    bne chars
string_end:
    iny
    bne next
done:
    rts
.endproc

.segment "RODATA"

screen0:                    ; the title screen
    .byte 1, 1, 1, 1        ; a red band
    .byte 2, 2, 3, 3        ; two greens
    .byte 0, 0, 0, 0
    .byte 0, 0, 0, 0        ; the title in row 13
    .byte 0, 0, 0, 0        ; the help line in row 17
    .byte 4, 4, 4, 4        ; blue swatches
    .byte 3, 3, 3, 3        ; blocks of four colours
    .byte 1, 1              ; a red band
    .byte $55, $AA, $00, $00, $00, $FF, $E4, $55

screen1:                    ; the screen to the right
    .byte 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4
    .byte 0, 0, 0, 0, 0, 0  ; a line of text in row 14
    .byte 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3
    .byte $1B, $E4, $1B, $00, $00, $E4, $1B, $E4

texts:
    .byte $21, $AA, "NES EMULATOR", 0           ; row 13, column 10 of name table 0
    .byte $22, $27, "ARROW KEYS SCROLL", 0      ; row 17, column 7
    .byte $25, $C9, "NAME TABLE TWO", 0         ; row 14, column 9 of name table 1
    .byte 0

palette:
    .byte $01, $30, $10, $00    ; background 0: dark blue, white (text), light grey, grey
    .byte $01, $16, $27, $28    ; background 1: red, orange, yellow
    .byte $01, $1A, $2A, $3A    ; background 2: greens
    .byte $01, $12, $22, $32    ; background 3: blues
    .byte $01, $00, $10, $20    ; sprites 4-7, never drawn
    .byte $01, $00, $10, $20
    .byte $01, $00, $10, $20
    .byte $01, $00, $10, $20

.segment "VECTORS"
    .word nmi, reset, irq

; One font letter: seven rows of plane 0 (bit 7 leftmost), an empty eighth row, plane 1 all zero.
.macro GLYPH r0, r1, r2, r3, r4, r5, r6
    .byte r0, r1, r2, r3, r4, r5, r6, 0
    .res 8, 0
.endmacro

.segment "CHARS"
    .res 16, 0                                          ; tile 0: blank
    .res 8, $FF                                         ; tile 1: colour 1
    .res 8, $00
    .res 8, $00                                         ; tile 2: colour 2
    .res 8, $FF
    .res 8, $FF                                         ; tile 3: colour 3
    .res 8, $FF
    .byte $F0, $F0, $F0, $F0, $0F, $0F, $0F, $0F        ; tile 4: colours 3 | 2 above 0 | 1
    .byte $FF, $FF, $FF, $FF, $00, $00, $00, $00
    .res ($41 - 5) * 16, 0                              ; tiles 5 to $40 blank
    GLYPH %00111000, %01000100, %01000100, %01111100, %01000100, %01000100, %01000100    ; A
    GLYPH %01111000, %01000100, %01000100, %01111000, %01000100, %01000100, %01111000    ; B
    GLYPH %00111000, %01000100, %01000000, %01000000, %01000000, %01000100, %00111000    ; C
    GLYPH %01111000, %01000100, %01000100, %01000100, %01000100, %01000100, %01111000    ; D
    GLYPH %01111100, %01000000, %01000000, %01111000, %01000000, %01000000, %01111100    ; E
    GLYPH %01111100, %01000000, %01000000, %01111000, %01000000, %01000000, %01000000    ; F
    GLYPH %00111000, %01000100, %01000000, %01011100, %01000100, %01000100, %00111100    ; G
    GLYPH %01000100, %01000100, %01000100, %01111100, %01000100, %01000100, %01000100    ; H
    GLYPH %00111000, %00010000, %00010000, %00010000, %00010000, %00010000, %00111000    ; I
    GLYPH %00011100, %00001000, %00001000, %00001000, %00001000, %01001000, %00110000    ; J
    GLYPH %01000100, %01001000, %01010000, %01100000, %01010000, %01001000, %01000100    ; K
    GLYPH %01000000, %01000000, %01000000, %01000000, %01000000, %01000000, %01111100    ; L
    GLYPH %01000100, %01101100, %01010100, %01010100, %01000100, %01000100, %01000100    ; M
    GLYPH %01000100, %01100100, %01010100, %01001100, %01000100, %01000100, %01000100    ; N
    GLYPH %00111000, %01000100, %01000100, %01000100, %01000100, %01000100, %00111000    ; O
    GLYPH %01111000, %01000100, %01000100, %01111000, %01000000, %01000000, %01000000    ; P
    GLYPH %00111000, %01000100, %01000100, %01000100, %01010100, %01001000, %00110100    ; Q
    GLYPH %01111000, %01000100, %01000100, %01111000, %01010000, %01001000, %01000100    ; R
    GLYPH %00111100, %01000000, %01000000, %00111000, %00000100, %00000100, %01111000    ; S
    GLYPH %01111100, %00010000, %00010000, %00010000, %00010000, %00010000, %00010000    ; T
    GLYPH %01000100, %01000100, %01000100, %01000100, %01000100, %01000100, %00111000    ; U
    GLYPH %01000100, %01000100, %01000100, %01000100, %01000100, %00101000, %00010000    ; V
    GLYPH %01000100, %01000100, %01000100, %01010100, %01010100, %01010100, %00101000    ; W
    GLYPH %01000100, %01000100, %00101000, %00010000, %00101000, %01000100, %01000100    ; X
    GLYPH %01000100, %01000100, %00101000, %00010000, %00010000, %00010000, %00010000    ; Y
    GLYPH %01111100, %00000100, %00001000, %00010000, %00100000, %01000000, %01111100    ; Z
