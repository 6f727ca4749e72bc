// Labels from ld65's label and debug files, the addresses commands type, and disassembly with names.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/inspect.h"
#include "io/text.h"
#include "support/ines.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/labels.h"
#include "views/disassembly.h"

namespace {

using nes::Labels;
using test_support::builtRom;
using test_support::InesImage;
using test_support::TempFile;

void writeText(const TempFile& file, const std::string& text) {
    std::ofstream(file.path()) << text;
}

TEST(LabelFile, NamesWithoutTheDot) {
    const TempFile file("game.labels");
    writeText(file, "al 00C123 .main_loop\n"
                    "\n"
                    "al 000300 .counter\n"
                    "al 00C000 .reset\n");
    Labels labels;
    EXPECT_TRUE(labels.load(file.str()).empty());
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels.find("main_loop"), 0xC123);
    EXPECT_EQ(labels.find("counter"), 0x0300);
    EXPECT_EQ(labels.find(".main_loop"), std::nullopt);
    EXPECT_EQ(labels.find("Main_loop"), std::nullopt); // the assembler's names are case-sensitive
    ASSERT_NE(labels.nameAt(0xC000), nullptr);
    EXPECT_EQ(*labels.nameAt(0xC000), "reset");
    EXPECT_EQ(labels.nameAt(0xC001), nullptr);
}

// A debug file's symbols: labels, equates, imports (no value of their own) and the labels of a .proc,
// which also get the name qualified by their scope.
TEST(DebugFile, SymbolsAndScopes) {
    const TempFile file("game.dbg");
    writeText(file,
              "version\tmajor=2,minor=0\n"
              "info\tcsym=0,file=1,lib=0,line=2,mod=1,scope=2,seg=1,span=1,sym=5,type=1\n"
              "file\tid=0,name=\"/src/a,b.s\",size=10,mtime=0x1,mod=0\n"
              "scope\tid=0,name=\"\",mod=0,size=10\n"
              "scope\tid=1,name=\"fill\",mod=0,type=scope,size=4,parent=0,sym=1\n"
              "sym\tid=0,name=\"row\",addrsize=absolute,scope=1,def=1,ref=2,val=0xC152,seg=0,type=lab\n"
              "sym\tid=1,name=\"fill\",addrsize=absolute,size=4,scope=0,def=3,val=0xC14B,seg=0,type=lab\n"
              "sym\tid=2,name=\"PPUCTRL\",addrsize=absolute,scope=0,def=4,val=0x2000,type=equ\n"
              "sym\tid=3,name=\"ptr\",addrsize=zeropage,scope=0,def=5,val=0x0,type=equ\n"
              "sym\tid=4,name=\"init\",addrsize=absolute,scope=0,def=6,ref=7,exp=9,type=imp\n"
              "sym\tid=5,name=\"zero\",addrsize=absolute,scope=0,def=8,val=0x0,seg=0,type=lab\n"
              "sym\tid=6,name=\"WIDE\",addrsize=far,scope=0,def=9,val=0x123456,type=equ\n");
    Labels labels;
    EXPECT_TRUE(labels.load(file.str()).empty());
    EXPECT_EQ(labels.find("row"), 0xC152);
    EXPECT_EQ(labels.find("fill::row"), 0xC152);
    EXPECT_EQ(labels.find("fill"), 0xC14B);
    EXPECT_EQ(labels.find("PPUCTRL"), 0x2000);
    EXPECT_EQ(labels.find("init"), std::nullopt);
    EXPECT_EQ(labels.find("WIDE"), std::nullopt);
    // At 0x0000 the equate ptr came first, but the label is the name shown.
    ASSERT_NE(labels.nameAt(0x0000), nullptr);
    EXPECT_EQ(*labels.nameAt(0x0000), "zero");
    EXPECT_EQ(*labels.nameAt(0xC152), "row");
}

