// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::catchup
{

// Completes and analyses the channel's catch-up template for its catchupMode. A mode that does
// not fit the channel's URL disables catch-up. Configuring a channel again gives the same
// template.
void ConfigureCatchupMode(data::Channel& channel);

} // namespace orvane::catchup
