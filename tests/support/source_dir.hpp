#pragma once

namespace testing_support {

// The source tree the tests were built from (the local cloud starts from it).
const char* SourceDir();

}  // namespace testing_support
