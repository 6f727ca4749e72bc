; sprite_hit.nes: sprite 0 hits, measured and recorded, for the PPU with sprites on.
;
; Character memory (both sprites and background from pattern table 0, PPUCTRL = 0): tile 0 blank,
; tile OPAQUE_TILE pixel value 1 everywhere, tile DOT_TILE one pixel of value 1 in its top-left corner.
; Name table 0: rows 0-14 OPAQUE_TILE, rows 15-29 tile 0, attribute bytes 0: so the background is opaque
; on lines 0-119 and transparent on lines 120-239, all across. Scroll 0, 0. Palette: `palette`.
; Sprite memory is sent each frame from page SPRITE_PAGE, every entry hidden (Y = $F0) but sprite 0,
; which is always DOT_TILE: its one opaque pixel is at column X, line Y + 1 of its OAM bytes.
;
; First, MEASURED_FRAMES frames with sprite 0 at HIT_X, HIT_Y and PPUMASK $1E: it hits at column HIT_X of
; line HIT_Y + 1. In each, the program waits in vertical blank for the hit flag of the frame before to
; clear (the end of vertical blank clears it), with BIT PPUSTATUS / BVS (7 cycles a poll), then counts
; polls of the flag with the loop at `count_polls` until it is set: C polls, C stored as a 16-bit number at
; hit_polls + 2 * frame, low byte first. The two reads of PPUSTATUS that saw the flag clear and then set
; are 4 + 12 * C + 11 * (C / 256) CPU cycles apart (the division rounded down; twelve cycles a poll and
; eleven more each time the low byte wraps). After TIMEOUT_PAGES * 256 polls (more than a frame) the
; count gives up and stores $FFFF. The first frame has no flag from a frame before to wait for, so its
; count starts early.
;
; Then the CASE_COUNT cases of the tables at `case_x`, `case_y`, `case_attribute` and `case_mask`, one a
; frame: in vertical blank sprite 0 takes the case's X, Y and attribute and PPUMASK the case's mask; at
; the next vertical blank bit 6 of PPUSTATUS (the hit flag, still set from the frame just drawn) is
; stored at case_results + case ($40 hit, $00 none). Then cases_done is set to CASE_COUNT and the program
; ends in a loop at `done`, the last case still shown.

.include "common.inc"

SPRITE_PAGE     = $02
OPAQUE_TILE     = 1
DOT_TILE        = 2
HIT_X           = 77
HIT_Y           = 99
MEASURE_MASK    = $1E
MEASURED_FRAMES = 4
TIMEOUT_PAGES   = 16
CASE_COUNT      = 12

; RAM
poll_pages   = $0000        ; the count's high byte while counting
hit_polls    = $0020        ; MEASURED_FRAMES counts, two bytes each
case_index   = $0030
cases_done   = $0031        ; CASE_COUNT once every case has run, 0 before
case_results = $0040        ; CASE_COUNT bytes

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    LOAD_PALETTE palette
    jsr fill_name_table
    lda #$F0                ; every entry hidden
    ldx #0
:   sta SPRITE_PAGE * $100,x
    inx
    bne :-

    lda #HIT_Y
    sta SPRITE_PAGE * $100
    lda #DOT_TILE
    sta SPRITE_PAGE * $100 + 1
    lda #0
    sta SPRITE_PAGE * $100 + 2
    lda #HIT_X
    sta SPRITE_PAGE * $100 + 3

    ldy #0                  ; 2 * the measured frame
measure:
    lda #MEASURE_MASK
    jsr start_frame
wait_clear:
    bit PPUSTATUS
    bvs wait_clear
    ldx #0
    stx poll_pages
count_polls:
    inx
    bne read_flag
    inc poll_pages
    lda poll_pages
    cmp #TIMEOUT_PAGES
    beq timed_out
read_flag:
    bit PPUSTATUS
    bvc count_polls
    txa
    sta hit_polls,y
    lda poll_pages
    sta hit_polls + 1,y
    jmp measured
timed_out:
    lda #$FF
    sta hit_polls,y
    sta hit_polls + 1,y
measured:
    iny
    iny
    cpy #2 * MEASURED_FRAMES
    bne measure

    lda #0
    sta case_index
next_case:
    ldx case_index
    lda case_y,x
    sta SPRITE_PAGE * $100
    lda case_attribute,x
    sta SPRITE_PAGE * $100 + 2
    lda case_x,x
    sta SPRITE_PAGE * $100 + 3
    lda case_mask,x
    jsr start_frame
    jsr wait_vblank         ; the frame drawn with the case is over
    lda PPUSTATUS
    and #$40
    ldx case_index
    sta case_results,x
    inx
    stx case_index
    cpx #CASE_COUNT
    bne next_case
    stx cases_done
done:
    jmp done

; In the next vertical blank: sprite memory from SPRITE_PAGE, PPUCTRL 0 with scroll 0, 0, PPUMASK <- A.
; Returns in vertical blank; keeps Y.
.proc start_frame
    pha
    jsr wait_vblank
    lda #0
    sta OAMADDR
    lda #SPRITE_PAGE
    sta OAM_DMA
    lda #0
    jsr apply_scroll
    pla
    sta PPUMASK
    rts
.endproc

; Name table 0: 15 rows of OPAQUE_TILE, then 15 rows of tile 0 and the 64 attribute bytes as 0.
.proc fill_name_table
    lda #$20
    ldx #$00
    jsr set_ppu_address
    lda #OPAQUE_TILE
    ldy #15
    jsr fill_rows
    lda #0
    ldy #15 + 2
    ; falls through
.endproc
; Y rows of 32 bytes of A through PPUDATA.
.proc fill_rows
    ldx #32
:   sta PPUDATA
    dex
    bne :-
    dey
    bne fill_rows
    rts
.endproc

PLAIN_VECTORS

.segment "RODATA"

palette:
    .byte $0F, $30, $16, $27, $0F, $11, $21, $31, $0F, $12, $22, $32, $0F, $13, $23, $33
    .byte $0F, $16, $26, $36, $0F, $17, $27, $37, $0F, $18, $28, $38, $0F, $19, $29, $39

; The cases: over the opaque background unless said otherwise.
;   0 column 77, both shown; 1 column 255; 2 column 254; 3 column 3, left columns shown;
;   4 column 3, background hidden there ($1C); 5 column 3, sprites hidden there ($1A); 6 column 8,
;   both hidden there ($18); 7 behind the background; 8 line 151, over the transparent background;
;   9 background off ($16); 10 sprites off ($0E); 11 Y = 239, on line 240, which is not drawn.
case_x:         .byte 77, 255, 254, 3, 3, 3, 8, 77, 77, 77, 77, 77
case_y:         .byte 50, 50, 50, 50, 50, 50, 50, 50, 150, 50, 50, 239
case_attribute: .byte 0, 0, 0, 0, 0, 0, 0, $20, 0, 0, 0, 0
case_mask:      .byte $1E, $1E, $1E, $1E, $1C, $1A, $18, $1E, $1E, $16, $0E, $1E

.segment "CHARS"
    .res 16, $00            ; tile 0: blank
    .res 8, $FF             ; OPAQUE_TILE: value 1 everywhere
    .res 8, $00
    .byte $80               ; DOT_TILE: value 1 in the top-left corner
    .res 15, $00
