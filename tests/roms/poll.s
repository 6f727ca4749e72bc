; poll.nes: reads controller 1 without end, for checking which buttons a program sees in each frame.
;
; Each pass strobes the controller (1 then 0 to JOYPAD1), shifts its eight bits into `reading`, A
; first (so A ends in bit 7 and Right in bit 0, the BUTTON_* order of common.inc), and copies the whole
; reading to `last_poll`. So `last_poll` holds the buttons of the last complete poll. A pass takes
; about 150 CPU cycles, so the last poll of a frame sees the buttons held at its end.
; Nothing is drawn: rendering stays off and the name tables stay as they power up.

.include "common.inc"

reading   = $0010           ; the bits of the poll under way
last_poll = $0011           ; the buttons of the last complete poll

INES_HEADER 0

.segment "CODE"

reset:
    lda #1
    sta JOYPAD1
    lda #0
    sta JOYPAD1
    ldx #8
:   lda JOYPAD1
    lsr a                   ; the button into carry
    rol reading             ; and into the byte from the right
    dex
    bne :-
    lda reading
    sta last_poll
    jmp reset

PLAIN_VECTORS

.segment "CHARS"
    .res 16, $00
