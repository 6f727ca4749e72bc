#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: a few tiny iNES files for fuzz_cartridge, a few small
hand-assembled programs for fuzz_console (input layout in fuzz/fuzz_console.cpp), label and debug files
for fuzz_labels, conditions for fuzz_conditions (input layout in fuzz/fuzz_conditions.cpp), suite files for
fuzz_suite_lines, the beginnings of state files and changes to a real state for fuzz_state_file
(input layout in fuzz/fuzz_state_file.cpp), a few small ld65 debug files for fuzz_debug_file, and framed requests for fuzz_dap_reader."""
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus"


def header(prg_banks, chr_banks, flags6=0x00, flags7=0x00, rest=b""):
    return b"NES\x1a" + bytes([prg_banks, chr_banks, flags6, flags7]) + rest.ljust(8, b"\x00")


# Loader seeds: every header feature, with files that end early so the seeds stay small.
CARTRIDGE = {
    "nrom128-short.nes": header(1, 1) + bytes(range(64)),
    "nrom256-chr-ram-vertical.nes": header(2, 0, flags6=0x01) + b"\xea" * 32,
    "trainer-cut-short.nes": header(1, 1, flags6=0x04) + b"\xaa" * 300,
    "trainer-then-program.nes": header(1, 0, flags6=0x04) + b"\xaa" * 512 + b"\x4c\x00\x80",
    "mapper1.nes": header(1, 1, flags6=0x10) + b"\x00" * 16,
    "mapper-high-nibble.nes": header(1, 1, flags6=0x10, flags7=0x40),
    "nes2-header.nes": header(1, 1, flags7=0x08, rest=b"\x00\x01") + b"\x78\xd8",
    "no-program.nes": header(0, 1) + b"\x55" * 32,
    "255-banks-no-data.nes": header(255, 255),
    "header-15-bytes.nes": header(1, 1, flags6=0x01)[:15],
}

# Console seeds: board byte, four controller bytes, then a program at 0x8000. Every vector points at
# 0x8000, so the NMI enters each program from the top again.
PPU_SETUP = bytes([
    0x78, 0xD8, 0xA2, 0xFF, 0x9A,        # SEI, CLD, LDX #$FF, TXS
    0xA9, 0x80, 0x8D, 0x00, 0x20,        # LDA #$80, STA $2000: NMI on
    0xA9, 0x1E, 0x8D, 0x01, 0x20,        # LDA #$1E, STA $2001: show background and sprites
    0xAD, 0x02, 0x20,                    # LDA $2002
    0xA9, 0x3F, 0x8D, 0x06, 0x20,        # LDA #$3F, STA $2006
    0xA9, 0x00, 0x8D, 0x06, 0x20,        # LDA #$00, STA $2006
    0xA2, 0x00,                          # LDX #$00
    0x8E, 0x07, 0x20, 0xE8, 0xD0, 0xFA,  # loop: STX $2007, INX, BNE loop
    0xA9, 0x21, 0x8D, 0x05, 0x20,        # LDA #$21, STA $2005
    0x8D, 0x05, 0x20,                    # STA $2005
    0x4C, 0x2C, 0x80,                    # JMP * (0x802C)
])
DMA_AND_CONTROLLERS = bytes([
    0xA9, 0x02, 0x8D, 0x14, 0x40,        # LDA #$02, STA $4014: copy page 2 into OAM
    0xA9, 0x01, 0x8D, 0x16, 0x40,        # LDA #$01, STA $4016: latch both ports
    0xA0, 0x08,                          # LDY #$08
    0xAD, 0x16, 0x40, 0xAD, 0x17, 0x40,  # loop: LDA $4016, LDA $4017
    0x88, 0xD0, 0xF7,                    # DEY, BNE loop
    0xA9, 0x80, 0x8D, 0x00, 0x20,        # LDA #$80, STA $2000: NMI on
    0x4C, 0x1A, 0x80,                    # JMP * (0x801A)
])
DATA_AND_OAM_PORTS = bytes([
    0xA9, 0x04, 0x8D, 0x00, 0x20,        # LDA #$04, STA $2000: address steps by 32
    0xA9, 0x20, 0x8D, 0x06, 0x20,        # LDA #$20, STA $2006
    0xA9, 0x00, 0x8D, 0x06, 0x20,        # LDA #$00, STA $2006
    0xAD, 0x07, 0x20, 0xAD, 0x07, 0x20,  # LDA $2007 twice: the buffered read
    0xA9, 0x00, 0x8D, 0x03, 0x20,        # LDA #$00, STA $2003
    0xA9, 0x55, 0x8D, 0x04, 0x20,        # LDA #$55, STA $2004
    0xAD, 0x04, 0x20,                    # LDA $2004
    0xA9, 0x88, 0x8D, 0x00, 0x20,        # LDA #$88, STA $2000: NMI on, background table 1
    0xA9, 0x08, 0x8D, 0x01, 0x20,        # LDA #$08, STA $2001
    0x4C, 0x2C, 0x80,                    # JMP * (0x802C)
])
# Once made the tracer shift the controller ports (it read the pointer to show it).
JUMP_THROUGH_CONTROLLERS = bytes([
    0xA9, 0x01, 0x8D, 0x16, 0x40,        # LDA #$01, STA $4016: latch port 1
    0x6C, 0x16, 0x40,                    # JMP ($4016)
])
CONSOLE = {
    "ppu-setup.bin": bytes([0x00, 0x00, 0x00, 0x00, 0x00]) + PPU_SETUP,
    "dma-and-controllers.bin": bytes([0x13, 0x81, 0x42, 0xFF, 0x00]) + DMA_AND_CONTROLLERS,
    "data-and-oam-ports.bin": bytes([0x0E, 0x00, 0x00, 0x00, 0x00]) + DATA_AND_OAM_PORTS,
    "trace-jump-through-controllers.bin": bytes([0x10, 0xFF, 0xFF, 0x00, 0x00]) + JUMP_THROUGH_CONTROLLERS,
    "opcode-walk.bin": bytes([0x11, 0x10, 0x20, 0x40, 0x80, 0x78, 0xD8]) + bytes(range(1, 256)),
}

# State file seeds: byte 0 bit 0 clear, a file as it is; set, bytes laid over a real state.
STATE_HEADER = b"NESSTATE" + (1).to_bytes(4, "little")
STATE_FILE = {
    "magic-only.bin": b"\x00" + b"NESSTATE",
    "header-zeros.bin": b"\x00" + STATE_HEADER + bytes(112),
    "header-lengths.bin": b"\x00" + STATE_HEADER + bytes(64) + (16).to_bytes(8, "little") + bytes(40) + bytes(16),
    "state-unchanged.bin": b"\x01",
    "state-counts.bin": b"\x01" + bytes([0xFF] * 8 + [0x00] * 4 + [0x10] * 12),
    "state-flag.bin": b"\x01" + bytes(64) + b"\x02",
}

# Debug file seeds: a C function with its prologue, parameters and locals over the compiler's assembler
# lines; an assembly program with a .proc, a cheap local label and a macro invoked twice.
C_DEBUG_FILE = """version\tmajor=2,minor=0
info\tcsym=3,file=2,lib=0,line=3,mod=1,scope=2,seg=2,span=3,sym=3,type=1
csym\tid=0,name="bump",scope=1,type=0,sc=ext,sym=0
csym\tid=1,name="n",scope=1,type=0,sc=auto
csym\tid=2,name="r",scope=1,type=0,sc=reg,offs=5,sym=2
file\tid=0,name="hello.s",size=100,mtime=0x1,mod=0
file\tid=1,name="hello.c",size=50,mtime=0x2,mod=0
line\tid=0,file=1,line=5,type=1,span=0
line\tid=1,file=1,line=6,type=1,span=1
line\tid=2,file=0,line=30,span=1
mod\tid=0,name="hello.o",file=0
seg\tid=0,name="CODE",start=0x008000,size=0x0020,addrsize=absolute,type=ro,oname="hello.nes",ooffs=16
seg\tid=1,name="BSS",start=0x006000,size=0x0002,addrsize=absolute,type=rw
span\tid=0,seg=0,start=0,size=3
span\tid=1,seg=0,start=3,size=4
span\tid=2,seg=0,start=0,size=8
scope\tid=0,name="",mod=0,size=8,span=2
scope\tid=1,name="_bump",mod=0,type=scope,size=8,parent=0,sym=0,span=2
sym\tid=0,name="_bump",addrsize=absolute,size=8,scope=0,def=0,val=0x8000,seg=0,type=lab
sym\tid=1,name="_total",addrsize=absolute,size=2,scope=0,def=1,val=0x6000,seg=1,type=lab
sym\tid=2,name="regbank",addrsize=zeropage,scope=0,def=2,ref=2,type=imp
type\tid=0,val="00"
"""
ASM_DEBUG_FILE = """version\tmajor=2,minor=0
info\tcsym=0,file=1,lib=0,line=4,mod=1,scope=2,seg=1,span=4,sym=3,type=0
file\tid=0,name="t.s",size=545,mtime=0x6B2A4EC9,mod=0
line\tid=0,file=0,line=15,span=0
line\tid=1,file=0,line=2,type=2,count=1,span=1+2
line\tid=2,file=0,line=20,span=3
line\tid=3,file=0,line=21
mod\tid=0,name="t.o",file=0
seg\tid=0,name="CODE",start=0x00C000,size=0x0021,addrsize=absolute,type=ro,oname="t.nes",ooffs=16
span\tid=0,seg=0,start=6,size=4
span\tid=1,seg=0,start=6,size=2
span\tid=2,seg=0,start=8,size=2
span\tid=3,seg=0,start=13,size=9
scope\tid=0,name="",mod=0,size=33
scope\tid=1,name="first",mod=0,type=scope,size=9,parent=0,sym=1,span=3
sym\tid=0,name="@loop",addrsize=absolute,parent=1,def=3,val=0xC00F,seg=0,type=lab
sym\tid=1,name="first",addrsize=absolute,size=9,scope=0,def=2,val=0xC00D,seg=0,type=lab
sym\tid=2,name="inner",addrsize=absolute,scope=1,def=3,val=0xC012,seg=0,type=lab
"""
DEBUG_FILES = {
    "c-function.dbg": C_DEBUG_FILE.encode(),
    "assembly-scopes.dbg": ASM_DEBUG_FILE.encode(),
}


# ld65's two files, as it writes them (-Ln and --dbgfile), one with CRLF line ends.
LABEL_FILE = b"al 00C000 .reset\nal 00C010 .main_loop\nal C:C020 .@local\nal 010000 .far\n"
DEBUG_FILE = (
    b'version\tmajor=2,minor=0\n'
    b'info\tcsym=0,file=1,lib=0,line=2,mod=1,scope=2,seg=1,span=1,sym=3,type=1\n'
    b'file\tid=0,name="main.s",size=120,mtime=0x65000000,mod=0\n'
    b'seg\tid=0,name="CODE",start=0x00C000,size=0x0040,addrsize=absolute,type=ro,oname="a.nes",ooffs=16\n'
    b'scope\tid=0,name="",mod=0,size=64,span=0\n'
    b'scope\tid=1,name="fill",mod=0,type=scope,size=16,parent=0,sym=1,span=1\n'
    b'sym\tid=0,name="reset",addrsize=absolute,scope=0,def=1,val=0xC000,seg=0,type=lab\n'
    b'sym\tid=1,name="fill",addrsize=absolute,scope=0,def=2,val=0xC010,seg=0,type=lab\n'
    b'sym\tid=2,name="row",addrsize=absolute,scope=1,def=3,val=0xC014,seg=0,type=lab\n'
    b'sym\tid=3,name="COUNT",addrsize=zeropage,scope=0,def=4,val=0x10,type=equ\n'
    b'sym\tid=4,name="ext",addrsize=absolute,scope=0,def=5,type=imp\n'
)
LABELS = {
    "label-file.labels": LABEL_FILE,
    "label-file-crlf.labels": LABEL_FILE.replace(b"\n", b"\r\n"),
    "debug-file.dbg": DEBUG_FILE,
    "debug-file-crlf.dbg": DEBUG_FILE.replace(b"\n", b"\r\n"),
    "bad-lines.labels": b"al 00C0XX .broken\nal\n\nal 00C000\n",
}

# Conditions: A X Y SP P, PC low and high, a byte for work RAM, then the text.
STATE = bytes([0x10, 0x03, 0xFF, 0xFD, 0x24, 0x23, 0xC1, 0x07])
CONDITIONS = {
    "compare.txt": STATE + b"A == $10",
    "memory-and-label.txt": STATE + b"[counter] == 7 && A != $FF",
    "nested.txt": STATE + b"((X >= 3 || Y < 2) && [$0300] != 0) || PC == main::loop",
    "all-operators.txt": STATE + b"A<1||A<=2||A>3||A>=4||A==5||A!=6&&sp==$fd&&p==0x24",
    "unclosed.txt": STATE + b"(A == 1 && [",
}

SUITES = {
    "suite.txt": (b"# protocol tests\n"
                  b"roms/a.nes --frames 60 --until status --screenshot shots/a.png\n"
                  b"roms/b.nes --frames 9 --press Start+A@2-4 --expect-text '^ *READY' --expect-ram 0300=01,02\n"
                  b"roms/c.nes --frames 9 --until \"text:ALL PASSED\" --ram 0300:0x10 --oam\n"
                  b"roms/d.nes --frames 9 --until ram:0010!=00 --nametables n.png --patterns p.png "
                  b"--palette-index 3 --palette q.png --text\n"),
    "bad-lines.txt": (b"roms/a.nes --frames 0\n"
                      b"roms/b.nes --frames 9 --screenshot ../out.png\n"
                      b"roms/c.nes --frames 9 --expect-text '(?=x)'\r\n"
                      b"roms/d.nes --frames 9 --until 'text:open\n"
                      b"--suite other.txt\n"),
    # CLI11 reads an operand in brackets as a list: once a crash of the whole suite.
    "bracket-operands.txt": b"[]\nroms/a.nes --frames 1 [a,b]\n",
}


def write(target, files):
    folder = ROOT / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)


# Adapter seeds: a byte choosing the size of the pieces (0: all at once), then framed messages.
def framed(body):
    return b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body


def request(seq, command, arguments):
    return framed(('{"seq":%d,"type":"request","command":"%s","arguments":%s}' % (seq, command, arguments)).encode())


DAP = {
    "initialize-attach.bin": b"\x00" + request(1, "initialize", '{"adapterID":"nes"}') + request(2, "attach", "{}")
    + request(3, "configurationDone", "{}"),
    "memory-in-pieces.bin": b"\x03" + request(1, "readMemory", '{"memoryReference":"0x7FFE","count":8}')
    + request(2, "writeMemory", '{"memoryReference":"0x0300","data":"AQID"}'),
    "disassemble-before.bin": b"\x00" + request(1, "disassemble",
                                                 '{"memoryReference":"0x8002","instructionOffset":-4,"instructionCount":8}'),
    "breakpoints.bin": b"\x05" + request(1, "setInstructionBreakpoints",
                                          '{"breakpoints":[{"instructionReference":"0x8000","condition":"A == 1",'
                                          '"hitCondition":"% 2"}]}')
    + request(2, "setDataBreakpoints", '{"breakpoints":[{"dataId":"0x0300:2","accessType":"readWrite"}]}')
    + request(3, "stepIn", "{}"),
    "variables.bin": b"\x00" + request(1, "variables", '{"variablesReference":1}')
    + request(2, "setVariable", '{"variablesReference":2,"name":"C","value":"1"}')
    + request(3, "evaluate", '{"expression":"[$0300] == 0","context":"watch"}'),
    "not-json.bin": b"\x00" + framed(b"{not json") + framed(b"[]"),
    "bad-length.bin": b"\x01" + b"Content-Length: 12x\r\n\r\n{}",
}

write("fuzz_cartridge", CARTRIDGE)
write("fuzz_console", CONSOLE)
write("fuzz_labels", LABELS)
write("fuzz_conditions", CONDITIONS)
write("fuzz_suite_lines", SUITES)
write("fuzz_state_file", STATE_FILE)
write("fuzz_debug_file", DEBUG_FILES)
write("fuzz_dap_reader", DAP)
