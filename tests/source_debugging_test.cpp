// Debugging by source line with nes-debug's commands, on our C program (tests/roms/tally.c) and on an
// assembly program with .procs and a macro (tests/roms/scopes.s), each with its ld65 debug file: where a
// breakpoint on a line stops, the lines next and step visit, finish and the value a C function returns,
// the backtrace through nested calls, an NMI, an RTS jump table and a reset, the C variables, and list.
// Line numbers and texts come from the sources, values from what the sources compute.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/debug_session.h"
#include "io/text.h"
#include "support/lines.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using test_support::builtRom;
using test_support::lines;

// A source file of tests/roms, by its lines.
struct Source {
    explicit Source(const std::string& name) : path(std::string(NES_ROM_SOURCES_DIR) + "/" + name) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            text.push_back(line);
    }
    // The number of the first line that holds `part`.
    int line(const std::string& part) const {
        for (std::size_t i = 0; i < text.size(); i++) {
            if (text[i].find(part) != std::string::npos)
                return static_cast<int>(i + 1);
        }
        ADD_FAILURE() << path << " has no line with " << part;
        return 0;
    }
    // As a stop or list shows line N: "N<tab>text".
    std::string shown(int n) const {
        return std::to_string(n) + "\t" + text.at(static_cast<std::size_t>(n - 1));
    }
    // "PATH:N", as a place names it (the debug file records the path the build gave).
    std::string at(int n) const { return path + ":" + std::to_string(n); }

    std::string path;
    std::vector<std::string> text;
};

// A session of nes-debug's commands on one of our ROMs with its debug file, in this process.
struct Session {
    explicit Session(const std::string& rom)
        : console(builtRom(rom + ".nes")), session(console.driver, out, err) {
        console.driver.finishInstruction();
        loaded = session.loadLabels(builtRom(rom + ".dbg").string());
    }
    // The lines a command writes on standard output; its errors are in `errors`.
    std::vector<std::string> run(const std::string& command) {
        out.str("");
        err.str("");
        session.execute(command);
        errors = err.str();
        return lines(out.str());
    }
    test_support::RomConsole console;
    std::ostringstream out;
    std::ostringstream err;
    nes::DebugSession session;
    bool loaded = false;
    std::string errors;
};

// A frame's place with its address written as "$ADDR": "#1  $ADDR in weigh (n=1) at ...".
std::string withoutAddress(std::string line) {
    const std::size_t in = line.find(" in ");
    if (in != std::string::npos && in >= 5 && line[in - 5] == '$')
        line.replace(in - 4, 4, "ADDR");
    return line;
}

// What tally.c computes: call k of bump (k from 0) returns k*k + k + 2, weigh k*k + k + 1, square k*k;
// total starts at 1000 and adds each bump's value.
constexpr unsigned ROUNDS = 8;
unsigned bumpValue(unsigned k) {
    return k * k + k + 2;
}
unsigned tallyTotal() {
    unsigned total = 1000;
    for (unsigned k = 0; k < ROUNDS; k++)
        total += bumpValue(k);
    return total;
}

#define SKIP_UNLESS_ROM(name) SKIP_UNLESS_EXISTS(builtRom(name ".nes"))

// A breakpoint on a line of C stops there, and next visits main's lines in the order they run: the for
// loop's line again after each pass through its body.
TEST(SourceDebugging, NextVisitsTheCLinesInOrder) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    ASSERT_TRUE(s.loaded) << s.err.str();
    const int first = c.line("    last = 0;");
    const auto set = s.run("break main");
    ASSERT_EQ(set.size(), 1u) << s.errors;
    EXPECT_TRUE(set[0].ends_with(": file " + c.path + ", line " + std::to_string(first) + ".")) << set[0];
    EXPECT_EQ(s.run("continue"),
              (std::vector<std::string>{"Breakpoint 1, main () at " + c.at(first), c.shown(first)}));

    const int loop = c.line("    for (i = 0; i < ROUNDS; ++i) {");
    const int body = c.line("        last = bump(i);");
    const int order[] = {
        c.line("    clrscr();"), c.line("    cputs(\"TALLY\");"), loop, body, loop, body, loop};
    for (const int expected : order) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(s.run("next"), std::vector<std::string>{c.shown(expected)}) << s.errors;
    }
}

