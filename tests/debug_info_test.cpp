// ld65's debug file read whole: its records, the messages for lines that cannot be read and for
// references that lead nowhere, the line shown for each address, functions and C symbols; on hand-made
// files and on the debug file of tests/roms/scopes.s.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/debug_info.h"

namespace {

using nes::DebugInfo;
using test_support::builtRom;

DebugInfo readText(const std::string& text, std::vector<std::string>& errors) {
    std::istringstream in(text);
    return DebugInfo::read(in, "f.dbg", errors);
}

// A C module, hello.c compiled by cc65 into hello.s, with a runtime module from a library: what
// cl65 -g writes for "unsigned char bump(unsigned char n) { unsigned char doubled = n + n; ... }"
// with the function at $8000, its prologue (JSR pusha) on the line of the opening brace, line 5, and
// line 6 at $8003. The header segment sits at 0, as ld65 places it.
const char* const HELLO =
    "version\tmajor=2,minor=0\n"
    "info\tcsym=3,file=3,lib=1,line=6,mod=2,scope=2,seg=4,span=6,sym=4,type=1\n"
    "csym\tid=0,name=\"bump\",scope=1,type=0,sc=ext,sym=0\n"
    "csym\tid=1,name=\"n\",scope=1,type=0,sc=auto\n"
    "csym\tid=2,name=\"doubled\",scope=1,type=0,sc=auto,offs=-1\n"
    "file\tid=0,name=\"hello.s\",size=100,mtime=0x6B2A4E21,mod=0\n"
    "file\tid=1,name=\"src/hello.c\",size=50,mtime=0x6B2A4E22,mod=0\n"
    "file\tid=2,name=\"runtime/pusha.s\",size=10,mtime=0x5ED2ADF3,mod=1\n"
    "lib\tid=0,name=\"/usr/share/cc65/lib/nes.lib\"\n"
    "line\tid=0,file=1,line=5,type=1,span=0\n"
    "line\tid=1,file=1,line=6,type=1,span=1\n"
    "line\tid=2,file=0,line=30,span=4\n"
    "line\tid=3,file=0,line=1,span=3\n"
    "line\tid=4,file=2,line=12\n"
    "line\tid=5,file=0,line=40,span=5\n"
    "mod\tid=0,name=\"hello.o\",file=0\n"
    "mod\tid=1,name=\"pusha.o\",file=2,lib=0\n"
    "seg\tid=0,name=\"CODE\",start=0x008000,size=0x0020,addrsize=absolute,type=ro,oname=\"hello.nes\","
    "ooffs=16\n"
    "seg\tid=1,name=\"BSS\",start=0x006000,size=0x0002,addrsize=absolute,type=rw\n"
    "seg\tid=2,name=\"HEADER\",start=0x000000,size=0x0010,addrsize=absolute,type=ro,oname=\"hello.nes\","
    "ooffs=0\n"
    "seg\tid=3,name=\"ZEROPAGE\",start=0x000002,size=0x0002,addrsize=zeropage,type=rw\n"
    "span\tid=0,seg=0,start=0,size=3\n"
    "span\tid=1,seg=0,start=3,size=4\n"
    "span\tid=2,seg=0,start=0,size=8\n"
    "span\tid=3,seg=2,start=0,size=16,type=0\n"
    "span\tid=4,seg=0,start=3,size=2\n"
    "span\tid=5,seg=1,start=0,size=2\n"
    "scope\tid=0,name=\"\",mod=0,size=8,span=2\n"
    "scope\tid=1,name=\"_bump\",mod=0,type=scope,size=8,parent=0,sym=0,span=2\n"
    "sym\tid=0,name=\"_bump\",addrsize=absolute,size=8,scope=0,def=2,val=0x8000,seg=0,type=lab\n"
    "sym\tid=1,name=\"_total\",addrsize=absolute,size=2,scope=0,def=5,val=0x6000,seg=1,type=lab\n"
    "sym\tid=2,name=\"sp\",addrsize=zeropage,scope=0,def=2,ref=2,type=imp\n"
    "sym\tid=3,name=\"L0002\",addrsize=absolute,scope=1,def=2,val=0x8003,seg=0,type=lab\n"
    "type\tid=0,val=\"00\"\n";

TEST(DebugInfoReader, EveryKindOfRecord) {
    std::vector<std::string> errors;
    const DebugInfo info = readText(HELLO, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(info.problems().empty()) << info.problems().front();
    EXPECT_EQ(info.path(), "f.dbg");

    ASSERT_EQ(info.files().size(), 3u);
    EXPECT_EQ(info.file(1)->name, "src/hello.c");
    EXPECT_EQ(info.file(1)->size, 50u);
    EXPECT_EQ(info.file(1)->mtime, 0x6B2A4E22u);
    EXPECT_EQ(info.file(2)->modules, std::vector<uint32_t>{1});

    ASSERT_EQ(info.lines().size(), 6u);
    EXPECT_EQ(info.line(1)->kind, DebugInfo::LineKind::C);
    EXPECT_EQ(info.line(1)->line, 6u);
    EXPECT_EQ(info.line(2)->kind, DebugInfo::LineKind::Assembler);
    EXPECT_TRUE(info.line(4)->spans.empty());

    EXPECT_EQ(info.segment(0)->name, "CODE");
    EXPECT_EQ(info.segment(0)->start, 0x8000u);
    EXPECT_EQ(info.segment(0)->output_name, "hello.nes");
    EXPECT_EQ(info.segment(0)->output_offset, 16u);
    EXPECT_EQ(info.segment(1)->output_offset, std::nullopt);
    EXPECT_EQ(info.segment(3)->address_size, "zeropage");
    EXPECT_EQ(info.span(3)->type, 0u);
    EXPECT_EQ(info.span(4)->start, 3u);

    EXPECT_EQ(info.scope(1)->name, "_bump");
    EXPECT_EQ(info.scope(1)->parent, 0u);
    EXPECT_EQ(info.scope(1)->symbol, 0u);
    EXPECT_EQ(info.scope(0)->parent, DebugInfo::NONE);

    EXPECT_EQ(info.symbol(1)->value, 0x6000);
    EXPECT_EQ(info.symbol(1)->size, 2u);
    EXPECT_EQ(info.symbol(2)->kind, DebugInfo::SymbolKind::Import);
    EXPECT_EQ(info.symbol(2)->value, std::nullopt);
    EXPECT_EQ(info.symbol(2)->references, std::vector<uint32_t>{2});
    EXPECT_EQ(info.qualifiedName(*info.symbol(3)), "_bump::L0002");
    EXPECT_EQ(info.qualifiedName(*info.symbol(0)), "_bump");

    EXPECT_EQ(info.csymbol(0)->storage, DebugInfo::Storage::Extern);
    EXPECT_EQ(info.csymbol(0)->symbol, 0u);
    EXPECT_EQ(info.csymbol(2)->offset, -1);
    EXPECT_TRUE(DebugInfo::parameter(*info.csymbol(1)));
    EXPECT_FALSE(DebugInfo::parameter(*info.csymbol(2)));

    EXPECT_EQ(info.module(1)->library, 0u);
    EXPECT_EQ(info.library(0)->name, "/usr/share/cc65/lib/nes.lib");
    EXPECT_EQ(info.type(0)->value, "00");
    EXPECT_EQ(info.file(7), nullptr);
}

TEST(DebugInfoReader, TheLineShownIsTheOneThatWasWritten) {
    std::vector<std::string> errors;
    const DebugInfo info = readText(HELLO, errors);
    struct Case {
        uint16_t addr;
        const char* file; // nullptr: no line
        uint32_t line;
        bool begins;
    } cases[] = {
        {0x8000, "src/hello.c", 5, true}, // the prologue, on the line of the brace
        {0x8002, "src/hello.c", 5, false},
        {0x8003, "src/hello.c", 6, true}, // the C line before the compiler's assembler line 30
        {0x8004, "src/hello.c", 6, false},
        {0x8007, nullptr, 0, false},
        {0x6000, "hello.s", 40, true}, // data has the line that defines it
        {0x0000, nullptr, 0, false},   // the header is not in the CPU's address space
        {0x000F, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        const DebugInfo::Line* line = info.lineAt(c.addr);
        if (!c.file) {
            EXPECT_EQ(line, nullptr);
        } else {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(info.file(line->file)->name, c.file);
            EXPECT_EQ(line->line, c.line);
        }
        EXPECT_EQ(info.lineBegins(c.addr), c.begins);
        EXPECT_EQ(info.lineBeginMap()[c.addr], c.begins ? 1 : 0);
    }
    const auto ranges = info.ranges(*info.line(1));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 0x8003);
    EXPECT_EQ(ranges[0].end, 0x8007u);
    EXPECT_EQ(info.lineWithCode(1, 1), 5u);
    EXPECT_EQ(info.lineWithCode(1, 6), 6u);
    EXPECT_EQ(info.lineWithCode(1, 7), std::nullopt);
    EXPECT_EQ(info.lineWithCode(2, 1), std::nullopt); // the runtime's lines have no code
    EXPECT_EQ(info.lastLine(0), 40u);
    EXPECT_TRUE(info.cFile(1));
    EXPECT_FALSE(info.cFile(0));
}

TEST(DebugInfoReader, FunctionsAndTheirVariables) {
    std::vector<std::string> errors;
    const DebugInfo info = readText(HELLO, errors);
    ASSERT_EQ(info.functions().size(), 1u);
    const DebugInfo::Function& bump = info.functions()[0];
    EXPECT_EQ(bump.name, "bump");
    EXPECT_TRUE(bump.c());
    EXPECT_EQ(bump.entry, 0x8000);
    EXPECT_EQ(info.functionAt(0x8007), &bump);
    EXPECT_EQ(info.functionAt(0x8008), nullptr);
    EXPECT_EQ(info.bodyStart(bump), 0x8003); // after the prologue that pushes n
    EXPECT_EQ(info.findFunctions("bump"), std::vector<const DebugInfo::Function*>{&bump});
    EXPECT_EQ(info.findFunctions("_bump"), std::vector<const DebugInfo::Function*>{&bump});
    EXPECT_TRUE(info.findFunctions("main").empty());
    const auto vars = info.variables(bump);
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0]->name, "n");
    EXPECT_EQ(vars[1]->name, "doubled");