TEST(Labels, SeveralFilesAddUp) {
    const TempFile a("a.labels");
    writeText(a, "al 00C000 .reset\nal 00C010 .shared\n");
    const TempFile b("b.dbg");
    writeText(b, "version\tmajor=2,minor=0\n"
                 "sym\tid=0,name=\"nmi\",addrsize=absolute,scope=0,def=1,val=0xC100,seg=0,type=lab\n"
                 "sym\tid=1,name=\"shared\",addrsize=absolute,scope=0,def=2,val=0xC020,seg=0,type=lab\n");
    Labels labels;
    EXPECT_TRUE(labels.load(a.str()).empty());
    EXPECT_TRUE(labels.load(b.str()).empty());
    EXPECT_EQ(labels.find("reset"), 0xC000);
    EXPECT_EQ(labels.find("nmi"), 0xC100);
    EXPECT_EQ(labels.find("shared"), 0xC010); // a name keeps its first address
}

TEST(Labels, MalformedLinesAreReportedAndTheRestLoads) {
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        std::vector<std::string> errors; // after "FILE:"
        std::vector<std::string> loaded;
    } cases[] = {
        {"label file",
         "x.labels",
         "al 00C000 .reset\n"
         "al 00C0ZZ .bad_address\n"
         "al 00C010\n"
         "xx 00C020 .wrong_kind\n"
         "al 00C030 .one .two\n"
         "al 00C040 .\n"
         "al 00C050 .last\n",
         {"2: bad address \"00C0ZZ\"", "3: expected \"al ADDRESS .NAME\"", "4: expected \"al ADDRESS .NAME\"",
          "5: expected \"al ADDRESS .NAME\"", "6: label without a name"},
         {"reset", "last"}},
        {"debug file",
         "x.dbg",
         "version\tmajor=2,minor=0\n"
         "sym\tid=0,name=\"first\",scope=0,val=0xC000,type=lab\n"
         "sym id=1,name=\"no_tab\",val=0xC001\n"
         "sym\tid=2,scope=0,val=0xC002,type=lab\n"
         "sym\tid=3,name=\"no_value\",scope=0,type=lab\n"
         "sym\tid=4,name=\"bad_value\",scope=0,val=0xC0G0,type=lab\n"
         "sym\tid=5,name=\"open,val=0xC005\n"
         "scope\tname=\"no_id\"\n"
         "sym\tid=6,name=\"last\",scope=0,val=0xC006,type=lab\n",
         {"3: expected \"KIND<tab>key=value,...\"", "4: symbol without a name",
          "5: symbol \"no_value\" without a value", "6: symbol \"bad_value\" without a value",
          "7: expected \"KIND<tab>key=value,...\"", "8: scope without an id"},
         {"first", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile file(c.name);
        writeText(file, c.text);
        Labels labels;
        const std::vector<std::string> errors = labels.load(file.str());
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); i++)
            EXPECT_EQ(errors[i], file.str() + ":" + c.errors[i]);
        EXPECT_EQ(labels.size(), c.loaded.size());
        for (const std::string& name : c.loaded)
            EXPECT_TRUE(labels.find(name)) << name;
    }
}

TEST(Labels, MissingFile) {
    const TempFile dir("missing.labels");
    Labels labels;
    EXPECT_EQ(labels.load(dir.str()),
              std::vector<std::string>{"cannot read " + dir.str() + ": No such file or directory"});
    EXPECT_TRUE(labels.empty());
}

