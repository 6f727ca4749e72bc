; unit_pass.nes: math_test.inc's test program on four cases that multiply gets right. Its output:
;   1..4
;   ok 1 - 0 * 7 = 0
;   ok 2 - 3 * 5 = 15
;   ok 3 - 16 * 16 = 256
;   ok 4 - 255 * 255 = 65025
; and then 0 to the exit port.

CASES = 4

.include "math_test.inc"

.segment "RODATA"
plan: .byte "1..4", $0A, 0
cases:
    .byte 0, 7
    .word 0, zero_by_seven
    .byte 3, 5
    .word 15, three_by_five
    .byte 16, 16
    .word 256, sixteen_squared
    .byte 255, 255
    .word 65025, largest
zero_by_seven:   .byte "0 * 7 = 0", 0
three_by_five:   .byte "3 * 5 = 15", 0
sixteen_squared: .byte "16 * 16 = 256", 0
largest:         .byte "255 * 255 = 65025", 0
