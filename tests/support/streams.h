#pragma once

#include <sstream>
#include <streambuf>
#include <string>

namespace test_support {

// Standard output and standard error (std::cout and std::cerr), captured for as long as this lives.
class CapturedStreams {
  public:
    CapturedStreams();
    ~CapturedStreams();
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    std::string out() const { return out_text.str(); }
    std::string err() const { return err_text.str(); }

  private:
    std::ostringstream out_text;
    std::ostringstream err_text;
    std::streambuf* old_out;
    std::streambuf* old_err;
};

} // namespace test_support
