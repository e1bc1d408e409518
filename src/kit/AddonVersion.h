// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The add-on's version: reported as the backend version and sent to the server as the client
// version in every request's authorization value.
#define ADDON_CLIENT_VERSION "22.20.1"
