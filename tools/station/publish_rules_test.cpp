#include "tools/station/publish_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(NameProblemTest, NamesWhatAWindowsFolderCannotHold) {
  const struct {
    std::string path;
    std::string problem;  // empty: publishable
  } cases[] = {
      {"Content/Paks/中文 1.pak", ""},
      {"a.b.c", ""},
      {"console.log", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"xCON", ""},
      {"part", ""},
      {"a.partial", ""},
      {"a.part.txt", ""},
      {"a\x7F", ""},  // DEL is a name character on Windows
      {"a\\b", "holds '\\', which the updater takes for a folder separator"},
      {"c:d", "holds ':', which Windows does not allow in a name"},
      {"a<b", "holds '<', which Windows does not allow in a name"},
      {"a>b", "holds '>', which Windows does not allow in a name"},
      {"say \"hi\"", "holds '\"', which Windows does not allow in a name"},
      {"a|b", "holds '|', which Windows does not allow in a name"},
      {"why?", "holds '?', which Windows does not allow in a name"},
      {"dir/*.txt", "holds '*', which Windows does not allow in a name"},
      {"a\nb", "holds the control character U+000A, which Windows does not allow in a name"},
      {"x\x1F", "holds the control character U+001F, which Windows does not allow in a name"},
      {"CON", "'CON' is a device name on Windows"},
      {"con.txt", "'con.txt' is a device name on Windows"},
      {"Saved/Prn.sav", "'Prn.sav' is a device name on Windows"},
      {"aux.tar.gz", "'aux.tar.gz' is a device name on Windows"},
      {"nul", "'nul' is a device name on Windows"},
      {"NUL/readme", "'NUL' is a device name on Windows"},
      {"com0", "'com0' is a device name on Windows"},
      {"Com7.dll", "'Com7.dll' is a device name on Windows"},
      {"lpt9", "'lpt9' is a device name on Windows"},
      {"LPT\xC2\xB3.x", "'LPT\xC2\xB3.x' is a device name on Windows"},
      {"com\xC2\xB2", "'com\xC2\xB2' is a device name on Windows"},
      {"CONIN$", "'CONIN$' is a device name on Windows"},
      {"conout$.txt", "'conout$.txt' is a device name on Windows"},
      {"readme.", "'readme.' ends in '.', which Windows drops"},
      {"Data./x", "'Data.' ends in '.', which Windows drops"},
      {"dir /x", "'dir ' ends in a space, which Windows drops"},
      {"a.pak.part", "ends in '.part', which the updater keeps for its own files"},
      {"A.PAK.Part", "ends in '.Part', which the updater keeps for its own files"},
      {"old.part/a.pak", "ends in '.part', which the updater keeps for its own files"},
      {"Updater.exe.nodrel_prev", "ends in '.nodrel_prev', which the updater keeps for its own files"},
      {"bad\xFF", "not valid UTF-8"},
      {"morvane-packs", "'morvane-packs' is the name of the folder the station publishes packs in"},
      {"Morvane-Packs/a.pack", "'Morvane-Packs' is the name of the folder the station publishes packs in"},
      {"MORVANE-PACKS/x/y", "'MORVANE-PACKS' is the name of the folder the station publishes packs in"},
      {"Data/morvane-packs/a.pack", ""},  // only the top is the station's
      {"morvane-packs.txt", ""},
      {"morvane-packs2/a", ""},
      {"morvane_trust.json", "is the name of the updater's record of the builds it accepted, kept beside it"},
      {"Morvane_Trust.JSON", "is the name of the updater's record of the builds it accepted, kept beside it"},
      {"morvane_trust.json.part", "ends in '.part', which the updater keeps for its own files"},
      {"Saved/morvane_trust.json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_problem(c.path).value_or(""), c.problem) << c.path;
}

// Windows folds letter case beyond ASCII, as NTFS's own table does.
TEST(WindowsCaseKeyTest, FoldsLetterCaseBeyondAscii) {
  EXPECT_EQ(windows_case_key("Readme.TXT"), windows_case_key("README.txt"));
  EXPECT_EQ(windows_case_key("Ärger/Ω.pak"), windows_case_key("äRGER/ω.PAK"));
  EXPECT_EQ(windows_case_key("Привет"), windows_case_key("пРИВЕТ"));
  EXPECT_EQ(windows_case_key("中文"), "中文");
  EXPECT_NE(windows_case_key("a.txt"), windows_case_key("b.txt"));
  EXPECT_NE(windows_case_key("a/b"), windows_case_key("a-b"));
}

TEST(NameProblemsTest, NamesEveryFileAndEachCaseClashWhole) {
  const std::vector<std::string> paths = {"Data/x.bin", "Paks/A.pak", "Paks/a.PAK", "Paks/b.pak",
                                          "data",       "paks/a.pak", "x<y",        "z/CON"};
  EXPECT_EQ(name_problems(paths),
            (std::vector<std::string>{
                "'Paks/A.pak', 'Paks/a.PAK', 'paks/a.pak': the same name when letter case is ignored, as on "
                "Windows",
                "'data': the same name as the folder 'Data' when letter case is ignored, as on Windows",
                "'x<y': holds '<', which Windows does not allow in a name",
                "'z/CON': 'CON' is a device name on Windows",
            }));
  EXPECT_TRUE(name_problems({"a", "b/c", "B/d"}).empty());  // folders that merge on Windows hold no clash
}

}  // namespace
}  // namespace morvane
