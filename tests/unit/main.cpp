// Test main: installs the library's exponential into the plain reference.
#include "unit_common.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new hzu::PlainUsesLibraryExp);
    return RUN_ALL_TESTS();
}
