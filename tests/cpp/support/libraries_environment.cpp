// Every test runs with the program's libraries registered, as the module runs once it is imported.

#include <gtest/gtest.h>

#include "system/libraries.h"

namespace {

class LibrariesEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override { pelmanor::register_libraries(); }
};

[[maybe_unused]] ::testing::Environment* const kLibraries =
    ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

}  // namespace