// step goes into bump, weigh and square, each stop after the function's prologue (on its first line of
// code), and back out into the middle of the caller's line.
TEST(SourceDebugging, StepGoesIntoTheCallsAndBackOut) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    const int call = c.line("        last = bump(i);");
    EXPECT_EQ(s.run("break tally.c:" + std::to_string(call)).size(), 1u) << s.errors;
    s.run("continue");
    const int bump = c.line("    step = weigh(n) + 1;");
    const int weigh = c.line("    ++calls;");
    const int weighs = c.line("    weight = square(n) + calls;");
    const int square = c.line("    return n * n;");
    EXPECT_EQ(s.run("step"), (std::vector<std::string>{"bump (n=0) at " + c.at(bump), c.shown(bump)}));
    EXPECT_EQ(s.run("step"), (std::vector<std::string>{"weigh (n=0) at " + c.at(weigh), c.shown(weigh)}));
    EXPECT_EQ(s.run("step"), std::vector<std::string>{c.shown(weighs)});
    EXPECT_EQ(s.run("step"), (std::vector<std::string>{"square (n=0) at " + c.at(square), c.shown(square)}));
    EXPECT_EQ(s.run("step"), std::vector<std::string>{c.shown(square + 1)}); // its closing brace
    auto back = s.run("step");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(withoutAddress(back[0]), "$ADDR in weigh (n=0) at " + c.at(weighs));
    // next runs the calls whole.
    EXPECT_EQ(s.run("next"), std::vector<std::string>{c.shown(c.line("    return weight;"))});
    s.run("next");
    back = s.run("next");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(withoutAddress(back[0]), "$ADDR in bump (n=0) at " + c.at(bump));
    EXPECT_EQ(s.run("next"), std::vector<std::string>{c.shown(c.line("    total += step;"))});
}

// In a nested call the backtrace has a frame for each call with its line; finish returns to the caller
// and shows the value the function returns in A and X.
TEST(SourceDebugging, BacktraceOfNestedCallsAndFinishWithTheirValues) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    s.run("break square");
    s.run("continue");
    s.run("continue"); // the second call: k = 1
    const std::string k = "1";
    const auto bt = s.run("bt");
    ASSERT_GE(bt.size(), 4u);
    EXPECT_EQ(bt[0], "#0  square (n=" + k + ") at " + c.at(c.line("    return n * n;")));
    EXPECT_EQ(withoutAddress(bt[1]),
              "#1  $ADDR in weigh (n=" + k + ") at " + c.at(c.line("    weight = square(n)")));
    EXPECT_EQ(withoutAddress(bt[2]),
              "#2  $ADDR in bump (n=" + k + ") at " + c.at(c.line("    step = weigh(n)")));
    EXPECT_EQ(withoutAddress(bt[3]), "#3  $ADDR in main () at " + c.at(c.line("        last = bump(i);")));

    struct Finish {
        const char* function;
        unsigned value;
    } finishes[] = {{"square", 1 * 1}, {"weigh", bumpValue(1) - 1}, {"bump", bumpValue(1)}};
    for (const Finish& f : finishes) {
        SCOPED_TRACE(f.function);
        const auto out = s.run("finish");
        ASSERT_GE(out.size(), 4u) << s.errors;
        EXPECT_TRUE(out[0].starts_with(std::string("Run till exit from #0  ")) &&
                    out[0].find(f.function) != std::string::npos)
            << out[0];
        EXPECT_EQ(out.back(), "Value returned is $" + nes::hex(f.value, 4));
    }
    EXPECT_EQ(s.run("info args"), std::vector<std::string>{"No arguments."}); // back in main
}

