#include "support/streams.h"

#include <iostream>

namespace test_support {

CapturedStreams::CapturedStreams()
    : old_out(std::cout.rdbuf(out_text.rdbuf())), old_err(std::cerr.rdbuf(err_text.rdbuf())) {}

CapturedStreams::~CapturedStreams() {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
}

} // namespace test_support
