#include <gtest/gtest.h>

#include "core/wire/message_debug.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::wire;

struct Case {
  Message message;
  const char* one_line;
};

TEST(WireDebug, OneLineRenderings) {
  const Case cases[] = {
      {Bye{}, "Bye"},
      {Ping{1, 2}, "Ping { seq: 1, sent_at_ms: 2 }"},
      {ScreenInfo{1920, 1080, 64},
       "ScreenInfo(ScreenInfo { width: 1920, height: 1080, tile_size: 64 })"},
      {NoticeKind::InputBlocked, "Notice(InputBlocked)"},
      {DirRequest{3, std::nullopt}, "DirRequest { req: 3, path: None }"},
      {DirRequest{3, "C:\\"}, "DirRequest { req: 3, path: Some(\"C:\\\\\") }"},
      {FileChunk{7, Bytes{1, 2, 255}}, "FileChunk { id: 7, data: [1, 2, 255] }"},
      {FileChunk{7, Bytes{}}, "FileChunk { id: 7, data: [] }"},
      {InputEvent{MouseWheel{-1, 0}}, "Input(MouseWheel { dx: -1, dy: 0 })"},
      {InputEvent{Key{KeyCode::ch(U'a'), Modifiers{}}},
       "Input(Key { key: Char('a'), modifiers: Modifiers { ctrl: false, alt: false, shift: false, "
       "win: false } })"},
      {InputEvent{Key{KeyCode::f(5), Modifiers{true, false, false, false}}},
       "Input(Key { key: F(5), modifiers: Modifiers { ctrl: true, alt: false, shift: false, win: "
       "false } })"},
      {InputEvent{Key{KeyCode::named(KeyCode::Kind::PageDown), Modifiers{}}},
       "Input(Key { key: PageDown, modifiers: Modifiers { ctrl: false, alt: false, shift: false, "
       "win: false } })"},
      {InputEvent{Text{"ok"}}, "Input(Text(\"ok\"))"},
      {InputEvent{SecureAttention{}}, "Input(SecureAttention)"},
      {InputEvent{MouseButton{PointerButton::Middle, true}},
       "Input(MouseButton { button: Middle, down: true })"},
      {TileBatch{4, {EncodedTile{Rect{0, 64, 2, 1}, TileEncoding::Zstd, Bytes{9, 8}}}},
       "TileBatch { seq: 4, tiles: [EncodedTile { rect: Rect { x: 0, y: 64, w: 2, h: 1 }, "
       "encoding: Zstd, data: [9, 8] }] }"},
      {DirReply{1, DirListing{"/", std::nullopt, {FileEntry{"a", true, 0, 5}}}, std::nullopt},
       "DirReply { req: 1, listing: Some(DirListing { path: \"/\", parent: None, entries: "
       "[FileEntry { name: \"a\", is_dir: true, size: 0, modified_ms: 5 }] }), error: None }"},
      {FileOpRequest{2, Delete{"x", DeleteMode::Recycle}},
       "FileOpRequest { id: 2, op: Delete { path: \"x\", mode: Recycle } }"},
      {AudioChunk{3, AudioCodec::ImaAdpcm16k, Bytes{0}},
       "Audio(AudioChunk { seq: 3, codec: ImaAdpcm16k, data: [0] })"},
      {VideoFrame{1, 2, 3, Bytes{}}, "Video(VideoFrame { seq: 1, width: 2, height: 3, jpeg: [] })"},
      {Recording{true, RecordingMode::CallOnly}, "Recording { active: true, mode: CallOnly }"},
      {RequestFull{}, "RequestFull"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.message), c.one_line);
}

TEST(WireDebug, FixedArraysListEveryByte) {
  FileEnd end{1, {}};
  end.sha256[31] = 255;
  std::string expected = "FileEnd { id: 1, sha256: [";
  for (int i = 0; i < 31; ++i) expected += "0, ";
  expected += "255] }";
  EXPECT_EQ(debug_string(Message{end}), expected);
}

