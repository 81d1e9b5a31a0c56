/*
 * Turns a page kind and an index into one of three form classes; both bundle kinds share
 * CFormIsoChannel and differ only in the direction passed to it.
 */
#include "CounterPages.h"

#include "FormIsoChannel.h"
#include "FormIsoInStreams.h"
#include "FormIsoOutStreams.h"

std::unique_ptr<CFormBase> CreateCounterPage(CounterPageKind kind, unsigned index, HWND parent)
{
    std::unique_ptr<CFormStatistics> page;
    // There is no default: a new kind needs its own case, because page starts null and is
    // dereferenced after the switch.
    switch (kind) {
    case CounterPageKind::IsoInStream:
        page = std::make_unique<CFormIsoInStreams>(index);
        break;
    case CounterPageKind::IsoOutStream:
        page = std::make_unique<CFormIsoOutStreams>(index);
        break;
    case CounterPageKind::InputBundle:
        page = std::make_unique<CFormIsoChannel>(ZEL_USB_DIRECTION_INPUT, index);
        break;
    case CounterPageKind::OutputBundle:
        page = std::make_unique<CFormIsoChannel>(ZEL_USB_DIRECTION_OUTPUT, index);
        break;
    }
    page->Create(parent);
    return page;
}
