// nes-debug's commands executed one at a time on a session, without a process: the repeated command, the
// memory view, writes through set, the list of breakpoints and watchpoints, and the exit status.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/debug_session.h"
#include "support/ines.h"
#include "support/temp_file.h"

namespace {

using nes::DebugSession;

// A program of NOPs from 0x8000 (or the image given), between instructions, with a session writing into
// strings.
struct Fixture {
    explicit Fixture(const test_support::InesImage& image = {})
        : console(image), session(console.driver, out, err) {
        console.driver.initGraphics();
        console.driver.finishInstruction();
    }
    std::string run(const std::string& line) {
        out.str("");
        err.str("");
        session.execute(line);
        return out.str();
    }
    test_support::Console console;
    std::ostringstream out;
    std::ostringstream err;
    DebugSession session;
};

TEST(DebugSession, EmptyLineRepeatsTheLastRun) {
    Fixture f;
    EXPECT_EQ(f.session.repeatCommand(), "");
    f.run("stepi");
    EXPECT_EQ(f.session.repeatCommand(), "stepi");
    f.run("regs");
    f.run("x 0");
    EXPECT_EQ(f.session.repeatCommand(), "stepi");
    f.run("  next 2  ");
    EXPECT_EQ(f.session.repeatCommand(), "next 2");
    f.run("until nowhere"); // failed: nothing ran
    EXPECT_EQ(f.session.repeatCommand(), "next 2");
    EXPECT_EQ(f.console.bus->cpu.pc, 0x8003); // three NOPs
}

TEST(DebugSession, MemoryInHexAndAscii) {
    Fixture f;
    const std::string text = "Hello, NES!";
    for (std::size_t i = 0; i < text.size(); i++)
        f.console.bus->ram[0x0300 + i] = static_cast<uint8_t>(text[i]);
    f.console.bus->ram[0x030B] = 0x7F;
    f.console.bus->ram[0x030C] = 0x1F;
    f.console.bus->ram[0x0310] = 0xC3;
    EXPECT_EQ(f.run("x $0300 18"),
              "$0300: 48 65 6C 6C 6F 2C 20 4E 45 53 21 7F 1F 00 00 00  Hello, NES!.....\n"
              "$0310: C3 00                                            ..\n");
    EXPECT_EQ(f.run("x 0x0B00 2"), "$0B00: 48 65" + std::string(14 * 3 + 1, ' ') + " He\n"); // a mirror
    EXPECT_EQ(f.run("x $FFFC 4"), "$FFFC: 00 80 00 80" + std::string(12 * 3 + 1, ' ') + " ....\n");
    EXPECT_EQ(f.run("x $FFFC 5"), "");
    EXPECT_EQ(f.err.str(), "x: bad length \"5\" (1 to 4)\n");
}

// The default length stops at the end of the address space, where a length given must stop too.
TEST(DebugSession, MemoryDumpEndsAtTheTopOfTheAddressSpace) {
    Fixture f;
    // The vectors of the image: reset and IRQ at $8000.
    EXPECT_EQ(f.run("x $FFFF"), "$FFFF: 80" + std::string(15 * 3 + 1, ' ') + " .\n");
    EXPECT_EQ(f.run("x $FFFC"), "$FFFC: 00 80 00 80" + std::string(12 * 3 + 1, ' ') + " ....\n");
    EXPECT_EQ(f.run("x $FFFF 2"), "");
    EXPECT_EQ(f.err.str(), "x: bad length \"2\" (1 to 1)\n");
}

// What a command quotes back is shown with its control characters escaped, and a file that cannot be
// written says why.
TEST(DebugSession, ErrorsSayWhyAndShowWhatWasGiven) {
    Fixture f;
    const struct {
        std::string command;
        std::string error;
    } rows[] = {
        {std::string("fro\0b", 5), "undefined command \"fro\\x00b\" (try \"help\")"},
        {"x \x1b[2J", "x: unknown label \"\\x1B[2J\""},
        {"screenshot x", "screenshot: cannot write x: needs a .png name"},
        {"screenshot /nonexistent/x.png",
         "screenshot: cannot write /nonexistent/x.png: No such file or directory"},
        {"trace /dev/full", "trace: cannot write /dev/full: not a regular file"},
        {"break $C000 if [",
         "break: bad condition: expected an address or a label after \"[\", found the end at "
         "column 2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        f.run(row.command);
        EXPECT_EQ(f.err.str(), row.error + "\n");
    }
    EXPECT_EQ(f.session.exitStatus(), 1);
}

TEST(DebugSession, SetWritesRamRegistersAndPpuRegisters) {
    Fixture f;
    Bus& bus = *f.console.bus;
    f.run("set $0B00 = $AB"); // RAM through a mirror
    EXPECT_EQ(bus.ram[0x0300], 0xAB);
    f.run("set $2008 = 0x80"); // PPUCTRL through a mirror, as the CPU would write it
    EXPECT_EQ(bus.ppu.control, 0x80);
    EXPECT_EQ(f.run("set $8000 = 1"), "Patched program memory at $8000\n"); // in the console's copy
    EXPECT_EQ(f.console.cart->prg_memory[0], 0x01);
    f.run("set a=1");
    f.run("set X = 2");
    f.run("set y =3");
    f.run("set SP = $80");
    f.run("set P = $E7");
    f.run("set PC = $9000");
    EXPECT_EQ(bus.cpu.a, 1);
    EXPECT_EQ(bus.cpu.x, 2);
    EXPECT_EQ(bus.cpu.y, 3);
    EXPECT_EQ(bus.cpu.sp, 0x80);
    EXPECT_EQ(bus.cpu.status, 0xE7);
    EXPECT_EQ(bus.cpu.pc, 0x9000);
    EXPECT_EQ(f.err.str(), "");
    EXPECT_FALSE(f.session.failed());
}

// set on program memory patches the console's copy of the image: x, disas and the program see it, a
// reset keeps it, the file stays as it was. One bank: 0x8000-0xBFFF shows again at 0xC000.
TEST(DebugSession, SetPatchesProgramMemory) {
    Fixture f;
    f.session.debugger().labels().add("patched", 0xC004);
    EXPECT_EQ(f.run("set $C004 = $A9"), "Patched program memory at $C004 <patched>\n");
    EXPECT_EQ(f.run("set 0xC005 = 0x42"), "Patched program memory at $C005\n");
    EXPECT_EQ(f.err.str(), "");
    EXPECT_EQ(f.run("x $8003 4"), "$8003: EA A9 42 EA" + std::string(12 * 3 + 1, ' ') + " ..B.\n");
    EXPECT_EQ(f.run("disas $8004 2"), "   $8004: LDA #$42 {IMM}\n   $8006: NOP  {IMP}\n");
    f.run("stepi 5"); // four NOPs, then the LDA
    EXPECT_EQ(f.console.bus->cpu.a, 0x42);
    f.run("reset");
    EXPECT_EQ(f.run("x $C004 2"), "$C004: A9 42" + std::string(14 * 3 + 1, ' ') + " .B\n");
    const std::vector<uint8_t> image = test_support::InesImage().bytes();
    EXPECT_EQ(test_support::readFile(f.console.file.path()), std::string(image.begin(), image.end()));
    EXPECT_FALSE(f.session.failed());
}

// The cartridge RAM of a board that has it is RAM: set writes it, as it does work RAM, and patches
// nothing.
TEST(DebugSession, SetWritesCartridgeRam) {
    test_support::InesImage image;
    image.flags6 = 0x02; // 8 KB of RAM at 0x6000-0x7FFF
    Fixture f(image);
    EXPECT_EQ(f.run("set $6000 = $A5"), "");
    EXPECT_EQ(f.run("set $7FFF = 1"), "");
    EXPECT_EQ(f.err.str(), "");
    EXPECT_EQ(f.console.cart->prg_ram.front(), 0xA5);
    EXPECT_EQ(f.console.cart->prg_ram.back(), 0x01);
    EXPECT_EQ(f.run("x $6000 1"), "$6000: A5" + std::string(15 * 3 + 1, ' ') + " .\n");
    EXPECT_EQ(f.console.cart->prg_memory, image.prg);
}

TEST(DebugSession, ListsBreakpointsAndWatchpoints) {
    Fixture f;
    EXPECT_EQ(f.run("info breakpoints"), "No breakpoints or watchpoints.\n");
    EXPECT_EQ(f.run("break $8004"), "Breakpoint 1 at $8004\n");
    EXPECT_EQ(f.run("watch $0300:2"), "Watchpoint 2: write $0300 (2 bytes)\n");
    EXPECT_EQ(f.run("rwatch 0x2002"), "Watchpoint 3: read $2002\n");
    EXPECT_EQ(f.run("awatch 16"), "Watchpoint 4: access $0010\n");
    const std::string stop = f.run("continue");
    EXPECT_EQ(stop, "Breakpoint 1, $8004\n" + f.run("regs"));
    EXPECT_EQ(f.run("info b"), "Num  Type        Address          Hits\n"
                               "1    breakpoint  $8004            1\n"
                               "2    watch       $0300 (2 bytes)  0\n"
                               "3    rwatch      $2002            0\n"
                               "4    awatch      $0010            0\n");
    f.run("delete 2 4");
    EXPECT_EQ(f.run("info breakpoints"), "Num  Type        Address  Hits\n"
                                         "1    breakpoint  $8004    1\n"
                                         "3    rwatch      $2002    0\n");
    f.run("delete");
    EXPECT_EQ(f.run("info breakpoints"), "No breakpoints or watchpoints.\n");
}

// A command given more words than it takes does nothing and fails with its usage.
TEST(DebugSession, WordsACommandDoesNotTakeFailWithItsUsage) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"regs foo", "regs: unexpected \"foo\" (usage: regs)"},
        {"reset now", "reset: unexpected \"now\" (usage: reset)"},
        {"help me", "help: unexpected \"me\" (usage: help)"},
        {"continue 3", "continue: unexpected \"3\" (usage: continue)"},
        {"c 3", "continue: unexpected \"3\" (usage: continue)"},
        {"finish now", "finish: unexpected \"now\" (usage: finish)"},
        {"stepi 1 2", "stepi: unexpected \"2\" (usage: stepi [N])"},
        {"until $8004 $8008", "until: unexpected \"$8008\" (usage: until LOC)"},
        {"frames 1 2", "frames: unexpected \"2\" (usage: frames N)"},
        {"x 0 1 2", "x: unexpected \"2\" (usage: x LOC [LEN])"},
        {"disas 0 1 2", "disas: unexpected \"2\" (usage: disas [LOC] [N])"},
        {"watch $0300 2", "watch: unexpected \"2\" (usage: watch LOC[:LEN])"},
        {"quit 1 2", "quit: unexpected \"2\" (usage: quit [N])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture f;
        f.run("stepi"); // away from where a reset would put pc
        EXPECT_EQ(f.run(c.line), "");
        EXPECT_EQ(f.err.str(), std::string(c.error) + "\n");
        EXPECT_TRUE(f.session.failed());
        EXPECT_EQ(f.console.bus->cpu.pc, 0x8001) << "nothing ran, nothing was reset";
        EXPECT_FALSE(f.session.quitStatus());
        EXPECT_TRUE(f.session.debugger().watchpoints().empty());
    }
}

