/*
 * The constructor reads the bundle once and builds the rows from its channel record; later
 * refreshes come in through ReadCounters and overwrite the same two members.
 */
#include "FormIsoChannel.h"

#include <cstdio>

#include "CounterReads.h"
#include "CounterRows.h"
#include "ZelUsbDriver.h"

CFormIsoChannel::CFormIsoChannel(uint32_t direction, uint32_t index) : m_direction(direction), m_index(index)
{
    if (m_direction > ZEL_USB_DIRECTION_OUTPUT || !g_pZelUsbDriver || !ReadCounters())
        return;
    char title[48];
    std::snprintf(title, sizeof(title), "%s Channel Bundle %u", m_direction == ZEL_USB_DIRECTION_INPUT ? "Input" : "Output",
                  m_index);
    AddTitleRows(m_items, title);
    AddBundleRows(m_items, m_channel);
}

bool CFormIsoChannel::ReadCounters()
{
    // Repeated here because a refresh calls this directly, even on a page whose constructor
    // stopped early.
    if (m_direction > ZEL_USB_DIRECTION_OUTPUT)
        return false;
    return stats::ReadBundle(static_cast<ZEL_USB_DIRECTION>(m_direction), m_index, m_bundle, m_channel);
}
