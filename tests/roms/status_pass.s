; status_pass.nes: a test that passes through the test-status protocol (status.inc). It starts up
; (two vertical blanks), reports running, waits three more vertical blanks, then writes its text and
; the result 0. So the result comes in the frame of the fifth vertical blank, after four whole frames.

.include "common.inc"
.include "status.inc"

INES_HEADER 0

.segment "CODE"

reset:
    RESET_CONSOLE
    STATUS_BEGIN
    ldy #3
:   jsr wait_vblank
    dey
    bne :-
    STATUS_SET_TEXT passed
    STATUS_RESULT 0
    jmp forever

.segment "RODATA"
passed:
    .byte "All 4 checks passed", $0A, 0

STATUS_ROM_END
