; status_fail.nes: a test that fails with code 3 through the test-status protocol (status.inc), right
; after start-up (two vertical blanks). Its text holds the characters that XML and terminals treat
; specially, a tab and a byte outside ASCII ($FF).

.include "common.inc"
.include "status.inc"

INES_HEADER 0

FAILURE_CODE = 3

.segment "CODE"

reset:
    RESET_CONSOLE
    STATUS_BEGIN
    STATUS_SET_TEXT failed
    STATUS_RESULT FAILURE_CODE
    jmp forever

.segment "RODATA"
failed:
    .byte "Check 3 failed:", $09, "1 < 2 & 'a' > ", $22, "b", $22, " ", $FF, $0A
    .byte "code 3", $0A, 0

STATUS_ROM_END
