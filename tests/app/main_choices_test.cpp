#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/cli/cli.h"
#include "app/main/modes.h"
#include "app/main/server_key.h"
#include "app/render/renderer_choice.h"

using namespace vantoria_app::main;
using namespace vantoria_app::render;

namespace {

// Concatenation without operator+ on temporaries (GCC 12 warns falsely on those).
std::string cat(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) text.append(part);
  return text;
}

const char* const kEnvNames[] = {"KELVANO_RENDERER", "ORVESTA_RENDERER", "TALUMEN_RENDERER"};

class RendererChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kEnvNames) unsetenv(name);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(RendererChoice, NamesAreTrimmedAndCaseInsensitive) {
  struct Case {
    std::string text;
    Renderer expected;
  };
  const std::vector<Case> cases = {
      {"", Renderer::Auto},          {"   ", Renderer::Auto},
      {"auto", Renderer::Auto},      {"\u00a0AUTO\t", Renderer::Auto},
      {"vulkan", Renderer::GpuEngine}, {"Vulkan", Renderer::GpuEngine},
      {" OpenGL ", Renderer::OpenGl}, {"gl", Renderer::OpenGl},
      {"software", Renderer::Software}, {"CPU", Renderer::Software},
      {"WARP", Renderer::Software},
  };
  for (const auto& c : cases) {
    auto parsed = parse_renderer_name(c.text);
    ASSERT_TRUE(parsed.ok()) << "[" << c.text << "]";
    EXPECT_EQ(*parsed, c.expected) << "[" << c.text << "]";
  }
}

TEST_F(RendererChoice, UnknownNameListsTheWords) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c : {Case{"foo", "foo"}, Case{"  Direct3D ", "direct3d"}, Case{"ÓpenGL", "Ópengl"}}) {
    auto parsed = parse_renderer_name(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().display(),
              "motor de vídeo desconhecido: " + c.shown + " (use auto, vulkan, opengl ou software)");
  }
}

TEST_F(RendererChoice, CommandLineThenEnvironmentThenSettings) {
  using Opt = std::optional<std::string>;
  // Only the chosen source is parsed: bad values elsewhere do no harm.
  setenv("KELVANO_RENDERER", "nonsense", 1);
  auto from_cli = choose_renderer(Opt("gl"), Opt("nonsense"));
  ASSERT_TRUE(from_cli.ok());
  EXPECT_EQ(*from_cli, Renderer::OpenGl);

  setenv("KELVANO_RENDERER", "", 1);  // set but empty: Auto, device.toml not looked at
  auto empty_env = choose_renderer(std::nullopt, Opt("nonsense"));
  ASSERT_TRUE(empty_env.ok());
  EXPECT_EQ(*empty_env, Renderer::Auto);

  unsetenv("KELVANO_RENDERER");
  setenv("TALUMEN_RENDERER", "warp", 1);
  setenv("ORVESTA_RENDERER", "vulkan", 1);
  EXPECT_EQ(*choose_renderer(std::nullopt, Opt("gl")), Renderer::GpuEngine);
  unsetenv("ORVESTA_RENDERER");
  EXPECT_EQ(*choose_renderer(std::nullopt, Opt("gl")), Renderer::Software);
  unsetenv("TALUMEN_RENDERER");
  EXPECT_EQ(*choose_renderer(std::nullopt, Opt("gl")), Renderer::OpenGl);
  EXPECT_EQ(*choose_renderer(std::nullopt, std::nullopt), Renderer::Auto);

  auto bad_settings = choose_renderer(std::nullopt, Opt("foo"));
  ASSERT_FALSE(bad_settings.ok());
  EXPECT_EQ(bad_settings.error().display(),
            "motor de vídeo desconhecido: foo (use auto, vulkan, opengl ou software)");

  // The first successful choice is the one the windows see.
  EXPECT_EQ(current_renderer(), Renderer::OpenGl);
}

TEST(ServerKey, ParsesTrimmedHexOfEitherCase) {
  auto key = parse_server_key(cat({"  \t", std::string(32, 'A'), std::string(32, 'f'), "\n"}));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ((*key)[0], 0xAA);
  EXPECT_EQ((*key)[31], 0xFF);
  auto mixed = parse_server_key(cat({"0001FeeF", std::string(56, '9')}));
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ((*mixed)[1], 0x01);
  EXPECT_EQ((*mixed)[2], 0xFE);
  EXPECT_EQ((*mixed)[3], 0xEF);
}

TEST(ServerKey, RefusesBadTexts) {
  const std::string not_hex = "chave do servidor não é hexadecimal válido";
  const std::string wrong_size = "chave do servidor deve ter 32 bytes (64 caracteres hex)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(62, 'a'), wrong_size},
      {std::string(66, 'a'), wrong_size},
      {"", wrong_size},
      {"   ", wrong_size},
      {"00", wrong_size},
      {std::string(63, 'a'), wrong_size},  // hexadecimal, only of the wrong length
      {"abc", wrong_size},
      {cat({std::string(62, 'a'), "g0"}), not_hex},
      {"abg", not_hex},
      {cat({std::string(32, 'a'), " ", std::string(31, 'a')}), not_hex},
      {cat({std::string(62, 'a'), "é"}), not_hex},
  };
  for (const auto& [text, error] : cases) {
    auto key = parse_server_key(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().display(), error) << text;
  }
}

// The modes whose close signals take the way of closing the window.
TEST(WindowModes, OnlyTheWindowModesOpenAWindow) {
  struct Case {
    std::vector<std::string> args;
    bool window;
  };
  const Case cases[] = {
      {{"vantoria"}, true},
      {{"vantoria", "connect"}, true},
      {{"vantoria", "connect", "123456789", "--password", "x"}, true},
      {{"vantoria", "connect", "--headless", "123456789", "--password", "x"}, false},
      {{"vantoria", "host"}, true},
      {{"vantoria", "host", "--headless"}, false},
      {{"vantoria", "host", "--agent"}, false},
      {{"vantoria", "play", "a.tzrec"}, true},
      {{"vantoria", "id"}, false},
  };
  for (const Case& c : cases) {
    const auto parsed = vantoria_app::cli::parse_command_line(c.args);
    ASSERT_TRUE(parsed.cli) << c.args.back() << ": " << parsed.err;
    EXPECT_EQ(opens_a_window(*parsed.cli), c.window) << c.args.back();
  }
}

}  // namespace
