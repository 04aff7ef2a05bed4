#include "app/cli/parser.h"

#include <filesystem>

#include "app/cli/utf8.h"

namespace vantoria_app::cli {

std::optional<std::string> Matches::get(const std::string& id) const {
  auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

namespace {

const char* const kHelpAbout = "Print this message or the help of the given subcommand(s)";
constexpr size_t kMaxAlignedLeft = 32;  // longer left columns put their help on the next line

std::string option_display(const OptionDef& option) {
  std::string text = "--" + option.long_name;
  if (!option.is_flag()) text += " <" + option.value_name + ">";
  return text;
}

std::string positional_display(const PositionalDef& positional) {
  return positional.required ? "<" + positional.value_name + ">" : "[" + positional.value_name + "]";
}

std::string usage_line(const std::vector<const CommandDef*>& path, const std::string& bin_name) {
  std::string usage = bin_name;
  for (size_t i = 1; i < path.size(); ++i) usage += " " + path[i]->name;
  usage += " [OPTIONS]";
  const CommandDef& command = *path.back();
  for (const auto& positional : command.positionals) usage += " " + positional_display(positional);
  if (!command.subcommands.empty()) {
    usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return usage;
}

struct HelpRow {
  std::string left;
  std::string right;
};

void append_rows(std::string& out, const std::vector<HelpRow>& rows) {
  size_t width = 0;
  for (const auto& row : rows) {
    if (row.left.size() <= kMaxAlignedLeft) width = std::max(width, row.left.size());
  }
  for (const auto& row : rows) {
    out += "  " + row.left;
    if (row.right.empty()) {
      out += "\n";
    } else if (row.left.size() > kMaxAlignedLeft) {
      out += "\n" + std::string(width + 4, ' ') + row.right + "\n";
    } else {
      out += std::string(width - row.left.size() + 2, ' ') + row.right + "\n";
    }
  }
}

HelpRow option_row(const OptionDef& option) {
  std::string left = option.short_name ? std::string("-") + option.short_name + ", " : "    ";
  std::string right = option.help;
  if (option.default_value) right += " [default: " + *option.default_value + "]";
  return {left + option_display(option), right};
}

// A failed parse: the message, the usage of the command reached, and the hint to the help.
ParseOutput usage_error(const std::string& message, const std::vector<const CommandDef*>& path,
                        const std::string& bin_name) {
  ParseOutput output;
  output.exit_code = 2;
  output.err = "error: " + message + "\n\nUsage: " + usage_line(path, bin_name) +
               "\n\nFor more information, try '--help'.\n";
  return output;
}

ParseOutput print_out(std::string text) {
  ParseOutput output;
  output.exit_code = 0;
  output.out = std::move(text);
  return output;
}

std::optional<std::string> check_value(const OptionDef& option, const std::string& value) {
  if (option.kind != ValueKind::Unsigned32) return std::nullopt;
  std::string reason;
  if (value.empty()) {
    reason = "cannot parse integer from empty string";
  } else if (value.find_first_not_of("0123456789") != std::string::npos) {
    reason = "invalid digit found in string";
  } else {
    // Leading zeros are part of a whole number, not of its size.
    const size_t first = value.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : value.substr(first);
    if (digits.size() > 10 || std::stoull(digits) > 0xFFFFFFFFull) reason = "number too large to fit in target type";
  }
  if (reason.empty()) return std::nullopt;
  return "invalid value '" + value + "' for '" + option_display(option) + "': " + reason;
}

class Parser {
 public:
  Parser(const CommandDef& root, const std::vector<std::string>& args) : args_(args) {
    bin_name_ = args.empty() ? root.name : std::filesystem::path(args[0]).filename().string();
    if (bin_name_.empty()) bin_name_ = root.name;
    result_.command = root.name;
    path_.push_back(&root);
    levels_.push_back(&result_);
  }

  ParseOutput run() {
    next_ = 1;
    while (next_ < args_.size()) {
      const std::string arg = args_[next_++];
      std::optional<ParseOutput> early;
      if (only_positionals_) {
        early = take_free_word(arg);
      } else if (arg == "--") {
        only_positionals_ = true;
      } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        early = take_long(arg);
      } else if (arg.size() > 1 && arg[0] == '-') {
        early = take_short(arg);
      } else {
        early = take_free_word(arg);
      }
      if (early) return std::move(*early);
    }
    return finish();
  }

 private:
  struct Found {
    const OptionDef* option = nullptr;
    Matches* level = nullptr;
  };

  // The current command's own options, then the global options of the commands above it.
  template <typename Pred>
  std::optional<Found> find_option(Pred matches) {
    for (size_t depth = path_.size(); depth-- > 0;) {
      const bool innermost = depth + 1 == path_.size();
      for (const auto& option : path_[depth]->options) {
        if ((innermost || option.global) && matches(option)) return Found{&option, levels_[depth]};
      }
    }
    return std::nullopt;
  }

  bool at_top() const { return path_.size() == 1; }

  // Texts must be valid UTF-8; a path may hold any name the system allows.
  ParseOutput invalid_utf8() const {
    return usage_error("invalid UTF-8 was detected in one or more arguments", path_, bin_name_);
  }

  std::optional<ParseOutput> take_long(const std::string& arg) {
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (!is_valid_utf8(name)) return invalid_utf8();
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = arg.substr(eq + 1);

    if (name == "help" && !attached) return print_out(render_help(path_, bin_name_));
    if (name == "version" && at_top() && !attached) return print_out(version_text());

    auto found = find_option([&](const OptionDef& o) { return o.long_name == name; });
    if (!found) {
      return usage_error("unexpected argument '" + (attached ? "--" + name : arg) + "' found",
                         path_, bin_name_);
    }
    return store(*found, attached);
  }

  std::optional<ParseOutput> take_short(const std::string& arg) {
    for (size_t pos = 1; pos < arg.size(); ++pos) {
      const char letter = arg[pos];
      if (static_cast<unsigned char>(letter) >= 0x80) return invalid_utf8();
      if (letter == 'h') return print_out(render_help(path_, bin_name_));
      if (letter == 'V' && at_top()) return print_out(version_text());
      auto found = find_option([&](const OptionDef& o) { return o.short_name == letter; });
      if (!found) {
        return usage_error(std::string("unexpected argument '-") + letter + "' found", path_,
                           bin_name_);
      }
      if (found->option->is_flag()) {
        if (auto error = store(*found, std::nullopt)) return error;
        continue;
      }
      // A value option takes the rest of the word ("-pSECRET", "-p=SECRET") or the next word.
      std::optional<std::string> attached;
      if (pos + 1 < arg.size()) {
        attached = arg.substr(arg[pos + 1] == '=' ? pos + 2 : pos + 1);
      }
      return store(*found, attached);
    }
    return std::nullopt;
  }

  std::optional<ParseOutput> store(const Found& found, std::optional<std::string> attached) {
    const OptionDef& option = *found.option;
    if (found.level->has(option.id)) {
      return usage_error("the argument '" + option_display(option) +
                             "' cannot be used multiple times",
                         path_, bin_name_);
    }
    if (option.is_flag()) {
      if (attached) {
        return usage_error("unexpected value '" + *attached + "' for '" + option_display(option) +
                               "' found; no more were expected",
                           path_, bin_name_);
      }
      found.level->values[option.id] = "true";
      return std::nullopt;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (next_ < args_.size() && !looks_like_option(args_[next_])) {
      value = args_[next_++];
    } else {
      return usage_error("a value is required for '" + option_display(option) +
                             "' but none was supplied",
                         path_, bin_name_);
    }
    if (option.kind != ValueKind::Path && !is_valid_utf8(value)) return invalid_utf8();
    if (auto error = check_value(option, value)) return usage_error(*error, path_, bin_name_);
    found.level->values[option.id] = value;
    return std::nullopt;
  }

  static bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
  }

  std::optional<ParseOutput> take_free_word(const std::string& word) {
    const CommandDef& command = *path_.back();
    Matches& level = *levels_.back();
    if (!is_valid_utf8(word)) {
      const bool path_next = level.positionals.size() < command.positionals.size() &&
                             command.positionals[level.positionals.size()].kind == ValueKind::Path;
      if (!path_next) return invalid_utf8();
      level.positionals.push_back(word);
      return std::nullopt;
    }
    if (!only_positionals_ && !command.subcommands.empty()) {
      if (word == "help") return help_subcommand();
      if (const CommandDef* sub = command.find_subcommand(word)) {
        level.sub = std::make_unique<Matches>();
        level.sub->command = sub->name;
        path_.push_back(sub);
        levels_.push_back(level.sub.get());
        return std::nullopt;
      }
      if (command.positionals.empty()) {
        return usage_error("unrecognized subcommand '" + word + "'", path_, bin_name_);
      }
    }
    if (level.positionals.size() < command.positionals.size()) {
      level.positionals.push_back(word);
      return std::nullopt;
    }
    return usage_error("unexpected argument '" + word + "' found", path_, bin_name_);
  }

  // `help [COMMAND]...`: the remaining words name the subcommand whose help is wanted.
  ParseOutput help_subcommand() {
    std::vector<const CommandDef*> target = path_;
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      const CommandDef* sub = target.back()->find_subcommand(word);
      if (!sub) return usage_error("unrecognized subcommand '" + word + "'", target, bin_name_);
      target.push_back(sub);
    }
    return print_out(render_help(target, bin_name_));
  }

  ParseOutput finish() {
    const CommandDef& command = *path_.back();
    const Matches& level = *levels_.back();
    if (command.subcommand_required && !level.sub) {
      ParseOutput output;
      output.exit_code = 2;
      output.err = render_help(path_, bin_name_);
      return output;
    }
    std::string missing;
    for (size_t i = level.positionals.size(); i < command.positionals.size(); ++i) {
      if (command.positionals[i].required) {
        missing += "\n  " + positional_display(command.positionals[i]);
      }
    }
    if (!missing.empty()) {
      return usage_error("the following required arguments were not provided:" + missing, path_,
                         bin_name_);
    }
    for (size_t depth = 0; depth < path_.size(); ++depth) {
      for (const auto& option : path_[depth]->options) {
        if (option.default_value && !levels_[depth]->has(option.id)) {
          levels_[depth]->values[option.id] = *option.default_value;
        }
      }
    }
    ParseOutput output;
    output.matches = std::move(result_);
    return output;
  }

  std::string version_text() const { return path_.front()->name + " " + path_.front()->version + "\n"; }

  const std::vector<std::string>& args_;
  std::string bin_name_;
  std::vector<const CommandDef*> path_;
  std::vector<Matches*> levels_;
  Matches result_;
  size_t next_ = 1;
  bool only_positionals_ = false;
};

}  // namespace

ParseOutput parse_arguments(const CommandDef& root, const std::vector<std::string>& args) {
  return Parser(root, args).run();
}

std::string render_help(const std::vector<const CommandDef*>& path, const std::string& bin_name) {
  const CommandDef& command = *path.back();
  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += "Usage: " + usage_line(path, bin_name) + "\n";

  if (!command.subcommands.empty()) {
    std::vector<HelpRow> rows;
    for (const auto& sub : command.subcommands) rows.push_back({sub.name, sub.about});
    rows.push_back({"help", kHelpAbout});
    out += "\nCommands:\n";
    append_rows(out, rows);
  }
  if (!command.positionals.empty()) {
    std::vector<HelpRow> rows;
    for (const auto& positional : command.positionals) {
      rows.push_back({positional_display(positional), positional.help});
    }
    out += "\nArguments:\n";
    append_rows(out, rows);
  }

  std::vector<HelpRow> rows;
  for (const auto& option : command.options) rows.push_back(option_row(option));
  for (size_t depth = path.size() - 1; depth-- > 0;) {
    for (const auto& option : path[depth]->options) {
      if (option.global) rows.push_back(option_row(option));
    }
  }
  rows.push_back({"-h, --help", "Print help"});
  if (path.size() == 1 && !command.version.empty()) rows.push_back({"-V, --version", "Print version"});
  out += "\nOptions:\n";
  append_rows(out, rows);
  return out;
}

}  // namespace vantoria_app::cli
