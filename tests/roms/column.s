; column.nes: a white column on black that scrolls one pixel to the left in every frame, for long runs
; that check the timing of the vertical-blank interrupt and the picture it leads to.
;
; Mirroring: horizontal, so the right-hand name table ($2400) is name table 0 again and the column
; comes round every 256 pixels.
; Name table 0: tile 1 down its first column (tile column 0, rows 0-29), tile 0 everywhere else, and
; attribute bytes 0 (palette 0 everywhere). Tile 0 is blank; every pixel of tile 1 has value 1.
; Palette 0: colour $0F (black) for value 0, $30 (white) for value 1.
;
; Timing: the program writes the PPU at once after the reset, without waiting for it to warm up, and
; switches the interrupt on before the first vertical blank. So the interrupt comes once at the end of
; every frame from the first one on, and after N frames `frames` holds N.
; In each vertical blank the handler adds 1 to `frames` and writes its low byte as the horizontal
; scroll (vertical scroll 0): the frame after the Nth vertical blank shows scroll X = N mod 256, and
; the column is where (X + screen column) mod 256 is below 8.

.include "common.inc"

frames = $0000              ; vertical blanks so far, two bytes, low byte first

COLUMN_TILE = 1
TILE_ROWS   = 30
CTRL_INCREMENT_32 = $04     ; PPUCTRL: PPUDATA steps by 32 bytes, one tile row

INES_HEADER 0

.segment "CODE"

reset:
    ldx #$FF                ; the stack from $01FF; the NMI, the only interrupt, stays off until the end
    txs
    BLACK_AND_WHITE_PALETTE

    lda #$20                ; all 1 KB of name table 0, attribute bytes too, to tile 0
    ldx #$00
    jsr set_ppu_address
    lda #$00
    ldy #4
:   sta PPUDATA
    dex
    bne :-
    dey
    bne :-

    lda #CTRL_INCREMENT_32  ; tile 1 down column 0
    sta PPUCTRL
    lda #$20
    ldx #$00
    jsr set_ppu_address
    ldx #TILE_ROWS
    lda #COLUMN_TILE
:   sta PPUDATA
    dex
    bne :-

    lda #0                  ; scroll 0, 0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #MASK_SHOW_BG
    sta PPUMASK
    lda #CTRL_NMI
    sta PPUCTRL
idle:
    jmp idle

nmi:
    pha
    inc frames
    bne :+
    inc frames + 1
:   lda PPUSTATUS           ; the next PPUSCROLL write is the X one
    lda frames
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    pla
irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, $00            ; tile 0: blank
    .res 8, $FF             ; tile 1, plane 0: every pixel has value 1
    .res 8, $00             ; tile 1, plane 1
