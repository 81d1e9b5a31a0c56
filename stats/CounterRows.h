// The rows of the counter pages: the title and spacer every page starts with, the rows of an IN
// stream, of an OUT stream and of a channel bundle. Each row points into the record it is given,
// which must be the page's own copy and live as long as the rows.
#pragma once

#include <string>

#include "ListItemContainer.h"
#include "zelusb/ZelUsb.h"

// What the description line shows while no row is selected, and the description of the title
// and spacer rows.
inline constexpr const char* kCounterPrompt = "Please select a counter to show its description.";

// The title row (a row without value named `title`) and the empty spacer row.
void AddTitleRows(ListItemContainer& rows, const std::string& title);
void AddInStreamRows(ListItemContainer& rows, const ZEL_USB_ISO_IN_STREAM_STATISTICS& entry);
void AddOutStreamRows(ListItemContainer& rows, const ZEL_USB_ISO_OUT_STREAM_STATISTICS& entry);
// The names are taken now; the direction follows later reads into `channel`.
void AddBundleRows(ListItemContainer& rows, const ZEL_USB_CHANNEL_PROPERTIES& channel);