// A C program's debug file has no symbols for the C runtime's routines (its library is built without
// debug information), only the imports of the module that calls them: JSR pusha, JSR _cputs, and the C
// stack pointer used as (sp),Y. Their addresses come from those instructions; an import used only with
// an offset (regbank+5) stays unnamed.
TEST(DebugSession, TheCRuntimesNamesFromTheCallsToThem) {
    test_support::InesImage image;
    image.poke(0x8000, {0x20, 0x23, 0x81, // JSR $8123   (pusha)
                        0x20, 0x23, 0x81, // JSR $8123   (pusha again)
                        0xB1, 0x02,       // LDA ($02),Y (sp)
                        0x4C, 0x40, 0x82, // JMP $8240   (_cputs, as a tail call)
                        0xA5, 0x1B});     // LDA $1B     (regbank+5)
    Fixture f(image);
    const test_support::TempFile file("c.dbg");
    std::ofstream(file.path())
        << "version\tmajor=2,minor=0\n"
           "file\tid=0,name=\"c.s\",size=1,mtime=0x1,mod=0\n"
           "mod\tid=0,name=\"c.o\",file=0\n"
           "seg\tid=0,name=\"CODE\",start=0x008000,size=0x0D,addrsize=absolute,type=ro\n"
           "span\tid=0,seg=0,start=0,size=3\n"
           "span\tid=1,seg=0,start=3,size=3\n"
           "span\tid=2,seg=0,start=6,size=2\n"
           "span\tid=3,seg=0,start=8,size=3\n"
           "span\tid=4,seg=0,start=11,size=2\n"
           "line\tid=0,file=0,line=1,span=0\n"
           "line\tid=1,file=0,line=2,span=1\n"
           "line\tid=2,file=0,line=3,span=2\n"
           "line\tid=3,file=0,line=4,span=3\n"
           "line\tid=4,file=0,line=5,span=4\n"
           "sym\tid=0,name=\"pusha\",addrsize=absolute,def=0,ref=0+1,type=imp\n"
           "sym\tid=1,name=\"sp\",addrsize=zeropage,def=0,ref=2,type=imp\n"
           "sym\tid=2,name=\"_cputs\",addrsize=absolute,def=0,ref=3,type=imp\n"
           "sym\tid=3,name=\"regbank\",addrsize=zeropage,def=0,ref=4,type=imp\n";
    EXPECT_TRUE(f.session.loadLabels(file.str())) << f.err.str();
    EXPECT_EQ(f.run("break pusha"), "Breakpoint 1 at $8123 <pusha>\n");
    EXPECT_EQ(f.run("break _cputs"), "Breakpoint 2 at $8240 <_cputs>\n");
    EXPECT_EQ(f.run("x sp 1"), "$0002: 00" + std::string(15 * 3 + 1, ' ') + " .\n");
    EXPECT_EQ(f.run("break regbank"), "");
    EXPECT_EQ(f.err.str(), "break: unknown label \"regbank\"\n");
}

