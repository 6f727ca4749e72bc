/* tally.nes: a C program, built with cc65's own NES target (cl65 -t nes -g), that adds up a few calls of
 * its own functions and prints the sums with conio.
 *
 * The target's linker configuration (nes.cfg) puts the program's data, its BSS and its heap into 8 KB of
 * cartridge RAM at $6000-$7FFF, and its startup code marks the image as having that RAM: the header's
 * byte 6 is $03 (vertical mirroring, RAM at $6000-$7FFF). Two program banks, one character bank (the
 * runtime's font, one tile per ASCII code), mapper 0. cc65's parameter stack, which holds the locals and
 * the parameters, is in work RAM ($0500-$07FF).
 *
 * Variables, all in cartridge RAM; ld65's label and debug files name the globals with a leading
 * underscore (_total, _rounds):
 *   total   unsigned int, 1000 at the start: DATA, copied from program memory into cartridge RAM by the
 *           startup code; the program is linked before the runtime, so total opens DATA at $6000
 *   rounds  unsigned char, BSS (zeroed by the startup code): one more at each call of bump
 *   calls   the static counter of weigh, BSS: one more at each call of weigh
 *
 * What it computes. main calls bump(i) for i = 0 to ROUNDS - 1 (ROUNDS = 8) and keeps what the last call
 * returns in its local `last`. The calls nest main -> bump -> weigh -> square:
 *   square(n)  = n * n
 *   weigh(n)   = square(n) + calls, calls counted after this call's increment
 *   bump(n)    = weigh(n) + 1, added to total before it is returned (in A/X, as cc65 returns an int)
 * Call k (k from 0) has n = k and calls = k + 1, so bump(k) = k*k + k + 2, and after the loop:
 *   total  = 1000 + (0 + 1 + 4 + ... + 49) + (0 + 1 + ... + 7) + 8 * 2 = 1000 + 140 + 28 + 16 = 1184
 *   last   = bump(7) = 49 + 7 + 2 = 58
 *   rounds = 8, calls = 8
 *
 * The screen, at conio's rows from the top, at column 0 (the runtime's vertical-blank handler copies
 * what conio writes into name table 0, so each line shows a frame or so after it was written):
 *   row 0  TALLY
 *   row 2  TOTAL 1184
 *   row 3  LAST 58
 *   row 4  DONE
 * The program then stays in its final loop. Each statement has a line of its own, and the program is
 * built without optimisation, so that each has its own place in the debug file.
 */
#include <conio.h>

#define ROUNDS 8
#define START 1000

unsigned int total = START;
unsigned char rounds;

unsigned int square(unsigned char n) {
    return n * n;
}

unsigned int weigh(unsigned char n) {
    static unsigned char calls;
    unsigned int weight;
    ++calls;
    weight = square(n) + calls;
    return weight;
}

unsigned int bump(unsigned char n) {
    unsigned int step;
    step = weigh(n) + 1;
    total += step;
    ++rounds;
    return step;
}

int main(void) {
    unsigned char i;
    unsigned int last;
    last = 0;
    clrscr();
    cputs("TALLY");
    for (i = 0; i < ROUNDS; ++i) {
        last = bump(i);
    }
    gotoxy(0, 2);
    cprintf("TOTAL %u", total);
    gotoxy(0, 3);
    cprintf("LAST %u", last);
    gotoxy(0, 4);
    cputs("DONE");
    for (;;) {
    }
    return 0;
}
