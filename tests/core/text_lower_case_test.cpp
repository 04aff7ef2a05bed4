#include <clocale>

#include <gtest/gtest.h>

#include "core/text/lower_case.h"

namespace {

using vantoria_core::text::lower_case;

TEST(LowerCase, FullMappingOfEveryScript) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Relatório FINAL.TXT", "relatório final.txt"},
      {"ÀÉÎÕÜ Ç Ÿ", "àéîõü ç ÿ"},
      {"ΑΘΉΝΑ", "αθήνα"},
      {"ΟΔΟΣ", "οδος"},  // the final capital sigma becomes the final small sigma
      {"МОСКВА Ёж", "москва ёж"},
      {"STRAẞE", "straße"},  // the capital sharp s
      {"straße", "straße"},  // lower-casing keeps the small sharp s (no folding to "ss")
      {"İstanbul", "i\xCC\x87stanbul"},  // the root locale's mapping, with the combining dot
      {"東京 報告", "東京 報告"},
      {"Foto 😀 Ω", "foto 😀 ω"},
      {"", ""},
      {"ABC\xFF\xFE" "DÉ", "abc\xFF\xFE" "dÉ"},  // invalid UTF-8: only ASCII letters lowered
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.want) << c.in;
}

TEST(LowerCase, SameWhateverTheLocale) {
  const std::string before = lower_case("IŞIK ÇİÇEK");
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; the C locale is as good a contrast
  EXPECT_EQ(lower_case("IŞIK ÇİÇEK"), before);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(before, "işik çi\xCC\x87çek");
}

}  // namespace
