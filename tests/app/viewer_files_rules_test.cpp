// The file manager's pure rules: entry order, sizes, paths, filter, sort, shortcuts, clicks,
// rename steps, drops and listing replies.

#include <gtest/gtest.h>

#include "app/viewer_files/file_manager_state.h"
#include "app/viewer_files/file_pane.h"
#include "app/viewer_files/file_rules.h"

namespace vantoria_app::viewer_files {
namespace {

wire::FileEntry file(std::string name, uint64_t size = 0, uint64_t modified = 0) {
  return wire::FileEntry{std::move(name), false, size, modified};
}
wire::FileEntry folder(std::string name) { return wire::FileEntry{std::move(name), true, 0, 0}; }

TEST(FileManagerRules, CompareFileEntries) {
  struct Case {
    uint8_t column;
    bool ascending;
    wire::FileEntry a;
    wire::FileEntry b;
    bool a_first;
  } cases[] = {
      {kSortName, true, folder("z"), file("a"), true},  // folders first in both directions
      {kSortName, false, folder("a"), file("z"), true},
      {kSortName, false, file("z"), folder("a"), false},
      {kSortSize, false, folder("pasta"), file("enorme", 1u << 30), true},
      {kSortName, true, file("b"), file("a"), false},
      {kSortName, true, file("abc"), file("abcd"), true},  // a prefix goes first
      {kSortName, false, file("abc"), file("abcd"), false},
      {kSortName, true, file("Relatório"), file("relatório"), false},  // only case differs: equal
      {kSortName, true, file("relatório"), file("Relatório"), false},
      {kSortName, true, file("Éclair"), file("ecole"), false},  // "é" (C3 A9) after "e" byte by byte
      {kSortName, true, file("ΩMEGA"), file("αλφα"), false},    // ω after α
      {kSortName, true, file("Ярослав"), file("андрей"), false},
      {kSortName, true, file("ЯРОСЛАВ"), file("ярослав"), false},
      {kSortName, true, file("STRAẞE"), file("straße"), false},  // the capital sharp s lowers to ß
      {kSortName, true, file("straße"), file("strasse"), false},  // ß (C3 9F) after "s"
      {kSortName, true, file("東京"), file("大阪"), false},        // CJK by UTF-8 bytes: E6 > E5
      {kSortName, true, file("😀 foto"), file("zeta"), false},     // F0 after ASCII
      {kSortSize, true, file("b", 10), file("a", 10), false},      // equal sizes: by name
      {kSortSize, false, file("a", 10), file("b", 10), false},     // reversed in descending order
      {kSortSize, true, file("b", 9), file("a", 10), true},
      {kSortModified, true, file("a", 0, 200), file("b", 0, 100), false},
      {kSortModified, false, file("a", 0, 200), file("b", 0, 100), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_file_entries(c.column, c.ascending, c.a, c.b), c.a_first)
        << c.a.name << " / " << c.b.name << " column " << int(c.column) << (c.ascending ? " asc" : " desc");
  }
}

TEST(FileManagerRules, PaneSortIsStableAndFlips) {
  FilePane pane;
  set_pane_listing(pane, wire::DirListing{"/d", "/", {file("b.txt", 5), file("A", 7), file("a", 7), folder("Zeta"),
                                                      file("c", 5), folder("alfa")}});
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : pane.entries) out.push_back(e.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"alfa", "Zeta", "A", "a", "b.txt", "c"}));
  choose_sort_column(pane, kSortSize);
  choose_sort_column(pane, kSortSize);  // size, descending
  EXPECT_FALSE(pane.ascending);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zeta", "alfa", "A", "a", "c", "b.txt"}));
  pane.selection = 1;
  choose_sort_column(pane, kSortName);
  EXPECT_TRUE(pane.ascending);
  EXPECT_FALSE(pane.selection);
}

