; brk.nes: BRK as a system call. With interrupts enabled, the program runs one BRK for each of a table
; of flag patterns: it loads the pattern into the status with PLP, executes BRK followed by one padding
; byte, and the BRK handler (through the vector at $FFFE) records what it finds on the stack before it
; returns with RTI. After the return the program records the flags and the stack pointer again. The
; picture stays off and the NMI is never enabled, so nothing else interrupts the run; the APU's frame
; and sample interrupts are switched off before CLI, as a real console needs.
;
; RAM layout (the test reads it; the addresses are also in tests/support/rom_console.h, brk_rom):
;   $0300  cases_done     number of cases run to their end, written after the last; 0 until then
;   $0301  case_count     number of cases in the table (CASE_COUNT)
;   $0302  handler_calls  number of times the BRK handler ran
;   $0310 + 16 * n        the record of case n, 16 bytes:
;     +0      pattern       the status loaded with PLP just before the BRK
;     +1, +2  brk_at        address of the BRK opcode (low, high), as assembled
;     +3, +4  return_to     the return address found on the stack in the handler (low, high)
;     +5      pushed        the status byte found on the stack in the handler
;     +6      in_handler    the status as PHP pushes it on entry to the handler (B and bit 5 set)
;     +7      after_rti     the status as PHP pushes it just after the return (B and bit 5 set)
;     +8      padding       the byte at return_to - 1, read by the handler: the BRK's padding byte,
;                           which the program sets to PADDING_BASE + n
;     +9      sp_before     the stack pointer just before the BRK
;     +10     sp_after      the stack pointer just after the return
; $0000-$0001 hold the handler's pointer, $0002 the offset of the current case's record.

.include "common.inc"

APU_FRAME_COUNTER = $4017
APU_DMC_FREQ      = $4010
FRAME_IRQ_OFF     = $40     ; APU_FRAME_COUNTER: the frame interrupt inhibited

ptr           = $00
case_offset   = $02

cases_done    = $0300
case_count    = $0301
handler_calls = $0302
records       = $0310
RECORD_SIZE   = 16
PADDING_BASE  = $B0

R_PATTERN    = 0
R_BRK_AT     = 1
R_RETURN_TO  = 3
R_PUSHED     = 5
R_IN_HANDLER = 6
R_AFTER_RTI  = 7
R_PADDING    = 8
R_SP_BEFORE  = 9
R_SP_AFTER   = 10

INES_HEADER 0

; Case n: BRK with the status loaded from `pattern`, recorded at records + RECORD_SIZE * n.
.macro BRK_CASE n, pattern
    .local brk_at
    ldx #RECORD_SIZE * n
    stx case_offset
    lda #pattern
    sta records + R_PATTERN,x
    lda #<brk_at
    sta records + R_BRK_AT,x
    lda #>brk_at
    sta records + R_BRK_AT + 1,x
    tsx
    txa
    ldx case_offset
    sta records + R_SP_BEFORE,x
    lda #pattern
    pha
    plp
brk_at:
    brk
    .byte PADDING_BASE + n
    php                     ; the first instruction after the padding byte
    pla
    ldx case_offset
    sta records + R_AFTER_RTI,x
    tsx
    txa
    ldx case_offset
    sta records + R_SP_AFTER,x
.endmacro

CASE_COUNT = 10

.segment "CODE"

reset:
    RESET_CONSOLE
    lda #FRAME_IRQ_OFF
    sta APU_FRAME_COUNTER
    lda #0
    sta APU_DMC_FREQ        ; bit 7 clear: no sample interrupt
    lda #CASE_COUNT
    sta case_count
    cli

    BRK_CASE 0, $00         ; every flag clear
    BRK_CASE 1, $01         ; C
    BRK_CASE 2, $02         ; Z
    BRK_CASE 3, $08         ; D
    BRK_CASE 4, $40         ; V
    BRK_CASE 5, $80         ; N
    BRK_CASE 6, $CB         ; N, V, D, Z and C
    BRK_CASE 7, $30         ; only B and bit 5, which PLP cannot set in the processor
    BRK_CASE 8, $04         ; I: BRK is not masked by it
    BRK_CASE 9, $FF         ; every flag set

    lda #CASE_COUNT
    sta cases_done
idle:
    jmp idle

; The BRK handler: records the status on entry and the three bytes that the BRK pushed, then reads
; the padding byte through the return address, as a system call reads its number.
brk_handler:
    php
    pla
    ldx case_offset
    sta records + R_IN_HANDLER,x
    cld                     ; the subtraction below in binary on any 6502; RTI restores D
    tsx
    txa
    tay                     ; Y: the stack pointer, so $0101,Y is the last byte pushed
    ldx case_offset
    lda $0101,y
    sta records + R_PUSHED,x
    lda $0102,y
    sta records + R_RETURN_TO,x
    sec
    sbc #1
    sta ptr
    lda $0103,y
    sta records + R_RETURN_TO + 1,x
    sbc #0                  ; the borrow of the low byte (LDA and STA leave the carry alone)
    sta ptr + 1
    ldy #0
    lda (ptr),y
    sta records + R_PADDING,x
    inc handler_calls
    rti

nmi:
    rti

.segment "VECTORS"
    .word nmi, reset, brk_handler

.segment "CHARS"
    .res $2000, 0
