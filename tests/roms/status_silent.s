; status_silent.nes: a ROM that never reports through the test-status protocol (status.inc). It writes
; the byte a passed result would be and a text, but never the signature, so nothing it writes is a
; result; then it waits for vertical blanks for ever.

.include "common.inc"
.include "status.inc"

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    STATUS_SET_TEXT text
    STATUS_RESULT 0
:   jsr wait_vblank
    jmp :-

.segment "RODATA"
text:
    .byte "no signature", $0A, 0

STATUS_ROM_END
