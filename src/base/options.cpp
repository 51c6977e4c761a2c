/*
 * Parses command-line arguments into variables that the caller has registered by address. The add
 * methods record a name, a kind and an untyped target; parse looks each name up through find and
 * uses the kind to choose how the value is read and which type the target is cast back to. Targets
 * are written as parsing goes along, so those set before a failing argument keep their new values.
 * Registration must therefore come before parse, and usage lists the same table.
 */
#include "base/options.h"

#include <algorithm>
#include <charconv>

namespace kelvra {

const ErrorIdentity errHelpRequested{"Справка по параметрам"};

void OptionSet::addSwitch(std::string name, bool* target, std::string usage) {
  options_.push_back({std::move(name), Kind::flag, target, std::move(usage)});
}

void OptionSet::addText(std::string name, std::string* target, std::string usage) {
  options_.push_back({std::move(name), Kind::text, target, std::move(usage)});
}

void OptionSet::addInteger(std::string name, std::int64_t* target, std::string usage) {
  options_.push_back({std::move(name), Kind::integer, target, std::move(usage)});
}

// With a name registered twice the first entry wins. The pointer refers into options_, so adding
// an option may invalidate it.
const OptionSet::Option* OptionSet::find(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

Result<std::vector<std::string>> OptionSet::parse(std::span<const std::string> args) {
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is an ordinary argument
    if (arg == "--") {
      ++i;
      break;
    }
    ++i;
    // Both "-name" and "--name" leave "name"; "---name" leaves "-name", which is refused next.
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') {
      return fail("некорректный параметр: " + std::string(args[i - 1]));
    }
    const std::size_t eq = arg.find('=');
    // Without "=" eq is npos and the name is the whole rest. Only the first "=" splits, so
    // "-a=b=c" gives a the value "b=c".
    const std::string_view name = arg.substr(0, eq);
    const bool hasValue = eq != std::string_view::npos;
    std::string_view value = hasValue ? arg.substr(eq + 1) : std::string_view();
    const Option* option = find(name);
    // Help is recognised only when no such option is registered, so a program may define its own
    // "h" or "help".
    if (option == nullptr) {
      if (name == "h" || name == "help") return fail(errHelpRequested);
      return fail("неизвестный параметр: -" + std::string(name));
    }
    const auto badValue = [&] {
      return fail("некорректное значение \"" + std::string(value) + "\" параметра -" +
                  std::string(name));
    };
    if (option->kind == Kind::flag) {
      bool on = true;
      if (hasValue) {
        if (value == "true") {
          on = true;
        } else if (value == "false") {
          on = false;
        } else {
          return badValue();
        }
      }
      *static_cast<bool*>(option->target) = on;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) return fail("параметру нужно значение: -" + std::string(name));
      // The next argument is taken even if it starts with "-", so "-n -5" reads as minus five.
      value = args[i++];
    }
    if (option->kind == Kind::text) {
      *static_cast<std::string*>(option->target) = std::string(value);
      continue;
    }
    std::int64_t number = 0;
    const char* begin = value.data();
    const char* end = value.data() + value.size();
    if (begin != end && *begin == '+') {  // from_chars takes only "-"
      ++begin;
      // Without this check "+-5" would pass as -5 once the plus is skipped.
      if (begin != end && *begin == '-') return badValue();
    }
    const auto [stop, ec] = std::from_chars(begin, end, number);
    // A number must use up the whole value: "12x" stops early, and one beyond 64 bits sets ec. The
    // target is written only after this test.
    if (value.empty() || begin == end || ec != std::errc() || stop != end) return badValue();
    *static_cast<std::int64_t*>(option->target) = number;
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

std::string OptionSet::usage() const {
  std::vector<const Option*> sorted;
  // Pointers are sorted rather than the options themselves, which keeps this method const.
  for (const Option& option : options_) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string out = "Использование: " + program_ + " [параметры]\n";
  for (const Option* option : sorted) {
    out += "  -" + option->name;
    if (option->kind == Kind::text) out += " текст";
    if (option->kind == Kind::integer) out += " число";
    out += "\n    \t" + option->usage + "\n";
  }
  return out;
}

}  // namespace kelvra
