// The one reader and the one writer of files (src/io/file.h): what they refuse, the limits, the line
// ends they take, and how a file is replaced.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/file.h"
#include "io/text.h"
#include "support/temp_file.h"

namespace {

using nes::ReadLimits;
using test_support::readFile;
using test_support::TempFile;
namespace fs = std::filesystem;

// Binary mode puts the bytes down as given, CR and NUL included, and opening truncates, so text
// from an earlier row is gone. The stream is a temporary: it is flushed and closed when the
// statement ends, before the code under test opens the file.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, to show that nothing was left behind.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory_iterator is unspecified; sorted, the names can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextNumbers, ThousandsAndSizes) {
    EXPECT_EQ(nes::thousands(0), "0");
    EXPECT_EQ(nes::thousands(999), "999");
    EXPECT_EQ(nes::thousands(24592), "24,592");
    EXPECT_EQ(nes::thousands(1234567), "1,234,567");
    EXPECT_EQ(nes::sizeText(8 * nes::MIB), "8 MiB");
    EXPECT_EQ(nes::sizeText(256 * nes::KIB), "256 KiB");
    // 1000 bytes do not fill one KiB, so the size falls back to plain bytes, grouped as
    // thousands() does it.
    EXPECT_EQ(nes::sizeText(1000), "1,000 bytes");
}

TEST(TextNumbers, PrintableShowsControlCharacters) {
    // The explicit length 3 keeps the NUL in the string; built from the pointer alone it would end
    // after "a".
    EXPECT_EQ(nes::printable(std::string("a\0b", 3)), "a\\x00b");
    // ESC, tab and DEL each become \x and two upper-case hex digits, while the printable "[2J"
    // between them passes through.
    EXPECT_EQ(nes::printable("\x1b[2J\t\x7f"), "\\x1B[2J\\x09\\x7F");
    EXPECT_EQ(nes::printable("caf\xc3\xa9 $C000"), "caf\xc3\xa9 $C000"); // UTF-8 stays as it is
}

TEST(ReadTextFile, LinesWithEitherLineEnd) {
    const TempFile file("text.txt");
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } rows[] = {
        {"empty", "", {}},
        {"LF", "one\ntwo\n", {"one", "two"}},
        {"CRLF", "one\r\ntwo\r\n", {"one", "two"}},
        {"mixed, no end on the last line", "one\r\ntwo\nthree", {"one", "two", "three"}},
        {"blank lines kept", "\n\r\nx\n", {"", "", "x"}},
        {"a CR inside a line is the line's", "a\rb\n", {"a\rb"}},
        {"a NUL is a character", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeText(file.path(), row.text);
        std::vector<std::string> lines;
        std::string error;
        // At most 100 bytes in the file and 10 in a line. The longest line in the table has 5
        // characters, so neither limit plays a part here.
        EXPECT_TRUE(nes::readTextFile(file.str(), {100, 10}, lines, error)) << error;
        EXPECT_EQ(lines, row.lines);
    }
}