// Both files of our own build name the same addresses, and the names of the handlers are where the
// image's vectors point.
TEST(Labels, BuiltRomsFilesAgreeWithTheVectors) {
    const auto rom = builtRom("demo.nes");
    SKIP_UNLESS_EXISTS(rom);
    Labels from_labels;
    Labels from_debug;
    EXPECT_TRUE(from_labels.load(builtRom("demo.labels").string()).empty());
    EXPECT_TRUE(from_debug.load(builtRom("demo.dbg").string()).empty());

    std::ifstream in(builtRom("demo.labels"));
    int lines = 0;
    for (std::string al, addr, name; in >> al >> addr >> name; lines++) {
        SCOPED_TRACE(name);
        EXPECT_EQ(from_debug.find(name.substr(1)), from_labels.find(name.substr(1)));
    }
    EXPECT_GT(lines, 10);

    test_support::RomConsole console(rom);
    Bus& bus = *console.bus;
    const auto vector = [&bus](uint16_t at) {
        return static_cast<uint16_t>(nes::peek(bus, at) | nes::peek(bus, at + 1) << 8);
    };
    for (const Labels* labels : {&from_labels, &from_debug}) {
        EXPECT_EQ(labels->find("nmi"), vector(0xFFFA));
        EXPECT_EQ(labels->find("reset"), vector(0xFFFC));
        EXPECT_EQ(labels->find("irq"), vector(0xFFFE));
    }
}