    EXPECT_EQ(info.findFiles("hello.c"), std::vector<const DebugInfo::File*>{info.file(1)});
    EXPECT_EQ(info.findFiles("src/hello.c"), std::vector<const DebugInfo::File*>{info.file(1)});
    EXPECT_EQ(info.findFiles("/home/me/game/src/hello.c"), std::vector<const DebugInfo::File*>{info.file(1)});
    EXPECT_EQ(info.findFiles("pusha.s"), std::vector<const DebugInfo::File*>{info.file(2)});
    EXPECT_TRUE(info.findFiles("world.c").empty());
}

// Where several lines cover a byte: a C line, then an assembler line (a macro's invocation), then the
// lines inside macros, the outer ones first; among equals the smaller span. Each case covers the bytes
// $C000-$C003 with the lines given, "KIND COUNT START SIZE" (kind 0 assembler, 1 C, 2 macro), and
// expects the line (by its order in the case, numbered from 1) shown at $C000 and at $C002.
TEST(DebugInfoReader, PrecedenceOfLinesOverOneByte) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        uint32_t at_c000;
        uint32_t at_c002;
    } cases[] = {
        {"C before assembler", {"0 0 0 4", "1 0 0 4"}, 2, 2},
        {"invocation before the macro's lines", {"2 1 0 2", "2 1 2 2", "0 0 0 4"}, 3, 3},
        {"outer macro before inner", {"2 2 0 4", "2 1 0 4"}, 2, 2},
        {"smaller span", {"0 0 0 4", "0 0 2 2"}, 1, 2},
        {"first among equals", {"0 0 0 4", "0 0 0 4"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "version\tmajor=2,minor=0\n"
                           "file\tid=0,name=\"a.s\",size=1,mtime=0x1,mod=0\n"
                           "seg\tid=0,name=\"CODE\",start=0x00C000,size=0x10,addrsize=absolute,type=ro\n";
        for (std::size_t i = 0; i < c.lines.size(); i++) {
            std::istringstream words(c.lines[i]);
            int kind = 0;
            int count = 0;
            int start = 0;
            int size = 0;
            words >> kind >> count >> start >> size;
            const std::string id = std::to_string(i);
            text += "span\tid=" + id + ",seg=0,start=" + std::to_string(start) +
                    ",size=" + std::to_string(size) + "\n";
            text += "line\tid=" + id + ",file=0,line=" + std::to_string(i + 1) +
                    ",type=" + std::to_string(kind) + ",count=" + std::to_string(count) + ",span=" + id +
                    "\n";
        }
        std::vector<std::string> errors;
        const DebugInfo info = readText(text, errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_NE(info.lineAt(0xC000), nullptr);
        ASSERT_NE(info.lineAt(0xC002), nullptr);
        EXPECT_EQ(info.lineAt(0xC000)->line, c.at_c000);
        EXPECT_EQ(info.lineAt(0xC002)->line, c.at_c002);
    }
}

// Each bad line is one message naming it; the lines around it are read.
TEST(DebugInfoReader, LinesThatCannotBeReadAreNamed) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"sym id=0,name=\"x\",val=1", "expected \"KIND<tab>key=value,...\""},
        {"sym\tid=0,name=\"cut", "expected \"KIND<tab>key=value,...\""},
        {"sym\tid=0,name=\"x\",val=0xC0G0,type=lab", "symbol \"x\" without a value"},
        {"sym\tid=0,name=\"x\",val=1,type=weird", "symbol \"x\" of unknown type \"weird\""},
        {"sym\tname=\"x\",val=1,type=lab", "symbol without an id"},
        {"span\tid=0,seg=0,start=0", "span without a \"size\""},
        {"span\tid=0,seg=0,start=0x100000000,size=1", "bad \"start\" value \"0x100000000\""},
        {"span\tid=x,seg=0,start=0,size=1", "bad \"id\" value \"x\""},
        {"line\tid=0,file=0,line=x", "bad \"line\" value \"x\""},
        {"line\tid=0,file=0,line=1,type=7", "line of unknown type 7"},
        {"line\tid=0,file=0,line=1,span=1++2", "bad \"span\" value \"1++2\""},
        {"line\tid=0,line=1", "line without a \"file\""},
        {"csym\tid=0,name=\"n\",scope=0,sc=heap", "C symbol \"n\" of unknown storage class \"heap\""},
        {"csym\tid=0,name=\"n\",scope=0,sc=auto,offs=1.5", "bad \"offs\" value \"1.5\""},
        {"seg\tname=\"CODE\",start=0,size=1", "segment without an id"},
        {"file\tid=0,size=3", "file without a \"name\""},
        {"mod\tid=0,name=\"a.o\"", "module without a \"file\""},
        {"type\tid=0", "type without a \"val\""},
        {"scope\tname=\"no_id\"", "scope without an id"},
        {"version\tmajor=3,minor=1", "debug file version 3.1 (this reader knows version 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> errors;
        const DebugInfo info = readText(std::string("version\tmajor=2,minor=0\n") +
                                            "type\tid=5,val=\"00\"\n" + c.line + "\ntype\tid=6,val=\"01\"\n",
                                        errors);
        EXPECT_EQ(errors, std::vector<std::string>{std::string("f.dbg:3: ") + c.error});
        EXPECT_NE(info.type(5), nullptr);
        EXPECT_NE(info.type(6), nullptr);
    }

    std::vector<std::string> errors;
    readText("type\tid=0,val=\"00\"\ntype\tid=0,val=\"01\"\n", errors);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"f.dbg:1: not an ld65 debug file (its first line is not \"version\")",
                                        "f.dbg:2: type 0 given twice"}));
}

