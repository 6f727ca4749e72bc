; scopes.nes: an assembly program to debug by source line. Two .procs, `first` and `second`, each have
; a label `inner` and a cheap local label `@loop`; a macro, BUMP, is invoked twice; the main loop calls
; `first`, which calls `second`, which waits there for the vertical-blank interrupt (so the NMI always
; comes inside a nested call); then it goes through a jump table made with RTS, and every fourth pass
; it resets the stack pointer and starts the loop again. The picture stays off.
;
; Calls, innermost last, each made by one JSR:
;   main_loop -> first -> second -> (NMI) nmi
;   main_loop -> dispatch, whose RTS jumps to `jumped`, whose RTS returns to main_loop
;   main_loop -> restart (every fourth pass), which sets SP to $FF and jumps to main_loop
;
; RAM:
;   $0000       count      BUMP adds 2: once in second::inner and once in main_loop, so 4 a pass
;   $0001       nmi_count  vertical blanks handled (wraps at 256)
;   $0002       seen       nmi_count as second last saw it
;   $0003       passes     main-loop passes, counted after the calls (wraps at 256)
;   $0004       result     first's loop counter X at its end, 0; then `jumped` stores 7 here
;   $0300-$0303 shadow     passes is written to shadow+3 through the mirror at $1303

.include "common.inc"

RAM_MIRROR = $1000              ; work RAM shows again every 2 KB; $1000 is its third copy

INES_HEADER 0

; count <- count + 2, in two instructions.
.macro BUMP target
    inc target
    inc target
.endmacro

.segment "ZEROPAGE"
count:      .res 1
nmi_count:  .res 1
seen:       .res 1
passes:     .res 1
result:     .res 1

.segment "BSS"
padding:    .res 256            ; so that shadow is at $0300
shadow:     .res 4

.segment "CODE"

reset:
    RESET_CONSOLE
    lda #CTRL_NMI
    sta PPUCTRL

main_loop:
    jsr first                   ; main_loop calls first
    BUMP count                  ; main_loop's bump
    inc passes
    lda passes
    sta shadow + 3 + RAM_MIRROR ; $1303, a mirror of shadow+3
    jsr dispatch                ; main_loop calls dispatch
    lda passes
    and #$03
    bne main_loop
    jsr restart                 ; every fourth pass
    jmp main_loop

; X counts down from 3 in @loop, then second is called.
.proc first
    ldx #3
@loop:
    dex
    bne @loop
    stx result
inner:
    jsr second                  ; first calls second
    rts
.endproc

; Y counts down from 2 in @loop, then the wait for the next vertical blank, then the bump.
.proc second
    ldy #2
@loop:
    dey
    bne @loop
    lda nmi_count
    sta seen
@wait:
    lda nmi_count               ; second waits for the NMI here
    cmp seen
    beq @wait
inner:
    BUMP count                  ; second's bump
    rts
.endproc

; A jump table of one entry: the RTS goes to the address pushed plus one.
.proc dispatch
    lda #>(jumped - 1)
    pha
    lda #<(jumped - 1)
    pha
    rts                         ; dispatch's RTS, a jump
.endproc

jumped:
    lda #7
    sta result                  ; jumped runs in dispatch's frame
    rts                         ; returns from dispatch's call

; Leaves the call the way a program restarts itself: the stack pointer back to its top.
restart:
    ldx #$FF
    txs                         ; restart resets the stack
    jmp main_loop

.proc nmi
    inc nmi_count               ; the handler
    rti
.endproc

irq:
    rti

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .res 16, 0
