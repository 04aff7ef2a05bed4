#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantoria_app::cli {

// What an option's value must look like; the parser checks the form only.
enum class ValueKind : uint8_t { Text, Path, Unsigned32 };

// One declared option. An empty value_name makes it a flag.
struct OptionDef {
  std::string id;          // key in the parse result
  std::string long_name;   // without the leading "--"
  char short_name = 0;     // 0 when there is no short form
  std::string value_name;  // placeholder shown in help; empty for a flag
  std::string help;
  std::optional<std::string> default_value;
  ValueKind kind = ValueKind::Text;
  bool global = false;  // accepted and listed at every level below its command

  bool is_flag() const { return value_name.empty(); }
};

struct PositionalDef {
  std::string id;
  std::string value_name;
  std::string help;
  bool required = false;
  ValueKind kind = ValueKind::Text;
};

// A command or subcommand, its options, positionals and subcommands, in declaration order.
struct CommandDef {
  std::string name;
  std::string about;
  std::string version;  // only the top level has one
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;  // with help on stderr when none is given

  const CommandDef* find_subcommand(std::string_view word) const {
    for (const auto& sub : subcommands) {
      if (sub.name == word) return &sub;
    }
    return nullptr;
  }
};

}  // namespace vantoria_app::cli
