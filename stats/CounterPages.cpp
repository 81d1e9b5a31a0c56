// Until the counter pages are built, each counter page is an empty page of the counter pages'
// dialog, so that the tree and the frame's page handling can be built and tested around it.
#include "CounterPages.h"

#include "resource.h"

namespace {

class CEmptyCounterPage : public CFormBaseImpl<CEmptyCounterPage> {
public:
    enum { IDD = IDD_FORM_STATISTICS };
    BEGIN_DLGRESIZE_MAP(CEmptyCounterPage)
    DLGRESIZE_CONTROL(IDC_STATISTICS_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_STATISTICS_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DESCRIPTION, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()
};

}  // namespace

std::unique_ptr<CFormBase> CreateCounterPage(CounterPageKind, unsigned, HWND parent)
{
    auto page = std::make_unique<CEmptyCounterPage>();
    page->Create(parent);
    return page;
}
