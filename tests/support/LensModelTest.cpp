#include "LensModelTest.h"

#include "TestModels.h"

namespace qel::test {

std::string LensModelTest::config(const std::string& more) const {
    return TestModels::lensConfig(dir_, port_.path(), more);
}

}  // namespace qel::test
