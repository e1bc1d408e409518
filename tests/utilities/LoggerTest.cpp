// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/Logger.h"
#include "OrvaneAddon.h"
#include "support/HostFixture.h"

#include <string>
#include <vector>

using orvane::utilities::Logger;
using orvane::utilities::LogLevel;

namespace
{

class LoggerTest : public nivra::test::HostTest
{
};

TEST_F(LoggerTest, PrefixAndFormatting)
{
  std::vector<std::pair<LogLevel, std::string>> lines;
  Logger::GetInstance().SetImplementation([&](LogLevel level, const char* message)
                                          { lines.emplace_back(level, message); });

  Logger::GetInstance().SetPrefix("");
  Logger::Log(orvane::utilities::LEVEL_INFO, "%s - %s", "F", "word");
  Logger::GetInstance().SetPrefix("pvr.nivra");
  Logger::Log(orvane::utilities::LEVEL_WARNING, "%s - %s", "F", "word");
  const std::string longText(5000, 'x');
  Logger::Log(orvane::utilities::LEVEL_DEBUG, "%s - %s", "F", longText.c_str());

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::make_pair(orvane::utilities::LEVEL_INFO, std::string("F - word")));
  EXPECT_EQ(lines[1],
            std::make_pair(orvane::utilities::LEVEL_WARNING, std::string("pvr.nivra - F - word")));
  EXPECT_EQ(lines[2].second, "pvr.nivra - F - " + longText);
  InstallKodiLogger();
}

TEST_F(LoggerTest, TheAddonsSinkMapsLevelsToKodi)
{
  COrvaneAddon addon; // its Create installs the Kodi sink and prefix
  ASSERT_EQ(addon.Create(), ADDON_STATUS_OK);
  host.ClearLog();

  const std::pair<int, int> levels[] = {
      {0, ADDON_LOG_DEBUG}, {1, ADDON_LOG_INFO},  {2, ADDON_LOG_WARNING}, {3, ADDON_LOG_ERROR},
      {4, ADDON_LOG_FATAL}, {7, ADDON_LOG_DEBUG}, {-1, ADDON_LOG_DEBUG}};
  for (const auto& [level, kodiLevel] : levels)
    Logger::Log(static_cast<LogLevel>(level), "%s - level %d", "Probe", level);

  const auto log = host.Log();
  ASSERT_EQ(log.size(), std::size(levels));
  for (size_t i = 0; i < log.size(); ++i)
  {
    EXPECT_EQ(log[i].level, levels[i].second) << levels[i].first;
    EXPECT_EQ(log[i].text, "pvr.nivra - Probe - level " + std::to_string(levels[i].first));
  }
}

} // namespace
