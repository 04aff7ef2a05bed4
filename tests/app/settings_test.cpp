#include "app/settings/device_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vantoria_app::settings;
namespace fs = std::filesystem;

namespace {

class DeviceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantoria-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", (root_ / "config home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    path_ = root_ / "config home" / "vantoria" / "Vantoria" / "config" / "device.toml";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  fs::path path_;
};

TEST_F(DeviceSettings, PathFollowsTheConfigurationHome) {
  auto path = device_config_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, path_);
}

TEST_F(DeviceSettings, MissingFileGivesDefaults) {
  auto config = load_device_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, DeviceConfig{});
  EXPECT_TRUE(config->allow_control);
  EXPECT_FALSE(config->renderer.has_value());
}

TEST_F(DeviceSettings, ReadsValidFiles) {
  struct Case {
    std::string text;
    DeviceConfig expected;
  };
  const std::vector<Case> cases = {
      {"", {true, std::nullopt}},
      {"allow_control = false\n", {false, std::nullopt}},
      {"renderer = 'OpenGL '\n", {true, "OpenGL "}},
      {"# note\nzoom = [1, 2]\nallow_control = true\nrenderer = \"a\\\"b\"\n[extra]\nx = 1\n",
       {true, "a\"b"}},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto config = load_device_config();
    ASSERT_TRUE(config.ok()) << c.text << "\n" << config.error().display();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST_F(DeviceSettings, MalformedFilesFailWithTheirContext) {
  struct Case {
    std::string text;
    std::string context;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"allow_control = \"false\"\n", "interpretando ", "expected a boolean"},
      {"renderer = 5\n", "interpretando ", "expected a string"},
      {"allow_control = \n", "interpretando ", "line 1"},
      {"allow_control = true\nallow_control = false\n", "interpretando ", "line 2"},
      {"renderer = \"caf\xe9\"\n", "lendo ", "UTF-8"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto config = load_device_config();
    ASSERT_FALSE(config.ok()) << c.text;
    EXPECT_EQ(config.error().outermost(), c.context + path_.string()) << c.text;
    EXPECT_NE(config.error().display().find(c.detail), std::string::npos)
        << c.text << " -> " << config.error().display();
    EXPECT_EQ(read(), c.text) << "the file is left untouched";
  }
}

TEST_F(DeviceSettings, UnreadableFileIsAReadError) {
  fs::create_directories(path_);  // a folder where the file should be
  auto config = load_device_config();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().outermost(), "lendo " + path_.string());
}

TEST_F(DeviceSettings, SaveWritesTheFixedFormCreatingFolders) {
  ASSERT_FALSE(fs::exists(path_.parent_path()));
  ASSERT_TRUE(save_device_config(DeviceConfig{true, "vulkan"}).ok());
  EXPECT_EQ(read(), "allow_control = true\nrenderer = \"vulkan\"\n");

  ASSERT_TRUE(save_device_config(DeviceConfig{false, std::nullopt}).ok());
  EXPECT_EQ(read(), "allow_control = false\n");
}

TEST_F(DeviceSettings, UnknownKeysDisappearOnSave) {
  write("theme = \"dark\"\nallow_control = false\n");
  auto config = load_device_config();
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(save_device_config(*config).ok());
  EXPECT_EQ(read(), "allow_control = false\n");
}

TEST_F(DeviceSettings, RendererTextSurvivesARoundTrip) {
  for (std::string text : {std::string("say \"hi\" \\ there"), std::string("tab\there\nline\x01\x7f"),
                           std::string("motor ç ☃"), std::string()}) {
    ASSERT_TRUE(save_device_config(DeviceConfig{true, text}).ok());
    auto config = load_device_config();
    ASSERT_TRUE(config.ok()) << read() << config.error().display();
    EXPECT_EQ(config->renderer, text) << read();
  }
}

TEST_F(DeviceSettings, SaveFailuresNameTheFolderOrFile) {
  // A file where the configuration folder should be.
  fs::create_directories(path_.parent_path().parent_path());
  std::ofstream(path_.parent_path()) << "x";
  auto created = save_device_config(DeviceConfig{});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().outermost(), "criando " + path_.parent_path().string());

  fs::remove(path_.parent_path());
  fs::create_directories(path_);  // a folder where the file should be
  auto written = save_device_config(DeviceConfig{});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().outermost(), "gravando " + path_.string());
}

}  // namespace
