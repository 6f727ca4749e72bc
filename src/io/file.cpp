#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <system_error>

#include "text.h"

namespace nes {

namespace {

// The system's words for an error number (strerror's, but safe on several threads).
std::string systemReason(int error) {
    return std::system_category().message(error);
}

std::string lineTooLong(std::size_t line, std::size_t max_line) {
    return "line " + thousands(line) + " is longer than " + sizeText(max_line);
}

// The folder a path names its file in ("." for a bare name), and the file's name.
std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether PATH may be replaced by a new file: "" when it may (`keep_mode` then says whether the new file
// takes `mode` from the regular file there), else why not. Nothing is opened, so a FIFO cannot block.
std::string replaceable(const std::string& path, bool& keep_mode, mode_t& mode) {
    keep_mode = false;
    struct stat found {};
    if (lstat(path.c_str(), &found) != 0)
        return errno == ENOENT ? "" : systemReason(errno);
    if (S_ISREG(found.st_mode)) {
        keep_mode = true;
        mode = found.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
        return "";
    }
    if (S_ISLNK(found.st_mode)) {
        // The link itself is replaced. One that leads to something other than a file (a terminal, a
        // pipe, a device: /dev/stdout) was surely meant to be written through, which is refused instead.
        struct stat target {};
        if (stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode))
            return "";
    }
    return "not a regular file";
}

} // namespace

std::string sizeText(std::size_t bytes) {
    if (bytes >= MIB && bytes % MIB == 0)
        return std::to_string(bytes / MIB) + " MiB";
    if (bytes >= KIB && bytes % KIB == 0)
        return std::to_string(bytes / KIB) + " KiB";
    return thousands(bytes) + " bytes";
}

// ---- Reading ---------------------------------------------------------------------------------------

InputFile::InputFile(const std::string& file, std::size_t max_bytes) : path(file), limit(max_bytes) {
    fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = systemReason(errno);
        refused = true;
        return;
    }
    struct stat found {};
    if (fstat(fd, &found) != 0) {
        why = systemReason(errno);
    } else if (!S_ISREG(found.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<uint64_t>(found.st_size) > limit) {
        why = "larger than " + sizeText(limit);
    } else {
        file_size = static_cast<uint64_t>(found.st_size);
        return;
    }
    ::close(fd);
    fd = -1;
}

InputFile::~InputFile() {
    if (fd >= 0)
        ::close(fd);
}

bool InputFile::readAll(std::string& bytes) {
    bytes.clear();
    if (!ok())
        return false;
    // The size from fstat is a hint: the file may have changed since. Reading stops one byte past the
    // limit, which is enough to tell that it is over.
    bytes.resize(static_cast<std::size_t>(file_size) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (bytes.size() > limit)
                break;
            bytes.resize(std::min(limit + 1, bytes.size() * 2));
        }
        const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = systemReason(errno);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) {
        why = "larger than " + sizeText(limit);
        bytes.clear();
        return false;
    }
    bytes.resize(got);
    return true;
}

namespace {

// Splits text into lines; false, with the number of the first that is too long, when one is.
bool splitLines(std::string_view text, std::size_t max_line, std::vector<std::string>& lines,
                std::size_t& bad_line) {
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            end--;
        if (end - start > max_line) {
            bad_line = lines.size() + 1;
            lines.clear();
            return false;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = next;
    }
    return true;
}

} // namespace

bool readText(std::string_view text, const std::string& path, const ReadLimits& limits,
              std::vector<std::string>& lines, std::string& error) {
    std::size_t bad_line = 0;
    if (text.size() > limits.max_bytes) {
        error = "cannot read " + path + ": larger than " + sizeText(limits.max_bytes);
        return false;
    }
    if (!splitLines(text, limits.max_line, lines, bad_line)) {
        error = "cannot read " + path + ": " + lineTooLong(bad_line, limits.max_line);
        return false;
    }
    return true;
}

