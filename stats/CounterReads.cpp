/*
 * Fetches driver records for the counter pages into zeroed locals and assigns them to the caller's
 * references after the last check has passed. Status 0 from the driver means success.
 */
#include "CounterReads.h"

#include "RecordBounds.h"
#include "ZelUsbDriver.h"

namespace stats {

bool ReadIsoStatistics(ZEL_USB_ISO_STATISTICS& copy)
{
    if (!g_pZelUsbDriver)
        return false;
    ZEL_USB_ISO_STATISTICS read{};
    if (g_pZelUsbDriver->GetIsoStatistics(&read) != 0)
        return false;
    copy = read;
    return true;
}

bool ReadBundle(ZEL_USB_DIRECTION direction, uint32_t index, ZEL_USB_CHANNEL_BUNDLE& bundle,
                ZEL_USB_CHANNEL_PROPERTIES& firstChannel)
{
    if (!g_pZelUsbDriver)
        return false;
    ZEL_USB_CONFIGURATION configuration{};
    if (g_pZelUsbDriver->GetConfiguration(&configuration) != 0)
        return false;
    const int side = direction == ZEL_USB_DIRECTION_INPUT ? 0 : 1;
    // Checked before the id array is indexed: with 2 listed bundles, index 0 and 1 pass and 2 is
    // refused.
    if (index >= ListedBundles(configuration, side))
        return false;
    const uint32_t bundleId = side == 0 ? configuration.InputBundleIds[index] : configuration.OutputBundleIds[index];
    ZEL_USB_CHANNEL_BUNDLE readBundle{};
    // The channel count is tested here because the next read takes Channels[0].
    if (g_pZelUsbDriver->GetChannelBundle(bundleId, &readBundle) != 0 || ListedBundleChannels(readBundle) == 0)
        return false;
    ZEL_USB_CHANNEL_PROPERTIES readChannel{};
    if (g_pZelUsbDriver->GetChannelProperties(readBundle.Channels[0].ChannelId, &readChannel) != 0)
        return false;
    bundle = readBundle;
    firstChannel = readChannel;
    return true;
}

}  // namespace stats