TEST(DebugSession, ExitStatus) {
    Fixture f;
    EXPECT_EQ(f.session.exitStatus(), 0);
    EXPECT_FALSE(f.session.execute("nonsense"));
    EXPECT_EQ(f.session.exitStatus(), 1);
    EXPECT_TRUE(f.session.execute("quit 0"));
    EXPECT_EQ(f.session.quitStatus(), 0);
    EXPECT_EQ(f.session.exitStatus(), 0);

    // quit alone: 0 only when nothing failed.
    Fixture clean;
    EXPECT_TRUE(clean.session.execute("quit"));
    EXPECT_EQ(clean.session.exitStatus(), 0);
    Fixture failed;
    EXPECT_FALSE(failed.session.execute("nonsense"));
    EXPECT_TRUE(failed.session.execute("quit"));
    EXPECT_EQ(failed.session.quitStatus(), 1);
}

// A script stops at its first failure; with no failure it runs to its end.
TEST(DebugSession, AScriptStopsAtItsFirstFailure) {
    Fixture f;
    std::istringstream script("stepi\nstepi 0\nstepi\n");
    f.session.executeScript(script, "script.txt");
    EXPECT_EQ(f.err.str(), "script.txt:2: stepi: bad count \"0\" (1 to 4294967295)\n");
    EXPECT_EQ(f.console.bus->cpu.pc, 0x8001) << "the third line ran";
    EXPECT_EQ(f.session.exitStatus(), 1);
}

} // namespace