TEST(FileManagerRules, HumanSize) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},          {512, "512 B"},      {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {5368709120, "5.0 GB"},
      {5ull << 40, "5120.0 GB"}, {3072, "3.0 KB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(human_size(bytes), want) << bytes;
}

TEST(FileManagerRules, PathsLabelsAndFilter) {
  FilePane roots;
  set_pane_listing(roots, wire::DirListing{"", std::nullopt, {folder("/"), folder("Documentos — /home/ana/Documentos")}});
  EXPECT_FALSE(roots.folder);
  EXPECT_EQ(roots.path_text, "");
  EXPECT_EQ(entry_path(roots, roots.entries[0]), "/");
  EXPECT_EQ(entry_label(roots.entries[1]), "Documentos");
  EXPECT_EQ(entry_path(roots, roots.entries[1]), "/home/ana/Documentos");
  roots.filter = "ANA";  // in the roots view the filter also searches the paths
  EXPECT_EQ(matches_filter(roots), (std::vector<size_t>{1}));

  FilePane pane;
  set_pane_listing(pane, wire::DirListing{"/", std::nullopt, {file("meus documentos.txt"), file("b"), file("Ação.doc"),
                                                               file("x"), file("y")}});
  EXPECT_EQ(entry_path(pane, pane.entries[0]), "/Ação.doc");
  pane.folder = "/home";
  EXPECT_EQ(entry_path(pane, pane.entries[0]), "/home/Ação.doc");
  const std::pair<const char*, size_t> filters[] = {{"", 5}, {"   ", 5}, {" DOC ", 2}, {"AÇÃO", 1}, {"zz", 0}};
  for (const auto& [filter, count] : filters) {
    pane.filter = filter;
    EXPECT_EQ(matches_filter(pane).size(), count) << filter;
  }
  pane.filter = "doc";
  EXPECT_EQ(item_count_text(matches_filter(pane).size(), pane.entries.size()), "2 de 5 itens");
  EXPECT_EQ(item_count_text(5, 5), "5 itens");
  EXPECT_EQ(item_count_text(1, 1), "1 itens");

  set_pane_error(pane, "falhou");
  EXPECT_TRUE(pane.entries.empty());
  EXPECT_EQ(pane.folder, "/home");
  EXPECT_EQ(pane.filter, "doc");
  EXPECT_TRUE(matches_filter(pane).empty());
}

render::KeyEvent key(render::KeyName name, render::KeyModifiers modifiers = {}, uint8_t function = 0, char32_t c = 0) {
  render::KeyEvent event;
  event.key = name;
  event.modifiers = modifiers;
  event.function_number = function;
  event.character = c;
  return event;
}

TEST(FileManagerRules, Shortcuts) {
  using render::KeyName;
  const render::KeyModifiers none{}, ctrl{true}, alt{false, true}, shift{false, false, true}, ctrl_shift{true, false, true};
  struct Case {
    render::KeyEvent key;
    std::optional<Shortcut> want;
  } cases[] = {
      {key(KeyName::Function, none, 5), Shortcut::Refresh},
      {key(KeyName::Function, shift, 5), Shortcut::Refresh},
      {key(KeyName::Function, ctrl, 5), std::nullopt},  // never with Ctrl
      {key(KeyName::Backspace, alt), Shortcut::Up},
      {key(KeyName::Function, none, 2), Shortcut::Rename},
      {key(KeyName::Delete, shift), Shortcut::ConfirmDelete},
      {key(KeyName::Delete, none), Shortcut::Recycle},
      {key(KeyName::Delete, alt), Shortcut::Recycle},
      {key(KeyName::Delete, ctrl), std::nullopt},
      {key(KeyName::Enter, none), Shortcut::OpenOrCopy},
      {key(KeyName::Character, ctrl_shift, 0, U'n'), Shortcut::NewFolder},
      {key(KeyName::Character, ctrl, 0, U'n'), std::nullopt},
      {key(KeyName::Character, none, 0, U'n'), std::nullopt},
  };
  ShortcutScope scope{true, false, false, true, true};
  for (const Case& c : cases) {
    const std::vector<Shortcut> fired = file_shortcuts({c.key}, scope);
    const std::vector<Shortcut> want = c.want ? std::vector<Shortcut>{*c.want} : std::vector<Shortcut>{};
    EXPECT_EQ(fired, want) << int(c.key.key) << " f" << int(c.key.function_number);
    // A focused text field keeps every key for itself.
    ShortcutScope typing = scope;
    typing.text_field_focused = true;
    EXPECT_TRUE(file_shortcuts({c.key}, typing).empty());
  }
  // Without a selection only F5 and Backspace work; without a folder no new folder.
  const render::UiEvents all{key(KeyName::Function, none, 5), key(KeyName::Delete, none), key(KeyName::Enter, none),
                             key(KeyName::Backspace, none), key(KeyName::Character, ctrl_shift, 0, U'n')};
  EXPECT_EQ(file_shortcuts(all, ShortcutScope{true, false, false, false, false}),
            (std::vector<Shortcut>{Shortcut::Refresh, Shortcut::Up}));
  EXPECT_EQ(file_shortcuts(all, ShortcutScope{true, false, false, true, true}),
            (std::vector<Shortcut>{Shortcut::Refresh, Shortcut::Up, Shortcut::Recycle, Shortcut::OpenOrCopy,
                                   Shortcut::NewFolder}));
  EXPECT_TRUE(file_shortcuts(all, ShortcutScope{false, false, false, true, true}).empty());  // pointer elsewhere
  EXPECT_TRUE(file_shortcuts(all, ShortcutScope{true, true, false, true, true}).empty());    // renaming
  // Shift+Delete never reaches the plain Delete.
  EXPECT_EQ(file_shortcuts({key(KeyName::Delete, shift)}, scope), (std::vector<Shortcut>{Shortcut::ConfirmDelete}));
  render::KeyEvent repeat = key(KeyName::Delete, none);
  repeat.repeat = true;
  EXPECT_TRUE(file_shortcuts({repeat}, scope).empty());
}

TEST(FileManagerRules, OnlyExactlyADoubleClickCounts) {
  auto release = [](uint32_t count, render::PointerButtonName button = render::PointerButtonName::Left) {
    return render::UiEvent{render::PointerButtonEvent{button, false, 10, 20, {}, count}};
  };
  EXPECT_TRUE(double_click_release({release(2)}));
  EXPECT_EQ(double_click_release({release(2)})->y, 20);
  EXPECT_FALSE(double_click_release({release(1)}));
  EXPECT_FALSE(double_click_release({release(3)}));  // a triple click is not a double
  EXPECT_FALSE(double_click_release({release(2, render::PointerButtonName::Right)}));
}

TEST(FileManagerRules, RenameSteps) {
  struct Case {
    bool requested, lost, enter, escape;
    RenameStep want;
  } cases[] = {
      {true, false, false, false, RenameStep::Continue},  // the first frame asks for the focus
      {false, false, false, false, RenameStep::Continue},
      {false, true, true, false, RenameStep::Commit},     // Enter
      {false, true, false, true, RenameStep::Cancel},     // Escape
      {false, false, false, true, RenameStep::Cancel},
      {false, true, false, false, RenameStep::Cancel},    // clicked elsewhere
      {true, true, false, false, RenameStep::Continue},   // focus moving in its first frame
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rename_step(c.requested, c.lost, c.enter, c.escape), c.want)
        << c.requested << c.lost << c.enter << c.escape;
  }
}

