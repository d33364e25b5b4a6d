// Helpers for table-driven tests: every case struct has a `name`, which names the generated
// test and is what a failure prints for the case.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace vesperine::testing {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// Prints a case as its name. A test file brings it into the namespace of its case structs
// (`using testing::operator<<;`), where argument-dependent lookup finds it.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
  return os << c.name;
}

}  // namespace vesperine::testing
