// Profiles by function and source line: counts.nes's routines with the cycles their instructions take,
// scopes.nes's RTS jump table, stack reset and interrupt inside nested calls, routines known only by their
// labels, the callgrind format's text and the summary table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/text.h"
#include "runner/profile.h"
#include "runner/recorder.h"
#include "support/ines.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "symbols/labels.h"

namespace {

using nes::Profile;
using test_support::builtRom;
using test_support::romSymbol;

// A ROM of tests/roms run with its calls recorded until `until` holds (checked between instructions),
// at most `frames` frames, with the labels of its debug file.
struct ProfiledRom {
    ProfiledRom(const std::string& rom, const std::function<bool(Bus&)>& until, uint64_t frames,
                bool debug_file = true)
        : console(builtRom(rom)), recorder(true) {
        Bus& bus = console.driver.bus();
        console.driver.runUntil(
            [&] {
                recorder.step(bus, console.driver.cpuCycles());
                return until(bus);
            },
            frames);
        recorder.finish(bus, console.driver.cpuCycles());
        EXPECT_TRUE(until(bus)) << rom << " ran out of frames";
        const std::string names = builtRom(rom).replace_extension(debug_file ? ".dbg" : ".labels").string();
        EXPECT_TRUE(labels.load(names).empty());
        profile = nes::buildProfile(recorder, labels, sources);
    }
    const Profile::Function& function(const std::string& name) const {
        for (const Profile::Function& f : profile.functions) {
            if (f.name == name)
                return f;
        }
        ADD_FAILURE() << "no function " << name;
        static const Profile::Function none;
        return none;
    }
    std::optional<Profile::Call> call(const std::string& caller, const std::string& callee) const {
        for (const Profile::Call& c : profile.calls) {
            if (profile.functions[c.caller].name == caller && profile.functions[c.callee].name == callee)
                return c;
        }
        return std::nullopt;
    }
    test_support::RomConsole console;
    nes::InstructionRecorder recorder;
    nes::Labels labels;
    nes::SourceFiles sources;
    Profile profile;
};

bool atForever(Bus& bus) {
    static const uint16_t forever = romSymbol("counts.nes", "forever");
    return bus.cpu.pc == forever;
}

// counts.s: tick 40 cycles of its own a call and 73 with its three calls of bump (11 each), called 5
// times; the handler 18 cycles each of its 4 times (the interrupt sequence's 7 at its first line).
TEST(Profile, CountsRoutinesByTheirInstructionTimings) {
    const ProfiledRom run("counts.nes", atForever, 20);
    struct Row {
        const char* name;
        uint64_t self, inclusive, calls;
    };
    const Row rows[] = {
        {"tick", 5 * 40, 5 * 73, 5},
        {"bump", 15 * 11, 15 * 11, 15},
        {"nmi", 4 * 18, 4 * 18, 4},
        {"never", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.calls == 0) {
            for (const Profile::Function& f : run.profile.functions)
                EXPECT_NE(f.name, row.name); // never ran: no cycles, no calls
            continue;
        }
        const Profile::Function& f = run.function(row.name);
        EXPECT_EQ(f.self, row.self);
        EXPECT_EQ(f.inclusive, row.inclusive);
        EXPECT_EQ(f.calls, row.calls);
    }
    const auto to_tick = run.call("reset", "tick");
    ASSERT_TRUE(to_tick);
    EXPECT_EQ(to_tick->count, 5u);
    EXPECT_EQ(to_tick->inclusive, 5u * 73);
    const auto to_bump = run.call("tick", "bump");
    ASSERT_TRUE(to_bump);
    EXPECT_EQ(to_bump->count, 15u);
    EXPECT_EQ(to_bump->inclusive, 15u * 11);
    EXPECT_EQ(run.function("wait_vblank").calls, 2u);
    EXPECT_EQ(run.function("reset").calls, 1u); // the reset, once
    EXPECT_FALSE(run.call("reset", "nmi"));     // a handler is called by nobody

    uint64_t total = 0;
    for (const Profile::Function& f : run.profile.functions)
        total += f.self;
    EXPECT_EQ(run.profile.total, total);
    EXPECT_EQ(run.function("reset").inclusive + run.function("nmi").inclusive, total); // the two roots
}

// By source line: tick's lines with the cycles of their instructions, CALLS = 5 times (bne loop: taken
// twice, 3 cycles, and once not, 2, a call).
TEST(Profile, CyclesBySourceLine) {
    const ProfiledRom run("counts.nes", atForever, 20);
    const Profile::Function& tick = run.function("tick");
    const std::string file = tick.entry.file;
    EXPECT_EQ(std::filesystem::path(file).filename(), "counts.s");
    std::map<uint64_t, uint64_t> cycles_by_line;
    for (const auto& [position, cycles] : tick.costs) {
        EXPECT_EQ(position.file, file);
        cycles_by_line[position.line] = cycles;
    }
    // ldx #STEPS 2, jsr bump 6 x3, dex 2 x3, bne loop 3+3+2, rts 6: lines in that order.
    const std::vector<uint64_t> per_call = {2, 18, 6, 8, 6};
    ASSERT_EQ(cycles_by_line.size(), per_call.size());
    std::size_t i = 0;
    for (const auto& [number, cycles] : cycles_by_line)
        EXPECT_EQ(cycles, 5 * per_call[i++]) << "line " << number;
    EXPECT_EQ(tick.entry.line, cycles_by_line.begin()->first);
}

// scopes.s run until `passes` is 8, just after the eighth pass's increment: first and second called in
// each pass, dispatch in the seven before, restart after the fourth. second waits for one vertical
// blank a pass. dispatch's RTS jumps to `jumped`, which runs in dispatch's call: LDA # 2, PHA 3,
// LDA # 2, PHA 3, RTS 6, then jumped's LDA # 2, STA zp 3, RTS 6. restart's call ends at its TXS (LDX # 2,
// TXS 2), which drops the return address.
TEST(Profile, JumpTablesStackResetsAndInterruptsInNestedCalls) {
    const uint16_t passes = romSymbol("scopes.nes", "passes");
    const ProfiledRom run(
        "scopes.nes", [passes](Bus& bus) { return bus.ram[passes] == 8; }, 60);
    struct Edge {
        const char* caller;
        const char* callee;
        uint64_t count;
    };
    for (const Edge& edge : {Edge{"reset", "first", 8}, Edge{"first", "second", 8},
                             Edge{"reset", "dispatch", 7}, Edge{"reset", "restart", 1}}) {
        SCOPED_TRACE(std::string(edge.caller) + " -> " + edge.callee);
        const auto c = run.call(edge.caller, edge.callee);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->count, edge.count);
    }
    EXPECT_EQ(run.call("reset", "dispatch")->inclusive, 7u * (2 + 3 + 2 + 3 + 6 + 2 + 3 + 6));
    EXPECT_EQ(run.call("reset", "restart")->inclusive, 2u + 2);
    EXPECT_EQ(run.function("jumped").self, 7u * (2 + 3 + 6));
    EXPECT_EQ(run.function("jumped").calls, 0u);
    EXPECT_EQ(run.function("nmi").calls, 8u);
    EXPECT_EQ(run.function("nmi").self, 8u * (7 + 5 + 6));
}

