// The support window's checks, status items, button sets and labels.

#include <gtest/gtest.h>

#include "app/render/ui.h"
#include "app/viewer/viewer_texts.h"

namespace vantoria_app::viewer {
namespace {

TEST(ViewerTexts, ValidateConnect) {
  struct Case {
    const char* id;
    const char* password;
    std::optional<uint32_t> want_id;
    const char* want_error;
  } cases[] = {
      {"123456789", "senha", 123456789, nullptr},
      {"123 456 789", "senha", 123456789, nullptr},
      {"123-456-789", " senha ", 123456789, nullptr},
      {"12345678", "senha", std::nullopt, kBadIdText},
      {"023456789", "senha", std::nullopt, kBadIdText},
      {"", "", std::nullopt, kBadIdText},  // both bad: only the ID error
      {"123456789", "   ", std::nullopt, kNoPasswordText},
      {"123456789", "", std::nullopt, kNoPasswordText},
  };
  for (const Case& c : cases) {
    ConnectCheck check = validate_connect(c.id, c.password);
    EXPECT_EQ(check.id.has_value(), c.want_id.has_value()) << c.id;
    if (check.id && c.want_id) {
      EXPECT_EQ(check.id->value, *c.want_id) << c.id;
    }
    if (c.want_error) {
      ASSERT_NE(check.error, nullptr) << c.id;
      EXPECT_STREQ(check.error, c.want_error) << c.id;
    } else {
      EXPECT_EQ(check.error, nullptr) << c.id;
    }
  }
}

std::vector<std::string> texts(const std::vector<StatusItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text);
  return out;
}

TEST(ViewerTexts, StatusItems) {
  StatusCopy starting{"conectando...", false, std::nullopt, std::nullopt, std::nullopt, false};
  EXPECT_EQ(texts(status_items(starting, 0, 0)), (std::vector<std::string>{"conectando...", "0.0 qps", "0 KB/s"}));

  StatusCopy running{"tela remota 1920x1080", false, 12, false, false, true};
  auto items = status_items(running, 29.96, 1536.4);
  EXPECT_EQ(texts(items), (std::vector<std::string>{"tela remota 1920x1080", "30.0 qps", "1536 KB/s", "12 ms",
                                                    "via servidor", "somente visualização",
                                                    "⚠ controle bloqueado"}));
  EXPECT_EQ(items[5].colour, render::ui::kOrange);
  EXPECT_EQ(items[6].colour, render::ui::kRed);
  ASSERT_NE(items[6].hover, nullptr);

  StatusCopy direct{"tela remota 800x600", false, std::nullopt, true, true, false};
  EXPECT_EQ(texts(status_items(direct, 1, 2)),
            (std::vector<std::string>{"tela remota 800x600", "1.0 qps", "2 KB/s", "conexão direta"}));

  StatusCopy ended{"sessão encerrada", true, 12, true, false, true};
  EXPECT_EQ(texts(status_items(ended, 30, 100)), (std::vector<std::string>{"sessão encerrada"}));
}

TEST(ViewerTexts, TopBarButtonSets) {
  using B = TopButton;
  const std::vector<B> running{B::EndSession, B::Recording, B::Conversation, B::RefreshScreen, B::Files};
  std::vector<B> with_control = running;
  with_control.push_back(B::TaskManager);
  with_control.push_back(B::CtrlAltDel);
  const std::vector<B> ended{B::Reconnect, B::OtherDevice, B::CloseWindow};
  struct Case {
    bool ended;
    std::optional<bool> control;
    std::vector<B> want;
  } cases[] = {
      {false, std::nullopt, running}, {false, false, running}, {false, true, with_control},
      {true, std::nullopt, ended},    {true, false, ended},    {true, true, ended},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top_bar_buttons(c.ended, c.control), c.want) << c.ended << " " << c.control.value_or(2);
  }
}

TEST(ViewerTexts, Labels) {
  EXPECT_EQ(stop_recording_label(59), "Parar gravação 00:59");
  EXPECT_EQ(stop_recording_label(61), "Parar gravação 01:01");
  EXPECT_EQ(stop_recording_label(6000), "Parar gravação 100:00");

  struct Case {
    bool open;
    uint64_t unread;
    const char* text;
    bool highlighted;
  } cases[] = {
      {false, 0, "Conversa", false},
      {false, 1, "Conversa (1 nova)", true},
      {false, 3, "Conversa (3 novas)", true},
      {true, 3, "Conversa (fechar)", false},
  };
  for (const Case& c : cases) {
    ConversationButton button = conversation_button(c.open, c.unread);
    EXPECT_EQ(button.text, c.text);
    EXPECT_EQ(button.highlighted, c.highlighted) << c.text;
  }
  EXPECT_STREQ(files_button_label(false), "Arquivos");
  EXPECT_STREQ(files_button_label(true), "Arquivos (fechar)");
}

TEST(ViewerTexts, RecordingNotices) {
  ViewerNotice failed = recording_failed_notice("disco cheio");
  EXPECT_EQ(failed.text, "a gravação falhou: disco cheio");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.recording_path);

  ViewerNotice saved = recording_saved_notice("/home/t/Documentos/a.tzrec", 13107200, 3);
  EXPECT_EQ(saved.text, "gravação salva: /home/t/Documentos/a.tzrec · 12.5 MB (3 registros perdidos: disco lento)");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.recording_path, "/home/t/Documentos/a.tzrec");
  EXPECT_EQ(recording_saved_notice("/a.tzrec", 13107200, 0).text, "gravação salva: /a.tzrec · 12.5 MB");
}

}  // namespace
}  // namespace vantoria_app::viewer
