// SPDX-License-Identifier: GPL-2.0-or-later
#include "Channel.h"

#include "utilities/StreamUtils.h"

namespace orvane::data
{

Channel::Channel(std::shared_ptr<settings::InstanceSettings> instanceSettings)
    : settings(std::move(instanceSettings))
{
}

void Channel::UpdateTo(Channel& other) const
{
  // The other channel's pointer is set aside, everything is copied, and the pointer is put back. A
  // member added to the class is therefore copied without a change here.
  std::shared_ptr<settings::InstanceSettings> otherSettings = std::move(other.settings);
  other = *this;
  other.settings = std::move(otherSettings);
}

void Channel::UpdateTo(kodi::addon::PVRChannel& channel) const
{
  channel.SetUniqueId(uniqueId);
  channel.SetIsRadio(isRadio);
  channel.SetChannelNumber(channelNumber);
  channel.SetSubChannelNumber(subChannelNumber);
  channel.SetChannelName(channelName);
  channel.SetIconPath(iconPath);
  channel.SetIsHidden(false);
  channel.SetHasArchive(IsCatchupSupported());
}

bool Channel::IsCatchupSupported() const
{
  return hasCatchup && catchupMode != CATCHUP_DISABLED && catchupDays > 0;
}

void Channel::SetStreamURL(const std::string& url)
{
  streamUrl = url;
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
  {
    TryToAddPropertyAsHeader("http-user-agent", "user-agent");
    TryToAddPropertyAsHeader("http-referrer", "referer");
  }
  // Noted for every kind of URL, not just http(s), and "" when the property is absent.
  inputStreamName = GetProperty("inputstream");
}

void Channel::TryToAddPropertyAsHeader(const std::string& propertyName,
                                       const std::string& headerName)
{
  const auto property = properties.find(propertyName);
  if (property == properties.end() || property->second.empty())
    return;
  // The erase comes last because it invalidates the iterator whose value goes into the URL.
  streamUrl = utilities::StreamUtils::AddHeaderToStreamUrl(streamUrl, headerName, property->second);
  properties.erase(property);
}

std::string Channel::GetProperty(const std::string& name) const
{
  const auto property = properties.find(name);
  return property == properties.end() ? std::string() : property->second;
}

void Channel::AddProperty(const std::string& name, const std::string& value)
{
  // To replace a value, call RemoveProperty first.
  properties.emplace(name, value);
}

void Channel::RemoveProperty(const std::string& name)
{
  properties.erase(name);
}

void Channel::SetCatchupDays(int days)
{
  // For example, -5 becomes 0, while -1 and 7 stay as they are.
  catchupDays = (days < 0 && days != -1) ? 0 : days;
}

std::string Channel::GetCatchupModeText(const CatchupMode& mode)
{
  switch (mode)
  {
  case CATCHUP_DISABLED:
    return "Disabled";
  case CATCHUP_DEFAULT:
    return "Default";
  case CATCHUP_APPEND:
    return "Append";
  // Both modes share a text, as ConfigureCatchupMode builds the same template for them.
  case CATCHUP_SHIFT:
  case CATCHUP_TIMESHIFT:
    return "Shift (SIPTV)";
  case CATCHUP_FLUSSONIC:
    return "Flussonic";
  case CATCHUP_XTREAM_CODES:
    return "Xtream codes";
  case CATCHUP_VOD:
    return "VOD";
  }
  // Reached only by a number outside the enumeration, which an int converted to the mode can hold.
  return "";
}

// Assigning a freshly built channel also clears the private stream URL and input stream name, and
// gives later members their defaults without a change here.
void Channel::Reset()
{
  *this = Channel(settings);
}

} // namespace orvane::data