// References to records the file does not hold are dropped, and a file that ends early says so: the
// line it was cut in, or the info line whose counts it falls short of.
TEST(DebugInfoReader, ReferencesThatLeadNowhereAndFilesCutShort) {
    std::vector<std::string> errors;
    const DebugInfo info = readText("version\tmajor=2,minor=0\n"
                                    "info\tfile=1,line=1,span=3\n"
                                    "file\tid=0,name=\"a.s\",mod=4\n"
                                    "line\tid=0,file=0,line=1,span=0+9\n"
                                    "span\tid=0,seg=2,start=0,size=1\n"
                                    "sym\tid=0,name=\"x\",scope=3,def=0,val=1,type=lab",
                                    errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(info.problems(),
              (std::vector<std::string>{
                  "f.dbg:6: the file ends in the middle of this line",
                  "f.dbg:2: the file ends early: 3 \"span\" records announced, 1 read",
                  "f.dbg:3: module 4 is not in the file", "f.dbg:4: span 9 is not in the file",
                  "f.dbg:5: segment 2 is not in the file", "f.dbg:6: scope 3 is not in the file"}));
    EXPECT_EQ(info.line(0)->spans, std::vector<uint32_t>{0});
    EXPECT_EQ(info.span(0)->segment, DebugInfo::NONE);
    EXPECT_EQ(info.lineAt(0), nullptr); // a span without its segment has no address
    EXPECT_EQ(info.qualifiedName(*info.symbol(0)), "x");
}

// Our assembly program's debug file: every address of its code has the line of scopes.s that made it,
// the macro's invocation rather than the lines inside, and the functions are its .procs.
TEST(DebugInfoBuilt, ScopesLinesAreTheSourcesLines) {
    const auto path = builtRom("scopes.dbg");
    SKIP_UNLESS_EXISTS(path);
    std::ifstream in(path);
    std::vector<std::string> errors;
    const DebugInfo info = DebugInfo::read(in, path.string(), errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(info.problems().empty()) << info.problems().front();

    // The source's lines by their text.
    std::ifstream source(std::string(NES_ROM_SOURCES_DIR) + "/scopes.s");
    std::vector<std::string> text;
    for (std::string line; std::getline(source, line);)
        text.push_back(line);
    auto lineOf = [&text](const std::string& part) {
        for (std::size_t i = 0; i < text.size(); i++) {
            if (text[i].find(part) != std::string::npos)
                return static_cast<uint32_t>(i + 1);
        }
        ADD_FAILURE() << "no line with " << part;
        return 0u;
    };
    const uint16_t main_loop = test_support::romSymbol("scopes.nes", "main_loop");
    struct Case {
        uint16_t addr;
        const char* text;
    } cases[] = {
        {main_loop, "; main_loop calls first"},
        {static_cast<uint16_t>(main_loop + 3), "; main_loop's bump"}, // both INCs of the macro
        {static_cast<uint16_t>(main_loop + 5), "; main_loop's bump"},
        {test_support::romSymbol("scopes.nes", "second::inner"), "; second's bump"},
        {test_support::romSymbol("scopes.nes", "nmi"), "; the handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DebugInfo::Line* line = info.lineAt(c.addr);
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(info.file(line->file)->name.ends_with("scopes.s")) << info.file(line->file)->name;
        EXPECT_EQ(line->line, lineOf(c.text));
    }
    EXPECT_TRUE(info.lineBegins(main_loop + 3));
    EXPECT_FALSE(info.lineBegins(main_loop + 5)); // inside the invocation's line

    const auto first = info.findFunctions("first");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0]->c());
    EXPECT_EQ(info.bodyStart(*first[0]), first[0]->entry);
    EXPECT_EQ(info.functionAt(test_support::romSymbol("scopes.nes", "first::inner")), first[0]);
    EXPECT_EQ(info.functionAt(main_loop), nullptr);
}

// A file cut anywhere gives a message: an error for the line it was cut in, or a problem.
TEST(DebugInfoBuilt, ACutFileIsReportedWherever) {
    const auto path = builtRom("scopes.dbg");
    SKIP_UNLESS_EXISTS(path);
    const std::string whole = test_support::readFile(path);
    ASSERT_GT(whole.size(), 1000u);
    for (std::size_t length = 1; length < whole.size(); length += 97) {
        SCOPED_TRACE(length);
        std::vector<std::string> errors;
        const DebugInfo info = readText(whole.substr(0, length), errors);
        EXPECT_FALSE(errors.empty() && info.problems().empty());
    }
}

} // namespace
