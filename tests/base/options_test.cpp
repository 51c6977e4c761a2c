#include "base/options.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvra {
namespace {

using test::HasError;

struct Parsed {
  bool probe = false;
  bool check = false;
  std::string catalog = "default";
  std::int64_t parent = 0;
};

OptionSet makeSet(Parsed& p) {
  OptionSet set("prog");
  set.addSwitch("probe", &p.probe, "показать");
  set.addSwitch("check-catalog", &p.check, "проверить");
  set.addText("catalog", &p.catalog, "каталог");
  set.addInteger("update-parent", &p.parent, "процесс");
  return set;
}

TEST(OptionSet, ParsesConventionalSyntax) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool probe;
    bool check;
    const char* catalog;
    std::int64_t parent;
    std::vector<std::string> rest;
  } cases[] = {
      {"nothing keeps defaults", {}, false, false, "default", 0, {}},
      {"one or two dashes", {"-probe", "--check-catalog"}, true, true, "default", 0, {}},
      {"value after =", {"-catalog=a=b.json"}, false, false, "a=b.json", 0, {}},
      {"value as next argument, even one starting with a dash",
       {"--catalog", "-x"},
       false,
       false,
       "-x",
       0,
       {}},
      {"empty value after =", {"-catalog="}, false, false, "", 0, {}},
      {"switch =false turns it off", {"-probe", "-probe=false"}, false, false, "default", 0, {}},
      {"switch =true", {"-probe=true"}, true, false, "default", 0, {}},
      {"switch never takes the next argument",
       {"-probe", "false"},
       true,
       false,
       "default",
       0,
       {"false"}},
      {"stops at the first non-option",
       {"-probe", "release", "-check-catalog"},
       true,
       false,
       "default",
       0,
       {"release", "-check-catalog"}},
      {"stops after --", {"--", "-probe"}, false, false, "default", 0, {"-probe"}},
      {"a lone dash is an argument", {"-", "-probe"}, false, false, "default", 0, {"-", "-probe"}},
      {"integer, negative and with +", {"-update-parent", "-42"}, false, false, "default", -42, {}},
      {"integer after =", {"-update-parent=+1234"}, false, false, "default", 1234, {}},
      {"last one wins", {"-catalog=a", "-catalog=b"}, false, false, "b", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p;
    OptionSet set = makeSet(p);
    auto rest = set.parse(c.args);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    EXPECT_EQ(p.probe, c.probe);
    EXPECT_EQ(p.check, c.check);
    EXPECT_EQ(p.catalog, c.catalog);
    EXPECT_EQ(p.parent, c.parent);
    EXPECT_EQ(*rest, c.rest);
  }
}

TEST(OptionSet, RefusesMalformedArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* diagnostic;
  } cases[] = {
      {"unknown option", {"-probes"}, "неизвестный параметр: -probes"},
      {"names are case-sensitive", {"-Probe"}, "неизвестный параметр: -Probe"},
      {"switch with another word",
       {"-probe=yes"},
       "некорректное значение \"yes\" параметра -probe"},
      {"text without value", {"-catalog"}, "параметру нужно значение: -catalog"},
      {"integer that is not a number",
       {"-update-parent", "12a"},
       "некорректное значение \"12a\" параметра -update-parent"},
      {"integer that overflows",
       {"-update-parent=99999999999999999999"},
       "некорректное значение \"99999999999999999999\" параметра -update-parent"},
      {"empty integer", {"-update-parent="}, "некорректное значение \"\" параметра -update-parent"},
      {"plus and minus",
       {"-update-parent=+-1"},
       "некорректное значение \"+-1\" параметра -update-parent"},
      {"three dashes", {"---probe"}, "некорректный параметр: ---probe"},
      {"no name before =", {"-=x"}, "некорректный параметр: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p;
    OptionSet set = makeSet(p);
    auto rest = set.parse(c.args);
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().message(), c.diagnostic);
  }
}

TEST(OptionSet, HelpIsRecognisedByIdentity) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    SCOPED_TRACE(arg);
    Parsed p;
    OptionSet set = makeSet(p);
    EXPECT_THAT(set.parse(std::vector<std::string>{"-probe", arg}), HasError(errHelpRequested));
  }
}

TEST(OptionSet, UsageListsOptionsAlphabeticallyWithKinds) {
  Parsed p;
  const OptionSet set = makeSet(p);
  EXPECT_EQ(set.usage(),
            "Использование: prog [параметры]\n"
            "  -catalog текст\n    \tкаталог\n"
            "  -check-catalog\n    \tпроверить\n"
            "  -probe\n    \tпоказать\n"
            "  -update-parent число\n    \tпроцесс\n");
}

}  // namespace
}  // namespace kelvra
