// The empty page of the tree item "Statistics", the parent of the counter pages' items.
#pragma once

#include "FormBase.h"
#include "resource.h"

class CFormStatisticsMain : public CFormBaseImpl<CFormStatisticsMain> {
public:
    enum { IDD = IDD_FORM_STATISTICS_MAIN };

    BEGIN_DLGRESIZE_MAP(CFormStatisticsMain)
    END_DLGRESIZE_MAP()
};
