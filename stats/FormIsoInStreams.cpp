#include "FormIsoInStreams.h"

#include <cstdio>

#include "CounterReads.h"
#include "CounterRows.h"
#include "RecordBounds.h"
#include "ZelUsbDriver.h"

CFormIsoInStreams::CFormIsoInStreams(uint32_t index) : m_index(index)
{
    if (!g_pZelUsbDriver || !ReadCounters() || m_index >= stats::ListedStreams(m_statistics.NumberOfInStreams))
        return;
    char title[32];
    std::snprintf(title, sizeof(title), "In Stream %u", m_index);
    AddTitleRows(m_items, title);
    AddInStreamRows(m_items, *m_entry);
}

bool CFormIsoInStreams::ReadCounters()
{
    // The record has room for so many streams; a page of another index has nothing to show.
    if (m_index >= ZEL_USB_MAX_ISO_STREAMS || !stats::ReadIsoStatistics(m_statistics))
        return false;
    m_entry = &m_statistics.In[m_index];
    return true;
}
