#pragma once
// Names each instance of a parameterised test after its case's `name`, so that a failure says which
// case failed and one case can be picked with --gtest_filter.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace testsupport
