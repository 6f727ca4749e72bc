; input.nes: controller 1 moves the background. Everything after start-up happens in the NMI handler:
; in each vertical blank it reads controller 1 into `buttons`, moves the scroll one pixel for each
; arrow held (Right X + 1, Left X - 1, Down Y + 1, Up Y - 1), writes the new scroll to the PPU and
; counts the frame in `frame_count` (RAM layout in common.inc). So the buttons held during frame N
; are read at its end and move the picture of frame N + 1.
;
; Mirroring: vertical (name table 0 at $2000 and $2800, name table 1 at $2400 and $2C00).
; Both name tables, attribute bytes included, hold their own offset: byte k of a table is k AND $FF,
; so tile row r, column c shows tile (32 * r + c) AND $FF. Pattern table 0 holds
; TILE_NUMBER_PATTERNS from common.inc. The background starts at X = 0, Y = 0.

.include "common.inc"

INES_HEADER 1

.segment "CODE"

reset:
    RESET_CONSOLE

    lda #$20                ; both name tables, $2000-$27FF, in one run
    ldx #$00
    jsr set_ppu_address
    ldy #8                  ; 8 x 256 bytes
:   stx PPUDATA
    inx
    bne :-
    dey
    bne :-

    LOAD_PALETTE palette

    SHOW_BACKGROUND CTRL_NMI ; from here on the NMI handler runs every frame
idle:
    jmp idle

    PAD_SCROLL_HANDLERS 1

.segment "RODATA"

palette:
    .byte $0F, $16, $2A, $30    ; background 0: black, red, green, white
    .byte $0F, $12, $27, $3C    ; background 1: black, blue, orange, pale cyan
    .byte $0F, $04, $19, $38    ; background 2: black, purple, dark green, pale yellow
    .byte $0F, $07, $21, $34    ; background 3: black, brown, light blue, pale pink
    .byte $0F, $00, $10, $20    ; sprites 4-7, never drawn
    .byte $0F, $00, $10, $20
    .byte $0F, $00, $10, $20
    .byte $0F, $00, $10, $20

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    TILE_NUMBER_PATTERNS