// After the loop, the locals and globals hold what the source computes. A variable prints as a byte; a
// cast reads a word.
TEST(SourceDebugging, LocalsAndPrintShowTheValuesTheSourceComputes) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    s.run("break tally.c:" + std::to_string(c.line("    gotoxy(0, 2);")));
    s.run("continue");
    const unsigned last = bumpValue(ROUNDS - 1);
    EXPECT_EQ(s.run("info locals"), (std::vector<std::string>{"i = " + std::to_string(ROUNDS),
                                                              "last = " + std::to_string(last & 0xFF)}));
    struct Case {
        const char* command;
        std::string shown;
    } cases[] = {
        {"print i", "i = " + std::to_string(ROUNDS)},
        {"p (int) last", "(int) last = " + std::to_string(last)},
        {"print (unsigned int)total", "(unsigned int)total = " + std::to_string(tallyTotal())},
        {"print/x (int) total", "(int) total = $" + nes::hex(tallyTotal(), 4)},
        {"print total", "total = " + std::to_string(tallyTotal() & 0xFF)},
        {"print rounds", "rounds = " + std::to_string(ROUNDS)},
        {"print/d (signed char) rounds", "(signed char) rounds = " + std::to_string(ROUNDS)},
        {"print/c 65", "65 = 65 'A'"},
    };
    for (const Case& kase : cases) {
        SCOPED_TRACE(kase.command);
        EXPECT_EQ(s.run(kase.command), std::vector<std::string>{kase.shown}) << s.errors;
    }
    s.run("print nowhere");
    EXPECT_EQ(s.errors, "print: No symbol \"nowhere\" in current context.\n");
    EXPECT_EQ(s.run("display i"), std::vector<std::string>{"1: i = " + std::to_string(ROUNDS)});
    const auto next = s.run("next");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1], "1: i = " + std::to_string(ROUNDS));
}

// list shows the file's text, ten lines around a line, then the ten after.
TEST(SourceDebugging, ListShowsTheFilesText) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    const int call = c.line("        last = bump(i);");
    std::vector<std::string> expected;
    for (int n = call - 5; n < call + 5; n++)
        expected.push_back(c.shown(n));
    EXPECT_EQ(s.run("list tally.c:" + std::to_string(call)), expected);
    expected.clear();
    for (int n = call + 5; n <= std::min<int>(call + 14, static_cast<int>(c.text.size())); n++)
        expected.push_back(c.shown(n));
    EXPECT_EQ(s.run("list"), expected);
    EXPECT_EQ(s.run("list bump").front(), c.shown(c.line("    step = weigh(n) + 1;") - 5));
}

// The assembly program: a breakpoint on a line, next over a macro's invocation in one step and over a
// call, step into a .proc, until past a loop.
TEST(SourceDebugging, AssemblyLinesMacrosAndProcs) {
    SKIP_UNLESS_ROM("scopes");
    const Source a("scopes.s");
    Session s("scopes");
    ASSERT_TRUE(s.loaded) << s.err.str();
    const int call = a.line("; main_loop calls first");
    s.run("break scopes.s:" + std::to_string(call));
    EXPECT_EQ(s.run("continue"),
              (std::vector<std::string>{"Breakpoint 1, main_loop () at " + a.at(call), a.shown(call)}));
    EXPECT_EQ(s.run("finish"), std::vector<std::string>{});
    EXPECT_EQ(s.errors, "finish: \"finish\" not meaningful in the outermost frame.\n");
    EXPECT_EQ(s.run("next"),
              std::vector<std::string>{a.shown(a.line("; main_loop's bump"))});            // over the call
    EXPECT_EQ(s.run("next"), std::vector<std::string>{a.shown(a.line("    inc passes"))}); // both INCs
    s.run("delete");
    s.run("until main_loop");
    const int ldx = a.line("    ldx #3");
    EXPECT_EQ(s.run("step"), (std::vector<std::string>{"first () at " + a.at(ldx), a.shown(ldx)}));
    EXPECT_EQ(s.run("step"), std::vector<std::string>{a.shown(ldx + 2)});  // @loop: DEX
    EXPECT_EQ(s.run("step"), std::vector<std::string>{a.shown(ldx + 3)});  // BNE @loop
    EXPECT_EQ(s.run("until"), std::vector<std::string>{a.shown(ldx + 4)}); // past the loop: STX result
}

