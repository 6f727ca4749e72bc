; unit_fail.nes: math_test.inc's test program on three cases, the second of which expects a wrong product
; (7 * 8 is 56). Its output:
;   1..3
;   ok 1 - 2 * 2 = 4
;   not ok 2 - 7 * 8 = 54
;   ok 3 - 1 * 200 = 200
; and then 1, the number of failures, to the exit port.

CASES = 3

.include "math_test.inc"

.segment "RODATA"
plan: .byte "1..3", $0A, 0
cases:
    .byte 2, 2
    .word 4, two_by_two
    .byte 7, 8
    .word 54, seven_by_eight
    .byte 1, 200
    .word 200, one_by_two_hundred
two_by_two:         .byte "2 * 2 = 4", 0
seven_by_eight:     .byte "7 * 8 = 54", 0
one_by_two_hundred: .byte "1 * 200 = 200", 0