// Files with "\r\n" line ends (as an editor on another system may leave them) read as with "\n".
TEST(Labels, CrlfLineEndsReadAsTheSame) {
    for (const char* name : {"demo.labels", "demo.dbg"}) {
        SCOPED_TRACE(name);
        SKIP_UNLESS_EXISTS(builtRom(name));
        const std::string text = test_support::readFile(builtRom(name));
        std::string crlf;
        for (const char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        const TempFile file(name);
        std::ofstream(file.path(), std::ios::binary) << crlf;
        Labels plain;
        Labels from_crlf;
        EXPECT_TRUE(plain.load(builtRom(name).string()).empty());
        EXPECT_EQ(from_crlf.load(file.str()), std::vector<std::string>{});
        EXPECT_EQ(from_crlf.size(), plain.size());
        for (const char* label : {"nmi", "reset", "irq"})
            EXPECT_EQ(from_crlf.find(label), plain.find(label)) << label;
    }
}

// What is not a regular file, or is past the limits, is refused with the reason; the text of a file
// reads the same as the file.
TEST(Labels, FilesThatCannotBeReadSayWhy) {
    const TempFile file("long.labels");
    std::ofstream(file.path()) << "al 00C000 .ok\nal 00C001 ." << std::string(2 * 1024 * 1024, 'x') << "\n";
    const struct {
        std::string path;
        std::string error;
    } rows[] = {
        {file.folder().string(), "cannot read " + file.folder().string() + ": not a regular file"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {file.str(), "cannot read " + file.str() + ": line 2 is longer than 1 MiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        Labels labels;
        EXPECT_EQ(labels.load(row.path), std::vector<std::string>{row.error});
        EXPECT_TRUE(labels.empty());
    }
    Labels labels;
    EXPECT_EQ(labels.loadText("al 00C000 .main\r\nal 00C010 .loop\r\n", "text"), std::vector<std::string>{});
    EXPECT_EQ(labels.find("loop"), 0xC010);
}

// Where several names share an address, the program's own shows: the names ld65 makes up for its
// segments and memory areas (every name that begins with two underscores) come last, in a label file
// and in a debug file alike, whichever comes first in the file.
TEST(LabelNames, TheLinkersNamesComeLast) {
    struct Case {
        const char* what;
        const char* name;
        std::string text;
        uint16_t addr;
        const char* shown;
    } cases[] = {
        {"label file", "c.labels", "al 0080C9 .__CODE_LOAD__\nal 0080C9 .__CODE_RUN__\nal 0080C9 ._bump\n",
         0x80C9, "_bump"},
        {"label file, the program's name first", "c.labels", "al 006029 ._total\nal 006029 .__BSS_RUN__\n",
         0x6029, "_total"},
        {"only the linker's", "c.labels", "al 000002 .__ZP_START__\n", 0x0002, "__ZP_START__"},
        {"debug file", "c.dbg",
         "version\tmajor=2,minor=0\n"
         "sym\tid=0,name=\"__STARTUP__\",addrsize=absolute,scope=0,val=0x8000,type=lab\n"
         "sym\tid=1,name=\"start\",addrsize=absolute,scope=0,val=0x8000,type=lab\n",
         0x8000, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile file(c.name);
        writeText(file, c.text);
        Labels labels;
        EXPECT_TRUE(labels.load(file.str()).empty());
        ASSERT_NE(labels.nameAt(c.addr), nullptr);
        EXPECT_EQ(*labels.nameAt(c.addr), c.shown);
    }
}

// scopes.s has two .procs, `first` and `second`, each with a label `inner` and a cheap local `@loop`
// (`second` also has `@wait`). In its debug file each is known by its scope, and a shorter name that
// several scopes share is an error that lists them. The addresses follow from the source: in `first`,
// LDX #3 (2 bytes), @loop: DEX, BNE (2), STX result (2), inner:; in `second`, LDY #2 (2), @loop: DEY,
// BNE (2), LDA and STA (2 each), @wait: LDA, CMP, BEQ (2 each), inner:.
TEST(LabelNames, ScopedNamesAndAmbiguity) {
    const auto debug_file = builtRom("scopes.dbg");
    SKIP_UNLESS_EXISTS(debug_file);
    Labels labels;
    ASSERT_TRUE(labels.load(debug_file.string()).empty());
    const uint16_t first = labels.find("first").value_or(0);
    const uint16_t second = labels.find("second").value_or(0);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    struct Case {
        const char* text;
        std::optional<uint16_t> addr;
        const char* error;
    } cases[] = {
        {"first::inner", first + 7, ""},
        {"second::inner", second + 15, ""},
        {"first::@loop", first + 2, ""},
        {"second::@loop", second + 2, ""},
        {"second::@wait", second + 9, ""},
        {"@wait", second + 9, ""},
        {"inner", std::nullopt, "ambiguous: first::inner, second::inner"},
        {"@loop", std::nullopt, "ambiguous: first::@loop, second::@loop"},
        {"third::inner", std::nullopt, "unknown label \"third::inner\""},
        {"first::@wait", std::nullopt, "unknown label \"first::@wait\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(nes::parseAddress(c.text, labels, error), c.addr);
        EXPECT_EQ(error, c.error);
    }
    // Shown with the scope only where the name alone would be ambiguous.
    struct Shown {
        uint16_t addr;
        const char* name;
    } shown[] = {
        {first, "first"},
        {static_cast<uint16_t>(first + 2), "first::@loop"},
        {static_cast<uint16_t>(first + 7), "first::inner"},
        {static_cast<uint16_t>(second + 2), "second::@loop"},
        {static_cast<uint16_t>(second + 9), "@wait"},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.name);
        ASSERT_NE(labels.nameAt(s.addr), nullptr);
        EXPECT_EQ(*labels.nameAt(s.addr), s.name);
    }
}

// A label file has no scopes: a name it gives at two addresses is ambiguous, and the error tells them
// apart by address. With the debug file loaded too, the scoped names reach each.
TEST(LabelNames, ANameAtTwoAddressesInALabelFile) {
    const auto label_file = builtRom("scopes.labels");
    SKIP_UNLESS_EXISTS(label_file);
    Labels labels;
    ASSERT_TRUE(labels.load(label_file.string()).empty());
    const uint16_t first = labels.find("first").value_or(0);
    const uint16_t second = labels.find("second").value_or(0);
    std::string error;
    EXPECT_EQ(nes::parseAddress("inner", labels, error), std::nullopt);
    EXPECT_EQ(error, "ambiguous: inner ($" + nes::hex(first + 7, 4) + "), inner ($" +
                         nes::hex(second + 15, 4) + ")");
    ASSERT_TRUE(labels.load(builtRom("scopes.dbg").string()).empty());
    error.clear();
    EXPECT_EQ(nes::parseAddress("second::inner", labels, error), second + 15);
    EXPECT_EQ(error, "");
}

TEST(ParseAddress, NumbersAndLabels) {
    Labels labels;
    labels.add("main_loop", 0xC123);
    struct Case {
        const char* text;
        std::optional<uint16_t> addr;
        const char* error;
    } cases[] = {
        {"$C123", 0xC123, ""},
        {"$c123", 0xC123, ""},
        {"0xC123", 0xC123, ""},
        {"0XFFFF", 0xFFFF, ""},
        {"49443", 0xC123, ""},
        {"0", 0x0000, ""},
        {"main_loop", 0xC123, ""},
        {"$10000", std::nullopt, "bad address \"$10000\""},
        {"65536", std::nullopt, "bad address \"65536\""},
        {"$12G", std::nullopt, "bad address \"$12G\""},
        {"$", std::nullopt, "bad address \"$\""},
        {"0x", std::nullopt, "bad address \"0x\""},
        {"-1", std::nullopt, "unknown label \"-1\""},
        {"main", std::nullopt, "unknown label \"main\""},
        {"", std::nullopt, "missing address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(nes::parseAddress(c.text, labels, error), c.addr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(LabelOperand, NamesTheAddressOfEachMode) {
    Labels labels;
    labels.add("init", 0xC123);
    labels.add("loop", 0xBFFD);
    labels.add("ptr", 0x0080);
    labels.add("table", 0x0300);
    struct Case {
        const char* line;
        const char* labelled;
    } cases[] = {
        {"$C000: JSR $C123 {ABS}", "$C000: JSR $C123 <init> {ABS}"},
        {"$C000: JMP ($C123) {IND}", "$C000: JMP ($C123) <init> {IND}"},
        {"$C000: BNE $FB [$BFFD] {REL}", "$C000: BNE $FB [$BFFD] <loop> {REL}"},
        {"$C000: LDA $0300, X {ABX}", "$C000: LDA $0300, X <table> {ABX}"},
        {"$C000: LDA ($80), Y {IZY}", "$C000: LDA ($80), Y <ptr> {IZY}"},
        {"$C000: STA $80 {ZP0}", "$C000: STA $80 <ptr> {ZP0}"},
        {"$C123: LDA #$80 {IMM}", "$C123: LDA #$80 {IMM}"}, // a number, not an address
        {"$C123: SEI  {IMP}", "$C123: SEI  {IMP}"},
        {"$C000: JMP $C124 {ABS}", "$C000: JMP $C124 {ABS}"}, // no label there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(nes::labelOperand(c.line, labels), c.labelled);
        EXPECT_EQ(nes::labelOperand(c.line, Labels{}), c.line);
    }
}

// The listing is the disassembler's own, line for line, with names added; its reads leave the
// controller ports where they were.
TEST(DisassembleLines, TheDisassemblersLinesWithNames) {
    InesImage image;
    image.poke(0x8000, {0x20, 0x10, 0x80, 0xA9, 0x05, 0xD0, 0xF9, 0xAD, 0x16, 0x40});
    test_support::Console console(image);
    Bus& bus = *console.bus;
    Labels labels;
    labels.add("sub", 0x8010);
    labels.add("start", 0x8000);
    bus.controller[0] = 0xA5;
    bus.cpuWrite(Bus::CONTROLLER_1, 1);
    const auto ports = bus.controller_shift;

    const auto lines = nes::disassembleLines(bus, 0x8000, 4, labels);
    EXPECT_EQ(bus.controller_shift, ports);
    ASSERT_EQ(lines.size(), 4u);
    const auto plain = bus.cpu.disassemble(0x8000, 0x800A);
    const char* expected[] = {"$8000: JSR $8010 <sub> {ABS}", "$8003: LDA #$05 {IMM}",
                              "$8005: BNE $F9 [$8000] <start> {REL}", "$8007: LDA $4016 {ABS}"};
    for (std::size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(nes::labelOperand(plain.at(lines[i].addr), labels), lines[i].text);
    }
    EXPECT_EQ(nes::disassembleLines(bus, 0xFFFE, 5, labels).size(), 1u); // BRK #$xx at the very end
}

} // namespace