// The stack stays right through an NMI taken inside a nested call, a jump table made with RTS, a stack
// pointer set back to its top, and a reset of the console.
TEST(SourceDebugging, TheStackThroughAnNmiAJumpTableAndResets) {
    SKIP_UNLESS_ROM("scopes");
    const Source a("scopes.s");
    Session s("scopes");
    const std::string in_first = "$ADDR in first () at " + a.at(a.line("; first calls second"));
    const std::string in_main = "$ADDR in main_loop () at " + a.at(a.line("; main_loop calls first"));

    s.run("break nmi");
    s.run("continue");
    auto bt = s.run("bt");
    ASSERT_EQ(bt.size(), 5u) << s.out.str();
    EXPECT_EQ(bt[0], "#0  nmi () at " + a.at(a.line("; the handler")));
    EXPECT_EQ(bt[1], "#1  <signal handler called>");
    // Interrupted in second's wait: its LDA, CMP or BEQ.
    const int wait = a.line("; second waits for the NMI here");
    EXPECT_TRUE(withoutAddress(bt[2]) == "#2  $ADDR in second () at " + a.at(wait) ||
                withoutAddress(bt[2]) == "#2  $ADDR in second () at " + a.at(wait + 1) ||
                withoutAddress(bt[2]) == "#2  $ADDR in second () at " + a.at(wait + 2))
        << bt[2];
    EXPECT_EQ(withoutAddress(bt[3]), "#3  " + in_first);
    EXPECT_EQ(withoutAddress(bt[4]), "#4  " + in_main);
    // finish from the handler: back where it interrupted, the calls still there.
    s.run("finish");
    EXPECT_EQ(s.run("bt").size(), 3u);
    s.run("delete");

    s.run("break jumped");
    s.run("continue");
    bt = s.run("bt");
    ASSERT_EQ(bt.size(), 2u) << s.out.str();
    EXPECT_EQ(bt[0], "#0  jumped () at " + a.at(a.line("    lda #7")));
    EXPECT_EQ(withoutAddress(bt[1]),
              "#1  $ADDR in main_loop () at " + a.at(a.line("; main_loop calls dispatch")));
    const int after = a.line("; main_loop calls dispatch") + 1;
    const auto finished = s.run("finish");
    ASSERT_EQ(finished.size(), 3u) << s.out.str();
    EXPECT_EQ(finished[1], "main_loop () at " + a.at(after));
    EXPECT_EQ(s.run("bt"), std::vector<std::string>{"#0  main_loop () at " + a.at(after)});
    s.run("delete");

    const int reset_stack = a.line("; restart resets the stack");
    s.run("break scopes.s:" + std::to_string(reset_stack + 1));
    s.run("continue");
    EXPECT_EQ(s.run("bt"), std::vector<std::string>{"#0  restart () at " + a.at(reset_stack + 1)});
    s.run("delete");

    s.run("break second");
    s.run("continue");
    EXPECT_EQ(s.run("bt").size(), 3u);
    s.run("reset");
    s.run("stepi");
    EXPECT_EQ(s.run("bt").size(), 1u);
}

// Going back in time takes the frames back with the console: before the NMI, the handler's frame is not
// there; back at second's call, second's is not; a checkpoint keeps the frames of its moment.
TEST(SourceDebugging, TheStackGoesBackWithTheConsole) {
    SKIP_UNLESS_ROM("scopes");
    const Source a("scopes.s");
    Session s("scopes");
    s.session.debugger().keepHistory(10);
    const std::string in_first = "#1  $ADDR in first () at " + a.at(a.line("; first calls second"));
    s.run("break nmi");
    s.run("continue");
    EXPECT_EQ(s.run("bt").size(), 5u);
    s.run("reverse-stepi"); // the instruction before the interrupt came in, in second's wait
    auto bt = s.run("bt");
    ASSERT_EQ(bt.size(), 3u) << s.out.str();
    EXPECT_TRUE(bt[0].starts_with("#0  second () at ")) << bt[0];
    EXPECT_EQ(withoutAddress(bt[1]), in_first);
    s.run("stepi");
    EXPECT_EQ(s.run("bt").size(), 5u);
    s.run("delete");
    s.run("reverse-finish"); // out of the handler, backwards
    s.run("reverse-finish"); // out of second, back to its call
    bt = s.run("bt");
    ASSERT_EQ(bt.size(), 2u) << s.out.str();
    EXPECT_EQ(bt[0], "#0  first () at " + a.at(a.line("; first calls second")));
    s.run("checkpoint");
    s.run("next");
    s.run("next"); // out of first
    EXPECT_EQ(s.run("bt").size(), 1u);
    s.run("restart 1");
    EXPECT_EQ(s.run("bt"), (std::vector<std::string>{
                               "#0  first () at " + a.at(a.line("; first calls second")),
                               "#1  $" + nes::hex(test_support::romSymbol("scopes.nes", "main_loop"), 4) +
                                   " in main_loop () at " + a.at(a.line("; main_loop calls first")),
                           }));
}

