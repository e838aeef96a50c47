#include "base/resolve.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace morvane {
namespace {

TEST(PathIsWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool strictly;
    bool or_equal;
  };
  const Case cases[] = {
      {"/g/a", "/g", true, true},
      {"/g/a/b", "/g/", true, true},
      {"/g", "/g", false, true},
      {"/g/", "/g", false, true},
      {"/gx/a", "/g", false, false},
      {"/a", "/g", false, false},
      {"/", "/g", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_within(c.path, c.root, false), c.strictly) << c.path << " in " << c.root;
    EXPECT_EQ(path_is_within(c.path, c.root, true), c.or_equal) << c.path << " in " << c.root;
  }
}

TEST(PathIsWithin, LetterCaseWhereNamesIgnoreIt) {
  EXPECT_EQ(path_is_within(path_from_utf8("/G/\xC3\x84/x"), path_from_utf8("/g/\xC3\xA4"), false),
            paths_ignore_case());
}

}  // namespace
}  // namespace morvane