TEST(FileManagerRules, OnlyTheLatestListingRequestIsApplied) {
  std::optional<uint32_t> awaited = 8;  // 7 was asked for, then 8
  EXPECT_FALSE(take_awaited_reply(awaited, 7));
  EXPECT_TRUE(take_awaited_reply(awaited, 8));
  EXPECT_FALSE(awaited);
  EXPECT_FALSE(take_awaited_reply(awaited, 8));  // answered once only
}

// A name holding " — " is a file's own name in a folder; only the roots join a label and a path.
TEST(FileManagerRules, ARenameStartsFromTheRealName) {
  FilePane roots;
  set_pane_listing(roots, wire::DirListing{"", std::nullopt, {folder("/"), folder("Documentos — /home/ana/Documents")}});
  FilePane music;
  set_pane_listing(music, wire::DirListing{"/m", "/", {file("Artista — Faixa.mp3")}});
  struct Case {
    const FilePane& pane;
    size_t index;
    std::string shown, path, rename_text;
  } cases[] = {
      {music, 0, "Artista — Faixa.mp3", "/m/Artista — Faixa.mp3", "Artista — Faixa.mp3"},
      {roots, 1, "Documentos", "/home/ana/Documents", "Documents"},
      {roots, 0, "/", "/", "/"},
  };
  for (const Case& c : cases) {
    const wire::FileEntry& entry = c.pane.entries[c.index];
    EXPECT_EQ(shown_label(c.pane, entry), c.shown);
    const RenameEdit edit = rename_of(c.pane, entry, true);
    EXPECT_EQ(edit.path, c.path);
    EXPECT_EQ(edit.text, c.rename_text);
    EXPECT_TRUE(edit.remote && edit.focus_request);
  }
}

TEST(FileManagerRules, ControlCharactersShowAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"Ação — Faixa.mp3", "Ação — Faixa.mp3"},
      {"a\nb.txt", "a\\nb.txt"},
      {"\r\t", "\\r\\t"},
      {"\x1b[31mvermelho", "\\x1b[31mvermelho"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"a\xc2\x85" "b", "a\\u0085b"},  // a C1 control in UTF-8
      {"\xc2\xa0", "\xc2\xa0"},        // a no-break space is no control
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(one_line_name(name), shown) << name;
}

TEST(FileManagerRules, Drops) {
  const DragItem local{"/dados/a.txt", "a.txt", false, false};
  struct Case {
    DropTarget target;
    bool ctrl;
    bool copy;
    bool move;
  } cases[] = {
      {{"/dados", false}, false, false, false},  // onto its own folder
      {{"/dados/", false}, false, false, false},
      {{"/dados/Arquivo", false}, false, true, false},
      {{"/dados/Arquivo", false}, true, true, true},
      {{"/dados", true}, false, true, false},  // the same text on the client is another folder
  };
  for (const Case& c : cases) {
    const DropDecision drop = decide_drop(local, c.target, c.ctrl);
    EXPECT_EQ(drop.copy, c.copy) << c.target.path;
    EXPECT_EQ(drop.move, c.move) << c.target.path;
  }
  EXPECT_FALSE(decide_drop(DragItem{"/a.txt", "a.txt", true, false}, DropTarget{"/", true}, false).copy);
}

}  // namespace
}  // namespace vantoria_app::viewer_files
