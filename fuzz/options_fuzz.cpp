// Command lines, as a user, a shortcut or a previous version of the program passes them: the
// input split at NUL bytes into arguments, parsed against options of every kind. What parses
// is the same when written again as "-name=value" options, and what is left is the arguments'
// own tail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "fuzz_support.h"

namespace {

using namespace kelvra;

struct Values {
  bool probe = false;
  bool version = true;  // a switch on by default, so "=false" is seen
  std::string catalog;
  std::string config = "updater.json";
  std::int64_t parent = 0;
  friend bool operator==(const Values&, const Values&) = default;
};

OptionSet bind(Values& v) {
  OptionSet set("kelvra-updater");
  set.addSwitch("probe", &v.probe, "switch");
  set.addSwitch("version", &v.version, "switch");
  set.addText("catalog", &v.catalog, "text");
  set.addText("config", &v.config, "text");
  set.addInteger("update-parent", &v.parent, "number");
  return set;
}

std::vector<std::string> splitArgs(std::string_view input) {
  std::vector<std::string> args;
  if (input.empty()) return args;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = splitArgs(std::string_view(reinterpret_cast<const char*>(data), size));
  Values v;
  OptionSet set = bind(v);
  auto rest = set.parse(args);
  if (!rest) {
    if (rest.error().message().empty()) violated("a refusal without a message");
    return 0;
  }
  if (rest->size() > args.size() ||
      !std::equal(rest->begin(), rest->end(),
                  args.end() - static_cast<std::ptrdiff_t>(rest->size()))) {
    violated("what is left is not the arguments' tail");
  }

  std::vector<std::string> again = {std::string("-probe=") + (v.probe ? "true" : "false"),
                                    std::string("--version=") + (v.version ? "true" : "false"),
                                    "-catalog=" + v.catalog,
                                    "-config",
                                    v.config,
                                    "-update-parent=" + std::to_string(v.parent),
                                    "--"};
  again.insert(again.end(), rest->begin(), rest->end());
  Values w;
  w.version = false;
  OptionSet second = bind(w);
  auto restAgain = second.parse(again);
  if (!restAgain) violated("the options written again do not parse");
  if (!(w == v)) violated("the options changed when written again");
  if (*restAgain != *rest) violated("the arguments left changed when written again");
  return 0;
}
