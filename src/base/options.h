// A conventional command-line option parser: "-name" or "--name", a value after "=" or as
// the next argument, switches that also take "=true"/"=false"; parsing stops at the first
// argument that is not an option, or after "--".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra {

// "-h" or "-help" was given: the caller prints the usage and ends successfully.
extern const ErrorIdentity errHelpRequested;

class OptionSet {
 public:
  explicit OptionSet(std::string program) : program_(std::move(program)) {}

  // Targets keep their values as defaults and must outlive the set.
  void addSwitch(std::string name, bool* target, std::string usage);
  void addText(std::string name, std::string* target, std::string usage);
  void addInteger(std::string name, std::int64_t* target, std::string usage);

  // The arguments left after the options. A malformed argument gives a one-line diagnostic.
  [[nodiscard]] Result<std::vector<std::string>> parse(std::span<const std::string> args);

  // Every option in alphabetical order with its value kind and usage text.
  [[nodiscard]] std::string usage() const;

 private:
  enum class Kind { flag, text, integer };
  struct Option {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
  };
  [[nodiscard]] const Option* find(std::string_view name) const;

  std::string program_;
  std::vector<Option> options_;
};

}  // namespace kelvra
