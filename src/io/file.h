#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nes {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;

// How much a reader takes from one input: its size, and for text the length of a line (its end, "\n" or
// "\r\n", not counted).
struct ReadLimits {
    std::size_t max_bytes;
    std::size_t max_line;
};

// The limits of each kind of input. The largest iNES image a header can describe is 16 + 512 +
// 255 x 16 KB + 255 x 8 KB bytes, a little under 6 MiB.
constexpr ReadLimits IMAGE_FILE = {8 * MIB, 0};
constexpr ReadLimits SCRIPT_FILE = {4 * MIB, 256 * KIB}; // nes-debug's scripts and standard input, suites
constexpr ReadLimits SYMBOL_FILE = {64 * MIB, 1 * MIB};  // ld65's label and debug files
constexpr ReadLimits LOG_FILE = {256 * MIB, 64 * KIB};   // trace logs
constexpr ReadLimits FONT_FILE = {64 * MIB, 0};

// "8 MiB", "64 KiB", or "1,000 bytes".
std::string sizeText(std::size_t bytes);

// A file opened for reading the one safe way: without blocking (a FIFO or a device never holds the
// open up), and only when it is a regular file of at most `max_bytes`. What went wrong is in `reason()`
// ("not a regular file", "larger than 8 MiB", or the system's words, "No such file or directory"), and
// `message()` says it whole: "cannot read PATH: REASON".
class InputFile {
  public:
    InputFile(const std::string& path, std::size_t max_bytes);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return why.empty(); }
    bool openRefused() const { return refused; } // the system refused the open itself (a missing file)
    const std::string& reason() const { return why; }
    std::string message() const { return "cannot read " + path + ": " + why; }

    int descriptor() const { return fd; }
    uint64_t size() const { return file_size; } // as the file was when it was opened

    // The whole file, read from its start; false, with the reason set, when reading fails or the file
    // has grown past the limit.
    bool readAll(std::string& bytes);

  private:
    std::string path;
    std::size_t limit;
    int fd = -1;
    uint64_t file_size = 0;
    std::string why;
    bool refused = false;
};

// The lines of a text file, checked as InputFile checks it and within the limits. On failure, `error`
// is the whole message: "cannot read PATH: not a regular file", "cannot read PATH: line 3 is longer
// than 256 KiB".
bool readTextFile(const std::string& path, const ReadLimits& limits, std::vector<std::string>& lines,
                  std::string& error);

// The lines of a text already in memory, within the limits, as readTextFile takes them: split at "\n",
// each without its end ("\r\n" counts as one end); `path` names it in the message.
bool readText(std::string_view text, const std::string& path, const ReadLimits& limits,
              std::vector<std::string>& lines, std::string& error);

// The lines of a stream that may never end (standard input, a pipe), one at a time, within the limits:
// once a line is too long or the stream has given `max_bytes`, `next` returns false and `error` says
// which ("line 3 is longer than 256 KiB", "more than 4 MiB in all").
class LineReader {
  public:
    LineReader(std::istream& in, const ReadLimits& limits);
    bool next(std::string& line);
    const std::string& error() const { return why; }
    std::size_t lineNumber() const { return lines; } // of the last line read

  private:
    std::istream& in;
    ReadLimits limits;
    std::size_t total = 0;
    std::size_t lines = 0;
    std::string why;
};

// A file written so that it appears whole or not at all: the bytes go to a new file beside PATH, which
// `finish` renames over PATH. A symbolic link at PATH is replaced, never followed; PATH may be missing, a
// regular file (whose permissions the new one keeps) or a link to one (or to nothing), and anything else
// (a folder, a FIFO, a device) is refused without being opened. Every failed write is kept: `error()`
// has the first, "cannot write PATH: REASON", and `finish` then removes the new file and returns false.
// A file not finished is removed when this goes away.
class OutputFile {
  public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool ok() const { return why.empty(); }
    const std::string& reason() const { return why; }
    std::string message() const { return "cannot write " + path + ": " + why; }

    // Where the text goes; writes after a failure are dropped.
    std::ostream& stream();
    void write(std::string_view bytes);
    // Flushes, syncs and renames the file into place; false (with the reason) when any of that or any
    // write before failed.
    bool finish();

  private:
    class Buffer;
    void fail(const std::string& reason);
    void discard();

    std::string path;
    std::string temp_path;
    int fd = -1;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::ostream> out;
    std::string why;
    bool finished = false;
};

// Writes the whole of `bytes` as OutputFile does; "" when it worked, else the reason.
std::string writeFile(const std::string& path, std::string_view bytes);

} // namespace nes
