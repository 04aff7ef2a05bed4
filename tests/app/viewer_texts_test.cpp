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

  ViewerNotice started = recording_started_notice("/home/t/Documents/Kelvano/Gravações/Kelvano 1.tzrec");
  EXPECT_EQ(started.text, "gravando em /home/t/Documents/Kelvano/Gravações/Kelvano 1.tzrec");
  EXPECT_TRUE(started.ok);
  EXPECT_FALSE(started.recording_path);
  ViewerNotice refused = recording_refused_notice("sem sessão ativa");
  EXPECT_EQ(refused.text, "não foi possível gravar: sem sessão ativa");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.recording_path);
}

TEST(ViewerTexts, RecordingChoicesInOrder) {
  ASSERT_EQ(std::size(kRecordingChoices), 2u);
  EXPECT_STREQ(kRecordingChoices[0].label, "Sessão completa");
  EXPECT_EQ(kRecordingChoices[0].mode, vantoria_core::wire::RecordingMode::Full);
  EXPECT_STREQ(kRecordingChoices[0].hover, "tela, conversa, áudio e câmeras");
  EXPECT_STREQ(kRecordingChoices[1].label, "Só a chamada");
  EXPECT_EQ(kRecordingChoices[1].mode, vantoria_core::wire::RecordingMode::CallOnly);
  EXPECT_STREQ(kRecordingChoices[1].hover, "áudio e câmeras");
}

// Buttons from the right edge with 10 points between them; the status keeps 120 points on the
// first row, and buttons that find no room there go to a second row.
TEST(ViewerTexts, TopBarLayout) {
  struct Case {
    float right;
    std::vector<float> widths;
    std::vector<BarPlacement> want;
    float status_width;
    int rows;
  };
  const Case cases[] = {
      {1000, {100, 50}, {{900, 0}, {840, 0}}, 830, 1},
      {400, {100, 100}, {{300, 0}, {190, 0}}, 180, 1},
      {400, {100, 100, 100}, {{300, 0}, {190, 0}, {300, 1}}, 180, 2},  // 80 would be too little status
      {300, {100, 100, 50}, {{200, 0}, {200, 1}, {140, 1}}, 190, 2},
      {100, {150}, {{-50, 0}}, 0, 1},  // wider than the bar: never moved to an empty row
  };
  for (const Case& c : cases) {
    const TopBarLayout layout = layout_top_bar(0, c.right, c.widths, 10);
    ASSERT_EQ(layout.buttons.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_FLOAT_EQ(layout.buttons[i].x, c.want[i].x) << c.right << " #" << i;
      EXPECT_EQ(layout.buttons[i].row, c.want[i].row) << c.right << " #" << i;
    }
    EXPECT_FLOAT_EQ(layout.status_width, c.status_width) << c.right;
    EXPECT_EQ(layout.rows, c.rows) << c.right;
  }
}

// Ten points a character, "…" included, and 5 between two items.
TEST(ViewerTexts, StatusItemsGiveWay) {
  const TextMeasure measure = [](std::string_view text) {
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return 10.0f * static_cast<float>(characters);
  };
  auto texts = [&](float width) {
    std::vector<StatusItem> items{{"conectado", std::nullopt, nullptr}, {"12 ms", std::nullopt, nullptr},
                                  {"via servidor", std::nullopt, nullptr}};
    std::vector<std::string> out;
    for (const StatusItem& item : fit_status_items(items, width, 5, measure)) out.push_back(item.text);
    return out;
  };
  EXPECT_EQ(texts(500), (std::vector<std::string>{"conectado", "12 ms", "via servidor"}));
  EXPECT_EQ(texts(90 + 5 + 50 + 5 + 120), (std::vector<std::string>{"conectado", "12 ms", "via servidor"}));
  EXPECT_EQ(texts(90 + 5 + 50 + 5 + 60), (std::vector<std::string>{"conectado", "12 ms", "via s…"}));
  EXPECT_EQ(texts(90 + 5 + 15), (std::vector<std::string>{"conectado"}));  // not even one character and "…"
  EXPECT_EQ(texts(50), (std::vector<std::string>{"cone…"}));
  EXPECT_EQ(texts(0), std::vector<std::string>{});
  // Accented characters are cut whole.
  std::vector<StatusItem> accented{{"sessão encerrada", std::nullopt, nullptr}};
  EXPECT_EQ(fit_status_items(accented, 60, 5, measure)[0].text, "sessã…");
}

// A short line keeps the rates, the round trip and the link kind: the status text gives way
// first, then the frame rate; the warnings outlast everything.
TEST(ViewerTexts, ShortStatusLineCutsTheLeastUsefulFirst) {
  const TextMeasure measure = [](std::string_view text) {
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return 10.0f * static_cast<float>(characters);
  };
  const StatusCopy running{"tela remota 1920x1080", false, 12, false, false, true};
  auto texts = [&](float width) {
    std::vector<std::string> out;
    for (const StatusItem& item : fit_status_items(status_items(running, 30, 100), width, 5, measure)) {
      out.push_back(item.text);
    }
    return out;
  };
  // "30.0 qps" 80, "100 KB/s" 80, "12 ms" 50, "via servidor" 120, "somente visualização" 200,
  // "⚠ controle bloqueado" 200: 755 with their five separators.
  EXPECT_EQ(texts(755 + 5 + 60), (std::vector<std::string>{"tela …", "30.0 qps", "100 KB/s", "12 ms", "via servidor",
                                                           "somente visualização", "⚠ controle bloqueado"}));
  EXPECT_EQ(texts(755), (std::vector<std::string>{"30.0 qps", "100 KB/s", "12 ms", "via servidor",
                                                  "somente visualização", "⚠ controle bloqueado"}));
  EXPECT_EQ(texts(670), (std::vector<std::string>{"100 KB/s", "12 ms", "via servidor", "somente visualização",
                                                  "⚠ controle bloqueado"}));
  EXPECT_EQ(texts(205), (std::vector<std::string>{"⚠ controle bloqueado"}));
  // A figure is shown whole or not at all: "30…" would read as another rate.
  EXPECT_EQ(texts(755 - 30), (std::vector<std::string>{"100 KB/s", "12 ms", "via servidor", "somente visualização",
                                                       "⚠ controle bloqueado"}));
  EXPECT_EQ(texts(755 - 80 - 5 - 30), (std::vector<std::string>{"12 ms", "via servidor", "somente visualização",
                                                                "⚠ controle bloqueado"}));
}

}  // namespace
}  // namespace vantoria_app::viewer