bool readTextFile(const std::string& path, const ReadLimits& limits, std::vector<std::string>& lines,
                  std::string& error) {
    lines.clear();
    InputFile file(path, limits.max_bytes);
    std::string text;
    if (!file.readAll(text)) {
        error = file.message();
        return false;
    }
    return readText(text, path, limits, lines, error);
}

LineReader::LineReader(std::istream& stream, const ReadLimits& read_limits)
    : in(stream), limits(read_limits) {}

bool LineReader::next(std::string& line) {
    line.clear();
    std::streambuf* const source = in.rdbuf();
    if (!why.empty() || !source)
        return false;
    bool any = false;
    while (true) {
        const int c = source->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            if (!any)
                return false;
            break;
        }
        any = true;
        if (++total > limits.max_bytes) {
            why = "more than " + sizeText(limits.max_bytes) + " in all";
            line.clear();
            return false;
        }
        if (c == '\n')
            break;
        // One more than the limit may be the '\r' of a "\r\n".
        if (line.size() > limits.max_line) {
            why = lineTooLong(lines + 1, limits.max_line);
            line.clear();
            return false;
        }
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > limits.max_line) {
        why = lineTooLong(lines + 1, limits.max_line);
        line.clear();
        return false;
    }
    lines++;
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------------

// The stream's buffer: full, flushed or synced, it writes to the file's descriptor, keeping the first
// error.
class OutputFile::Buffer : public std::streambuf {
  public:
    explicit Buffer(OutputFile& owner) : file(owner) { setp(space, space + sizeof space); }

  protected:
    int_type overflow(int_type c) override {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        setp(space, space + sizeof space);
        while (left > 0 && file.ok()) {
            const ssize_t n = ::write(file.fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                file.fail(n < 0 ? systemReason(errno) : "nothing written");
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return file.ok();
    }

    OutputFile& file;
    char space[64 * 1024];
};

OutputFile::OutputFile(const std::string& file) : path(file) {
    if (file.empty()) {
        why = "no file name";
        return;
    }
    bool keep_mode = false;
    mode_t mode = 0;
    why = replaceable(path, keep_mode, mode);
    if (!why.empty())
        return;

    // A new name in the same folder (so that the rename stays on one file system), made here and nowhere
    // else: O_EXCL refuses anything already there, a link included.
    const std::string folder = parentFolder(path);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp_path = folder + "/.nes-" + hex(random(), 8) + ".tmp";
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            why = systemReason(errno);
            temp_path.clear();
            return;
        }
    }
    if (fd < 0) {
        why = "no free name for a temporary file";
        temp_path.clear();
        return;
    }
    if (keep_mode)
        fchmod(fd, mode);
    buffer = std::make_unique<Buffer>(*this);
    out = std::make_unique<std::ostream>(buffer.get());
}

OutputFile::~OutputFile() {
    discard();
}

std::ostream& OutputFile::stream() {
    if (!out) {
        // A file that could not be made still has a stream, which takes nothing.
        out = std::make_unique<std::ostream>(nullptr);
    }
    return *out;
}

void OutputFile::write(std::string_view bytes) {
    stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void OutputFile::fail(const std::string& reason) {
    if (why.empty())
        why = reason;
}

bool OutputFile::finish() {
    if (finished)
        return ok();
    finished = true;
    if (fd < 0)
        return false;
    stream().flush();
    if (ok() && fsync(fd) != 0)
        fail(systemReason(errno));
    if (::close(fd) != 0)
        fail(systemReason(errno));
    fd = -1;
    if (ok() && std::rename(temp_path.c_str(), path.c_str()) != 0)
        fail(systemReason(errno));
    if (!ok())
        ::unlink(temp_path.c_str());
    temp_path.clear();
    return ok();
}

void OutputFile::discard() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temp_path.empty()) {
        ::unlink(temp_path.c_str());
        temp_path.clear();
    }
}

std::string writeFile(const std::string& path, std::string_view bytes) {
    OutputFile file(path);
    file.write(bytes);
    file.finish();
    return file.reason();
}

} // namespace nes