// reverse-next and reverse-step by the C program's lines: back to where the line before began, over the
// calls it made or back into the last line they ran, and out of a function to its caller's line (its
// prologue is no line of its own).
TEST(SourceDebugging, ReverseNextAndStepByLine) {
    SKIP_UNLESS_ROM("tally");
    const Source c("tally.c");
    Session s("tally");
    s.session.debugger().keepHistory(10);
    const int total = c.line("    total += step;");
    const int step = c.line("    step = weigh(n) + 1;");
    s.run("break tally.c:" + std::to_string(total));
    s.run("continue");
    s.run("delete");
    EXPECT_EQ(s.run("reverse-next"), std::vector<std::string>{c.shown(step)});
    EXPECT_EQ(s.run("next"), std::vector<std::string>{c.shown(total)});
    EXPECT_EQ(s.run("reverse-step"), (std::vector<std::string>{"weigh (n=0) at " + c.at(step - 4),
                                                               c.shown(step - 4)})); // weigh's closing brace
    EXPECT_EQ(s.run("reverse-next"), std::vector<std::string>{c.shown(c.line("    return weight;"))});
    s.run("finish");
    s.run("reverse-next"); // back to where line `step` began
    EXPECT_EQ(s.run("reverse-step"),
              (std::vector<std::string>{"main () at " + c.at(c.line("        last = bump(i);")),
                                        c.shown(c.line("        last = bump(i);"))}));
}

// A debug file that records the source by a name found nowhere near it: the stops name the line, as
// gdb does, without its text, with one warning; once the folder is given, the text shows.
TEST(SourceDebugging, ASourceFoundNowhereThenInAFolderGiven) {
    SKIP_UNLESS_ROM("scopes");
    const Source a("scopes.s");
    const test_support::TempFile moved("scopes.dbg");
    std::string text = test_support::readFile(builtRom("scopes.dbg"));
    const std::size_t at = text.find(a.path);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, a.path.size(), "lost/scopes.s");
    std::ofstream(moved.path()) << text;

    test_support::RomConsole console(builtRom("scopes.nes"));
    console.driver.finishInstruction();
    std::ostringstream out;
    std::ostringstream err;
    nes::DebugSession session(console.driver, out, err);
    ASSERT_TRUE(session.loadLabels(moved.str())) << err.str();
    const int call = a.line("; main_loop calls first");
    for (const char* command : {"break main_loop", "continue", "next", "next"})
        session.execute(command);
    EXPECT_EQ(err.str(),
              "warning: source file lost/scopes.s not found (give its folder with --directory DIR or "
              "\"directory DIR\")\n");
    const auto shown = lines(out.str());
    ASSERT_EQ(shown.size(), 5u) << out.str();
    EXPECT_TRUE(shown[0].ends_with(" <main_loop>: file lost/scopes.s, line " + std::to_string(call) + "."))
        << shown[0];
    EXPECT_EQ(shown[1], "Breakpoint 1, main_loop () at lost/scopes.s:" + std::to_string(call));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(shown[2 + i], std::to_string(call + i) + "\tin lost/scopes.s");

    out.str("");
    session.execute("directory " + std::string(NES_ROM_SOURCES_DIR));
    session.execute("frame");
    EXPECT_EQ(lines(out.str()), (std::vector<std::string>{
                                    "Source directories searched: " + std::string(NES_ROM_SOURCES_DIR),
                                    "#0  main_loop () at lost/scopes.s:" + std::to_string(call + 2),
                                    a.shown(call + 2),
                                }));
}

// Without a debug file's lines, step and next go by instruction, as they always did.
TEST(SourceDebugging, WithoutLinesStepAndNextGoByInstruction) {
    SKIP_UNLESS_ROM("debug");
    test_support::RomConsole console(builtRom("debug.nes"));
    console.driver.finishInstruction();
    std::ostringstream out;
    std::ostringstream err;
    nes::DebugSession session(console.driver, out, err);
    ASSERT_TRUE(session.loadLabels(builtRom("debug.labels").string()));
    session.execute("until update");
    const uint16_t update = console.bus->cpu.pc;
    session.execute("step");
    EXPECT_EQ(console.bus->cpu.pc, update + 3); // INC counter
    session.execute("next");
    EXPECT_EQ(console.bus->cpu.pc, update + 6); // the whole of JSR add_counter
    session.execute("until");
    EXPECT_EQ(err.str(), "until: missing location\n");
}

} // namespace