// Without a debug file, routines are the places the run entered, named by the label file.
TEST(Profile, RoutinesNamedByALabelFile) {
    const ProfiledRom run("counts.nes", atForever, 20, false);
    EXPECT_EQ(run.function("tick").calls, 5u);
    EXPECT_EQ(run.function("tick").self, 5u * 40);
    EXPECT_EQ(run.function("tick").entry.file, "???");
    EXPECT_EQ(run.function("bump").self, 15u * 11);
}

TEST(Profile, CallgrindText) {
    Profile profile;
    profile.total = 30;
    Profile::Function main_loop{
        "main", {"/src/main.s", 3}, 20, 30, 1, {{{"/src/main.s", 4}, 12}, {{"/src/lib.inc", 9}, 8}}};
    Profile::Function sub{"sub", {"/src/main.s", 20}, 10, 10, 2, {{{"/src/main.s", 20}, 10}}};
    profile.functions = {main_loop, sub};
    profile.calls = {{0, 1, {"/src/main.s", 4}, 2, 10}};
    EXPECT_EQ(nes::callgrindText(profile, "nes-run game.nes"), "# callgrind format\n"
                                                               "version: 1\n"
                                                               "creator: nes-run\n"
                                                               "cmd: nes-run game.nes\n"
                                                               "positions: line\n"
                                                               "events: Cycles\n"
                                                               "summary: 30\n"
                                                               "\n"
                                                               "fl=(1) /src/main.s\n"
                                                               "fn=(1) main\n"
                                                               "4 12\n"
                                                               "cfi=(1)\n"
                                                               "cfn=(2) sub\n"
                                                               "calls=2 20\n"
                                                               "4 10\n"
                                                               "fi=(2) /src/lib.inc\n"
                                                               "9 8\n"
                                                               "\n"
                                                               "fl=(1)\n"
                                                               "fn=(2)\n"
                                                               "20 10\n");
}

TEST(Profile, SummaryTable) {
    Profile profile;
    profile.total = 600;
    profile.functions = {{"main", {}, 100, 600, 1, {}}, {"update_player", {}, 500, 500, 3, {}}};
    EXPECT_EQ(nes::profileSummary(profile, 2), "profile: 600 cycles in 2 frames\n"
                                               "function       self  inclusive  calls  per frame\n"
                                               "update_player   500        500      3        250\n"
                                               "main            100        600      1        300\n");
    EXPECT_EQ(nes::profileSummary(profile, 0, 1), "profile: 600 cycles in 0 frames\n"
                                                  "function       self  inclusive  calls  per frame\n"
                                                  "update_player   500        500      3          -\n");
}

} // namespace