TEST(WireDebug, TextEscapes) {
  const std::pair<std::string, const char*> cases[] = {
      {"diz \"oi\"\n", R"(Chat { text: "diz \"oi\"\n", sent_at_ms: 0 })"},
      {"ção ã é", R"(Chat { text: "ção ã é", sent_at_ms: 0 })"},
      {"a\tb\rc\\d'", R"(Chat { text: "a\tb\rc\\d'", sent_at_ms: 0 })"},
      {std::string("nul\0", 4), R"(Chat { text: "nul\0", sent_at_ms: 0 })"},
      {"\x1b[0m\x7f", R"(Chat { text: "\u{1b}[0m\u{7f}", sent_at_ms: 0 })"},
      {"e\xcc\x81", R"(Chat { text: "e\u{301}", sent_at_ms: 0 })"},  // combining acute
      {"\xe2\x80\x8b\xe2\x80\xae", R"(Chat { text: "\u{200b}\u{202e}", sent_at_ms: 0 })"},
      {"emoji \xf0\x9f\x98\x80", "Chat { text: \"emoji \xf0\x9f\x98\x80\", sent_at_ms: 0 }"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(debug_string(Message{Chat{text, 0}}), expected);

  const std::pair<char32_t, const char*> chars[] = {
      {U'\'', R"(Char('\''))"}, {U'"', R"(Char('"'))"},        {U'\n', R"(Char('\n'))"},
      {U'ç', "Char('ç')"},      {0x301, R"(Char('\u{301}'))"},
  };
  for (const auto& [c, expected] : chars) EXPECT_EQ(debug_string(KeyCode::ch(c)), expected);
}

TEST(WireDebug, MultiLineForm) {
  const Message dir = DirReply{1, DirListing{"/", std::nullopt, {}}, std::nullopt};
  EXPECT_EQ(debug_string(dir, DebugForm::MultiLine),
            "DirReply {\n"
            "    req: 1,\n"
            "    listing: Some(\n"
            "        DirListing {\n"
            "            path: \"/\",\n"
            "            parent: None,\n"
            "            entries: [],\n"
            "        },\n"
            "    ),\n"
            "    error: None,\n"
            "}");
  EXPECT_EQ(debug_string(Message{NoticeKind::InputBlocked}, DebugForm::MultiLine),
            "Notice(\n    InputBlocked,\n)");
  EXPECT_EQ(debug_string(Message{FileChunk{7, Bytes{1, 2}}}, DebugForm::MultiLine),
            "FileChunk {\n    id: 7,\n    data: [\n        1,\n        2,\n    ],\n}");
  EXPECT_EQ(debug_string(Message{Bye{}}, DebugForm::MultiLine), "Bye");
}

TEST(WireDebug, SocketAddresses) {
  std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  EXPECT_EQ(debug_string(SocketAddr::v4({192, 168, 0, 10}, 7000)), "192.168.0.10:7000");
  EXPECT_EQ(debug_string(SocketAddr::v6(v6, 443)), "[2001:db8::1]:443");
}

TEST(WireDebug, CoreErrors) {
  const std::pair<CoreError, const char*> cases[] = {
      {CoreError::version(1, 2), "Version { local: 1, remote: 2 }"},
      {CoreError::p2p("x"), "P2p(\"x\")"},
      {CoreError::malformed(), "Malformed"},
      {CoreError::frame_too_large(4194305), "FrameTooLarge(4194305)"},
      {CoreError::files("sem \"acesso\""), R"(Files("sem \"acesso\""))"},
      {CoreError::make_io(IoError::with_message("prazo esgotado")),
       R"(Io(Custom { message: "prazo esgotado" }))"},
      {CoreError::make_io(IoError::from_os(2)),
       R"(Io(Os { code: 2, message: "No such file or directory" }))"},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(core_error_debug(error), expected);
  EXPECT_EQ(core_error_debug(std::optional<CoreError>()), "None");
  EXPECT_EQ(core_error_debug(std::optional<CoreError>(CoreError::closed())), "Some(Closed)");
  EXPECT_EQ(core_error_debug(CoreError::version(1, 2), DebugForm::MultiLine),
            "Version {\n    local: 1,\n    remote: 2,\n}");
}

}  // namespace