// Each row leaves one reason to fail. The 101 bytes have a line limit of 200, so the file limit
// alone can refuse them; the 100 newlines are 100 empty lines, so they test the file limit without
// nearing the line limit. /dev/zero never ends, so it has to be refused by its kind and not by
// reading it through.
TEST(ReadTextFile, RefusesWhatIsNotARegularFileWithinTheLimits) {
    const TempFile file("text.txt");
    const std::string missing = (file.folder() / "missing.txt").string();
    const std::string path = file.str();
    const struct {
        const char* what;
        std::string text; // written to the file first
        // The path to read, which need not be the file just written: the first three rows point
        // elsewhere.
        std::string path;
        ReadLimits limits;
        std::string error;
    } rows[] = {
        {"missing", "", missing, {100, 10}, "cannot read " + missing + ": No such file or directory"},
        {"a folder",
         "",
         file.folder().string(),
         {100, 10},
         "cannot read " + file.folder().string() + ": not a regular file"},
        {"a device", "", "/dev/zero", {100, 10}, "cannot read /dev/zero: not a regular file"},
        {"too large",
         std::string(101, 'x'),
         path,
         {100, 200},
         "cannot read " + path + ": larger than 100 bytes"},
        {"the limit itself", std::string(100, '\n'), path, {100, 10}, ""},
        {"a line too long",
         "1234\n12345\n",
         path,
         {100, 4},
         "cannot read " + path + ": line 2 is longer than 4 bytes"},
        {"the CR of a CRLF is not counted", "1234\r\n", path, {100, 4}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeText(file.path(), row.text);
        std::vector<std::string> lines;
        std::string error;
        // An empty expected error also stands for expected success, so the result and the message
        // are checked against each other.
        EXPECT_EQ(nes::readTextFile(row.path, row.limits, lines, error), row.error.empty());
        EXPECT_EQ(error, row.error);
    }
}

TEST(InputFile, SaysWhetherTheSystemRefusedTheOpen) {
    const TempFile file("image.nes", {1, 2, 3});
    const nes::InputFile missing((file.folder() / "none.nes").string(), 100);
    EXPECT_FALSE(missing.ok());
    // Both opens below fail, but openRefused() tells them apart: true when the system finds no
    // such file, false when the path exists and is turned down for being a folder.
    EXPECT_TRUE(missing.openRefused());
    const nes::InputFile folder(file.folder().string(), 100);
    EXPECT_FALSE(folder.ok());
    EXPECT_FALSE(folder.openRefused());
    EXPECT_EQ(folder.reason(), "not a regular file");
    nes::InputFile image(file.str(), 100);
    std::string bytes;
    ASSERT_TRUE(image.readAll(bytes)) << image.message();
    EXPECT_EQ(bytes, std::string("\x01\x02\x03"));
    EXPECT_EQ(image.size(), 3u);
}

// Line ends count towards the total but not towards the line. In the last row "a\nb\n" takes 4 of
// the 5 bytes; "c" is the fifth and its newline the sixth, so "c" is not delivered. Lines read
// before an error stay valid.
TEST(LineReader, BoundsTheLineAndTheWhole) {
    const struct {
        const char* what;
        std::string input;
        ReadLimits limits;
        std::vector<std::string> lines;
        std::string error;
    } rows[] = {
        {"CRLF and LF", "a\r\nb\nc", {100, 10}, {"a", "b", "c"}, ""},
        {"a line at the limit, with CR", "abcd\r\nx\n", {100, 4}, {"abcd", "x"}, ""},
        {"a line too long ends the reading",
         "ab\nabcde\nx\n",
         {100, 4},
         {"ab"},
         "line 2 is longer than 4 bytes"},
        {"no end to the line at all",
         std::string(10000, 'z'),
         {100000, 16},
         {},
         "line 1 is longer than 16 bytes"},
        {"too much in all", "a\nb\nc\nd\n", {5, 4}, {"a", "b"}, "more than 5 bytes in all"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::istringstream in(row.input);
        nes::LineReader reader(in, row.limits);
        std::vector<std::string> lines;
        // next() returns false both at the end of the input and on an error; only error()
        // afterwards tells which it was.
        for (std::string line; reader.next(line);)
            lines.push_back(line);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(reader.error(), row.error);
    }
}

TEST(OutputFile, WritesANewFileAndLeavesNothingElse) {
    const TempFile file("out.txt");
    // writeFile() returns the error text, so an empty string means success.
    EXPECT_EQ(nes::writeFile(file.str(), "hello\n"), "");
    EXPECT_EQ(readFile(file.path()), "hello\n");
    EXPECT_EQ(folderNames(file.folder()), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(nes::writeFile(file.str(), "again\n"), "");
    EXPECT_EQ(readFile(file.path()), "again\n");
    // The folder is listed after replacing as well as after creating, since either could leave a
    // second file behind.
    EXPECT_EQ(folderNames(file.folder()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, ReplacingAFileKeepsItsPermissions) {
    const TempFile file("out.txt");
    writeText(file.path(), "old");
    // Mode 0640 differs from the 0644 a new file gets under the usual umask of 022, so a
    // replacement with default permissions would show.
    fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(nes::writeFile(file.str(), "new"), "");
    EXPECT_EQ(readFile(file.path()), "new");
    EXPECT_EQ(fs::status(file.path()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A link at the name is replaced by the new file; what it pointed to is untouched.
TEST(OutputFile, ALinkIsReplacedNeverFollowed) {
    const TempFile file("out.png");
    const fs::path victim = file.folder() / "victim.txt";
    writeText(victim, "precious");
    fs::create_symlink(victim, file.path());
    EXPECT_EQ(nes::writeFile(file.str(), "picture"), "");
    // is_symlink() looks at the name itself without following it, so it tells a replaced link from
    // one written through.
    EXPECT_FALSE(fs::is_symlink(file.path()));
    EXPECT_EQ(readFile(file.path()), "picture");
    EXPECT_EQ(readFile(victim), "precious");

    // The same for a link whose target does not exist: writing through it would create "nowhere".
    const fs::path dangling = file.folder() / "dangling.txt";
    fs::create_symlink(file.folder() / "nowhere", dangling);
    EXPECT_EQ(nes::writeFile(dangling.string(), "x"), "");
    EXPECT_FALSE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(file.folder() / "nowhere"));
}

TEST(OutputFile, RefusesWhatIsNotAFileWithoutOpeningIt) {
    const TempFile file("out.txt");
    const fs::path folder = file.folder() / "sub";
    fs::create_directory(folder);
    const fs::path to_device = file.folder() / "stdout-like";
    fs::create_symlink("/dev/null", to_device);
    const struct {
        const char* what;
        std::string path;
        std::string reason;
    } rows[] = {
        {"a folder", folder.string(), "not a regular file"},
        {"a device", "/dev/null", "not a regular file"},
        {"a link to a device", to_device.string(), "not a regular file"},
        {"a missing folder", (file.folder() / "none" / "x.txt").string(), "No such file or directory"},
        {"no name", "", "no file name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        nes::OutputFile out(row.path);
        // write() gives no result to check; the refusal shows in finish(), and reason() and
        // message() still hold it afterwards.
        out.write("data");
        EXPECT_FALSE(out.finish());
        EXPECT_EQ(out.reason(), row.reason);
        EXPECT_EQ(out.message(), "cannot write " + row.path + ": " + row.reason);
    }
    // A link to a device is refused and stays a link, unlike the links to a regular file or to
    // nothing, which are replaced.
    EXPECT_TRUE(fs::is_symlink(to_device));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folderNames(file.folder()), (std::vector<std::string>{"stdout-like", "sub"}));
}

TEST(OutputFile, NothingAppearsUntilItIsFinished) {
    const TempFile file("trace.txt");
    {
        nes::OutputFile out(file.str());
        out.stream() << "line\n";
        // Even flushed data must not show under the final name; only finish() puts it there.
        out.stream().flush();
        EXPECT_FALSE(fs::exists(file.path()));
    }
    EXPECT_TRUE(folderNames(file.folder()).empty()); // dropped unfinished: nothing left
    // An output dropped earlier does not block a new one for the same path.
    nes::OutputFile out(file.str());
    out.stream() << "line\n";
    EXPECT_TRUE(out.finish()) << out.message();
    EXPECT_EQ(readFile(file.path()), "line\n");
}

// A full disk, as a file size limit makes it: the write fails, the file does not appear, the old one
// stays. In a child process, so that the limit binds only there.
TEST(OutputFile, AFailedWriteIsAnErrorAndLeavesTheOldFile) {
    const TempFile file("big.txt");
    writeText(file.path(), "old");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process that exceeds the limit. Ignored, it lets the write
        // fail with EFBIG, whose text is "File too large".
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        nes::OutputFile out(file.str());
        // 1 MiB against a limit of 64 KiB, 16 times what fits, so the write cannot succeed
        // whatever is buffered.
        out.write(std::string(1024 * 1024, 'x'));
        const bool finished = out.finish();
        // The child must end here: returning would carry on with the remaining tests in a second
        // process. _exit() also skips the exit handlers and stdio buffers copied from the parent.
        // Code 0 means that finish() failed and for the expected reason.
        _exit(!finished && out.reason() == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only if the child exited by itself; a child killed by a signal
    // fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(file.path()), "old");
    EXPECT_EQ(folderNames(file.folder()), std::vector<std::string>{"big.txt"});
}

} // namespace
